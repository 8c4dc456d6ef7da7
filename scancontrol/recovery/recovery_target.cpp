#include "scancontrol/recovery/recovery_target.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/text/text_codec.h"
#include "storage/fsscan/recovery_texts.h"
#include "storage/text/format_string.h"
#include "storage/text/path_helpers.h"

namespace qx {
namespace {

constexpr size_t kNameMax = NAME_MAX;

// The first `bytes` bytes of UTF-8 text, not cutting a character in two.
std::string CutUtf8(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Where the extension starts (its dot), or npos; as FindExtension: a blank
// after the dot means there is none.
size_t ExtensionStart(const std::string& name) {
  size_t dot = std::string::npos;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == ' ')
      dot = std::string::npos;
    else if (name[i] == '.')
      dot = i;
  }
  return dot;
}

// stem + middle + extension within NAME_MAX bytes, cutting the stem first.
std::string FitName(const std::string& name, const std::string& middle) {
  const size_t dot = ExtensionStart(name);
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  if (middle.size() + extension.size() > kNameMax) extension = CutUtf8(extension, kNameMax - middle.size());
  stem = CutUtf8(stem, kNameMax - middle.size() - extension.size());
  std::string fitted = stem + middle + extension;
  // Cutting can leave nothing but dots; such a name would mean a folder.
  if (fitted.empty() || fitted == "." || fitted == "..") fitted = "_" + middle;
  return fitted;
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

bool NameTaken(int folder, const std::string& name) {
  struct stat info {};
  return fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

std::u16string SystemError(const std::string& what, int error) {
  return RecoveryErrorText(Utf8ToUtf16(what + ": " + std::strerror(error)));
}

}  // namespace

std::vector<std::string> RecoveryTargetComponents(const std::string& destination,
                                                  const std::u16string& resultsPath) {
  const int budget = kRecoveryPathBudget - static_cast<int>(Utf8ToUtf16(destination).size());
  const std::u16string fitted = FitPathToLength(resultsPath, budget);
  std::vector<std::string> components;
  size_t start = 0;
  while (start <= fitted.size()) {
    size_t end = fitted.find(u'\\', start);
    if (end == std::u16string::npos) end = fitted.size();
    if (end > start) components.push_back(Utf16ToUtf8(fitted.substr(start, end - start)));
    start = end + 1;
  }
  if (components.empty()) components.push_back("_");
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    components[i] = CutUtf8(components[i], kNameMax);
    if (components[i] == "." || components[i] == "..") components[i] = "_";
  }
  components.back() = FitName(components.back(), "");
  return components;
}

std::string NumberedName(const std::string& name, int number) {
  return FitName(name, std::to_string(number));
}

RecoveryTarget PrepareRecoveryTarget(const std::string& destination,
                                     const std::vector<std::string>& components) {
  RecoveryTarget target;
  if (components.empty()) {
    target.error = RecoveryErrorText(u"no file name");
    return target;
  }
  Descriptor folder(open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) {
    target.error = SystemError(destination, errno);
    return target;
  }
  std::string path = destination;
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    const std::string& name = components[i];
    path += "/" + name;
    if (mkdirat(folder.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
      target.error = SystemError(path, errno);
      return target;
    }
    // O_NOFOLLOW: a link planted in the destination must not take the
    // recovered files anywhere else.
    Descriptor next(openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      const int error = errno == ELOOP ? ENOTDIR : errno;
      target.error = SystemError(path, error);
      return target;
    }
    folder = std::move(next);
  }
  std::string name = components.back();
  for (int number = 1; NameTaken(folder.get(), name); ++number) {
    if (number > kLastUniqueNumber) {
      target.error = RecoveryErrorText(
          Utf8ToUtf16("every numbered name of " + path + "/" + components.back() + " is taken"));
      return target;
    }
    name = NumberedName(components.back(), number);
  }
  target.path = path + "/" + name;
  return target;
}

}  // namespace qx
