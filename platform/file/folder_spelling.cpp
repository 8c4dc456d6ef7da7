#include "platform/file/folder_spelling.h"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cwctype>

#include "platform/text/text_codec.h"

namespace qx::platform {
namespace {

// The C library's Unicode case tables, whatever locale the process runs in.
locale_t UnicodeCaseLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

char16_t UpperCase(char16_t unit) {
  if (unit < 0x80) return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 0x20) : unit;
  // Surrogates (letters beyond the Basic Multilingual Plane) have no
  // up-case entry on exFAT either.
  if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
  const locale_t locale = UnicodeCaseLocale();
  if (locale == static_cast<locale_t>(nullptr)) return unit;
  const wint_t upper = towupper_l(static_cast<wint_t>(unit), locale);
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : unit;
}

}  // namespace

std::string UpperCaseForComparison(const std::string& name) {
  std::u16string text = Utf8ToUtf16(name);
  if (Utf16ToUtf8(text) != name) return name;
  for (char16_t& unit : text) unit = UpperCase(unit);
  return Utf16ToUtf8(text);
}

bool ListFolder(int folder, std::unordered_set<std::string>* names) {
  const int listed = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (listed < 0) return false;
  DIR* dir = ::fdopendir(listed);
  if (!dir) {
    const int error = errno;
    ::close(listed);
    errno = error;
    return false;
  }
  // The duplicate shares the descriptor's position: start from the top.
  ::rewinddir(dir);
  names->clear();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->insert(name);
  }
  ::closedir(dir);
  return true;
}

std::string FolderSpellings::Stored(int folder, const std::string& at, const std::string& name) {
  const std::string key = at + "/" + name;
  {
    std::lock_guard hold(lock_);
    if (auto known = spellings_.find(key); known != spellings_.end()) return known->second;
    if (auto listing = listings_.find(at); listing != listings_.end() && listing->second.count(name)) {
      spellings_[key] = name;
      return name;
    }
  }
  // Not in the listing read before (or none was): read it now, since the
  // folder may have been made since by another writer.
  std::unordered_set<std::string> names;
  if (!ListFolder(folder, &names)) return name;
  std::string stored = name;
  if (!names.count(name)) {
    const std::string wanted = UpperCaseForComparison(name);
    int matches = 0;
    for (const std::string& entry : names) {
      if (UpperCaseForComparison(entry) != wanted) continue;
      struct stat info {};
      if (::fstatat(folder, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode))
        continue;
      ++matches;
      stored = entry;
    }
    // Several folders equal but for case (a file system that tells them
    // apart after all): no telling which one the name found.
    if (matches != 1) stored = name;
  }
  std::lock_guard hold(lock_);
  listings_[at] = std::move(names);
  spellings_[key] = stored;
  return stored;
}

void FolderSpellings::Made(const std::string& at, const std::string& name) {
  std::lock_guard hold(lock_);
  spellings_[at + "/" + name] = name;
  if (auto listing = listings_.find(at); listing != listings_.end()) listing->second.insert(name);
}

}  // namespace qx::platform
