/*
 * Keeps the protection switch in a text file of key=value lines. Load takes the value from the
 * file into memory; Save reads the file again and rewrites it, changing just the switch's own
 * line. Both go through ReadAll, which treats a missing file as empty text.
 */
#include "service/settings/global_switch.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "service/store/store_error.h"

namespace qx::service {

namespace {

constexpr size_t kMaxSettingsFile = 1 << 20;
constexpr std::string_view kKey = "isActive";

std::string Trim(std::string_view s) {
  // Carriage returns count as blanks, so files with Windows line ends parse the same.
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

bool ReadAll(platform::FileSystem& fs, const std::string& path, std::string* text, bool* missing,
             ErrorState* state) {
  std::unique_ptr<platform::File> file;
  platform::IoStatus status = fs.OpenReadOnly(path, &file);
  if (!status.ok()) {
    *missing = status.error() == ENOENT;
    // A missing file returns true with the text untouched and no error set; other open errors
    // fail.
    return *missing || FailIo(state, status);
  }
  uint64_t size = 0;
  status = file->Size(&size);
  if (!status.ok()) return FailIo(state, status);
  // Checked before the resize, so an oversized file never causes a large allocation.
  if (size > kMaxSettingsFile) return FailErrno(state, EFBIG, (path + " is too large").c_str());
  text->resize(size);
  status = platform::ReadExactAt(*file, 0, text->data(), text->size());
  if (!status.ok()) return FailIo(state, status);
  return true;
}

}  // namespace

std::string GlobalSwitch::DefaultPath() {
  const char* moved = std::getenv(kPathVariable);
  return moved != nullptr && *moved != '\0' ? moved : kDefaultPath;
}

GlobalSwitch::GlobalSwitch(std::string path, platform::FileSystem& fs) : path_(std::move(path)), fs_(fs) {}

bool GlobalSwitch::Load(ErrorState* state) {
  std::string text;
  bool missing = false;
  if (!ReadAll(fs_, path_, &text, &missing, state)) return false;  // unreadable: the switch stays
  // On unless the file says otherwise, so a missing file or key means on. When the key is
  // repeated, the last line wins.
  bool value = true;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos || Trim(std::string_view(line).substr(0, equals)) != kKey) continue;
    const std::string number = Trim(std::string_view(line).substr(equals + 1));
    char* end = nullptr;
    errno = 0;
    // Base 0 also accepts hex and octal: "0", "00" and "0x0" switch off, while "0x10", "off" and
    // an empty value are on.
    const long parsed = std::strtol(number.c_str(), &end, 0);
    // Like a registry value of another type: anything but an integer is on.
    value = number.empty() || *end != '\0' || errno != 0 || parsed != 0;
  }
  is_active_ = value;
  return true;
}

bool GlobalSwitch::Save(ErrorState* state) {
  std::string text;
  bool missing = false;
  if (!ReadAll(fs_, path_, &text, &missing, state)) {
    // An unreadable file is replaced rather than left switching nothing.
    if (state != nullptr) state->clear();
    text.clear();
  }
  std::ostringstream out;
  bool written = false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos && Trim(std::string_view(line).substr(0, equals)) == kKey) {
      // The first matching line is replaced in place and repeats are dropped, leaving a single
      // value for Load to find.
      if (!written) out << kKey << '=' << (is_active_ ? 1 : 0) << '\n';
      written = true;
      continue;
    }
    out << line << '\n';
  }
  if (!written) out << kKey << '=' << (is_active_ ? 1 : 0) << '\n';
  const size_t slash = path_.rfind('/');
  // A bare file name or a file directly under the root has no directory to make.
  if (slash != std::string::npos && slash > 0) {
    platform::IoStatus status = fs_.MakeDirectory(path_.substr(0, slash));
    if (!status.ok()) return FailIo(state, status);
  }
  const std::string bytes = out.str();
  // The atomic write keeps a failure midway from leaving a half-written file, which Load could
  // read as on.
  platform::IoStatus status = platform::WriteFileAtomically(fs_, path_, bytes.data(), bytes.size());
  if (!status.ok()) return FailIo(state, status);
  return true;
}

}  // namespace qx::service
