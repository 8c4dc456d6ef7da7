#include "platform/file/output_folder.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/file/folder_spelling.h"

namespace qx::platform {
namespace {

constexpr size_t kNameMax = NAME_MAX;
// How often a pending file that another run's cleaning took is made again.
constexpr int kMarkTries = 8;
// statfs's f_type of a FUSE file system.
constexpr uint64_t kFuseSuperMagic = 0x65735546;

// Where the extension starts (its dot), or npos; a blank after the dot
// means there is none, as the results' extension logic has it.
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

class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ScopedFd(ScopedFd&& other) noexcept : fd_(other.release()) {}
  ScopedFd& operator=(ScopedFd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

int OpenAtRetrying(int folder, const std::string& name, int flags, unsigned mode) {
  int fd;
  do {
    fd = ::openat(folder, name.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool IsSingleName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Enters the folder `name` below `folder` without following a link; a
// folder of another file system than `device` (a mount point) is refused
// with EXDEV. Looked at on the opened folder itself, so that nothing mounted
// between the look and the entry slips through.
IoStatus EnterFolder(int folder, const std::string& name, const std::string& path, dev_t device,
                     ScopedFd* next) {
  ScopedFd entered(OpenAtRetrying(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (entered.get() < 0) {
    // A link where a folder should be is refused as "not a folder".
    const int error = errno == ELOOP ? ENOTDIR : errno;
    return IoStatus::FromErrno(error, "open folder " + path);
  }
  struct stat info {};
  if (::fstat(entered.get(), &info) != 0) return IoStatus::FromErrno(errno, "look at folder " + path);
  if (info.st_dev != device)
    return IoStatus::FromErrno(EXDEV, "enter folder " + path + " (another file system is mounted there)");
  *next = std::move(entered);
  return IoStatus::Ok();
}

// `path` with every folder in it spelled as the folder that holds it stores
// it (FolderSpellings), without a trailing slash: two runs that name one
// destination on a case-insensitive FUSE file system differently
// (".../Rescued", ".../RESCUED") then write and clean through the same nodes.
// A part that cannot be looked at stays as given.
std::string StoredSpellingOf(const std::string& path) {
  FolderSpellings spellings;
  std::string built = path[0] == '/' ? "/" : "";
  for (size_t start = 0; start < path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    if (component != "." && component != "..") {
      ScopedFd parent(
          OpenAtRetrying(AT_FDCWD, built.empty() ? "." : built, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
      if (parent.get() >= 0) component = spellings.Stored(parent.get(), built, component);
    }
    if (!built.empty() && built.back() != '/') built += '/';
    built += component;
  }
  return built.empty() ? path : built;
}

// Whether syncfs reports the write-back errors of the file system's files:
// Linux 5.8 and later. Before, it returned 0 whatever the disk refused.
bool SyncfsReportsWritebackErrors() {
  static const bool reports = [] {
    utsname names{};
    int major = 0, minor = 0;
    if (::uname(&names) != 0 || std::sscanf(names.release, "%d.%d", &major, &minor) != 2) return false;
    return major > 5 || (major == 5 && minor >= 8);
  }();
  return reports;
}

// syncfs on a description of its own (see FileSystemSync).
class PosixFileSystemSync final : public FileSystemSync {
 public:
  PosixFileSystemSync(ScopedFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  IoStatus Sync() override {
    if (!SyncfsReportsWritebackErrors())
      return IoStatus::FromErrno(EOPNOTSUPP, "sync the file system of " + path_ +
                                                 " at once (this kernel's syncfs does not report errors)");
    struct statfs info {};
    if (::fstatfs(fd_.get(), &info) == 0 && static_cast<uint64_t>(info.f_type) == kFuseSuperMagic)
      return IoStatus::FromErrno(EOPNOTSUPP, "sync the file system of " + path_ + " at once (FUSE)");
    if (::syncfs(fd_.get()) != 0) return IoStatus::FromErrno(errno, "sync the file system of " + path_);
    return IoStatus::Ok();
  }

 private:
  ScopedFd fd_;
  std::string path_;
};

// Removes the regular files directly in `folder` whose names `isOurs`
// accepts and that no writer holds locked (see OutputFolder::RemoveAbandoned).
IoStatus RemoveAbandonedIn(int folder, const std::string& path,
                           const std::function<bool(const std::string&)>& isOurs,
                           std::vector<std::string>* removed) {
  std::unordered_set<std::string> names;
  if (!ListFolder(folder, &names)) return IoStatus::FromErrno(errno, "list " + path);
  for (const std::string& name : names) {
    if (!IsSingleName(name) || !isOurs(name)) continue;
    // O_NONBLOCK: a FIFO planted at such a name opens at once (and is then
    // passed over as no regular file).
    ScopedFd file(OpenAtRetrying(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
    struct stat opened {}, named {};
    if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
    // Its writer is alive (or the file system has no locks: nothing is
    // known, nothing is removed).
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // The name may have been given to a new file since it was opened.
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != opened.st_ino ||
        named.st_dev != opened.st_dev)
      continue;
    if (::unlinkat(folder, name.c_str(), 0) == 0 && removed) removed->push_back(name);
  }
  return IoStatus::Ok();
}

class PosixOutputFolder final : public OutputFolder {
 public:
  PosixOutputFolder(int fd, dev_t device, std::string path, NamingCalls naming)
      : fd_(fd), device_(device), path_(std::move(path)), naming_(std::move(naming)) {}

  IoStatus CreateFile(const std::vector<std::string>& components, std::unique_ptr<File>* file,
                      std::string* path) override {
    if (components.empty())
      return IoStatus::FromErrno(EINVAL, "create a file below " + path_ + " without a name");
    for (const std::string& name : components)
      if (!IsSingleName(name)) return IoStatus::FromErrno(EINVAL, "create '" + name + "' below " + path_);
    std::string at = path_ == "/" ? std::string() : path_;
    ScopedFd owned;
    int folder = fd_.get();
    for (size_t i = 0; i + 1 < components.size(); ++i) {
      ScopedFd next;
      IoStatus entered = MakeAndEnterFolder(folder, components[i], at, &next);
      if (!entered.ok()) return entered;
      owned = std::move(next);
      folder = owned.get();
    }
    const std::string& wanted = components.back();
    const std::string key = at + "/" + wanted;
    for (int number = 0; number <= kLastUniqueNumber;) {
      const std::string name = number == 0 ? wanted : NumberedName(wanted, number);
      // O_EXCL with O_CREAT never follows a link, even a dangling one, and
      // never opens a device or FIFO that stands at the name.
      int fd = OpenAtRetrying(folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd >= 0) {
        if (number > 0) RememberNumber(key, number + 1);
        *path = at + "/" + name;
        *file = PosixFileFromDescriptor(fd, *path);
        if (owned.get() >= 0) {
          std::lock_guard hold(madeInLock_);
          madeInPath_ = at;
          madeIn_ = std::move(owned);
        }
        return IoStatus::Ok();
      }
      if (errno != EEXIST) return IoStatus::FromErrno(errno, "create " + at + "/" + name);
      number = number == 0 ? NextNumber(key) : number + 1;
    }
    return IoStatus::FromErrno(EEXIST, "every numbered name of " + at + "/" + wanted + " is taken");
  }

  IoStatus Publish(const std::string& pendingPath, const std::string& name, std::string* path) override {
    if (!IsSingleName(name)) return IoStatus::FromErrno(EINVAL, "name '" + name + "' below " + path_);
    ScopedFd owned;
    int folder = fd_.get();
    std::string at;
    std::string pending;
    IoStatus entered = EnterParentOf(pendingPath, &owned, &folder, &at, &pending);
    if (!entered.ok()) return entered;
    const std::string finished = FinishedName(name);
    const std::string key = at + "/" + finished;
    for (int number = 0; number <= kLastUniqueNumber;) {
      // Numbering can make a pending name of a name that had none ("..qxpart").
      const std::string candidate = FinishedName(number == 0 ? finished : NumberedName(finished, number));
      IoStatus named = RenameWithoutReplacing(folder, pending, candidate, at);
      if (named.ok()) {
        if (number > 0) RememberNumber(key, number + 1);
        *path = at + "/" + candidate;
        return named;
      }
      if (named.error() != EEXIST) return named;
      number = number == 0 ? NextNumber(key) : number + 1;
    }
    return IoStatus::FromErrno(EEXIST, "every numbered name of " + key + " is taken");
  }

  IoStatus MarkBeingWritten(File& file, const std::string& path) override {
    int result;
    do {
      result = ::flock(file.Descriptor(), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return IoStatus::FromErrno(errno, "lock " + path);
    // A cleaner may have taken the unmarked file for an abandoned one and
    // removed it between its creation and the lock: its name is looked at
    // in the folder it was made in (kept from CreateFile, so that a file
    // costs no second walk of its path), or in the folder entered again.
    struct stat mine {}, named {};
    if (::fstat(file.Descriptor(), &mine) != 0) return IoStatus::FromErrno(errno, "look at " + path);
    const std::string name = NameOf(path);
    int looked = -1;  // fstatat's answer; -1: not looked at yet
    {
      std::lock_guard hold(madeInLock_);
      if (madeIn_.get() >= 0 && madeInPath_ == FolderOf(path))
        looked = ::fstatat(madeIn_.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW);
    }
    if (looked == -1 || (looked != 0 && errno != ENOENT)) {
      ScopedFd owned;
      int folder = fd_.get();
      std::string at, entered;
      IoStatus status = EnterParentOf(path, &owned, &folder, &at, &entered);
      if (!status.ok()) return status;
      looked = ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW);
    }
    if (looked != 0 || named.st_ino != mine.st_ino || named.st_dev != mine.st_dev)
      return IoStatus::FromErrno(ESTALE, "keep " + path + " (removed by a cleaner)");
    return IoStatus::Ok();
  }

  IoStatus RemoveAbandoned(const std::function<bool(const std::string&)>& isOurs,
                           std::vector<std::string>* removed) override {
    return RemoveAbandonedIn(fd_.get(), path_, isOurs, removed);
  }

  IoStatus RemoveAbandonedBeside(const std::string& path,
                                 const std::function<bool(const std::string&)>& isOurs,
                                 std::vector<std::string>* removed) override {
    ScopedFd owned;
    int folder = fd_.get();
    std::string at, name;
    IoStatus entered = EnterParentOf(path, &owned, &folder, &at, &name);
    if (!entered.ok()) return entered;
    return RemoveAbandonedIn(folder, at.empty() ? "/" : at, isOurs, removed);
  }

  IoStatus Kind(const std::string& name, EntryKind* kind) override {
    if (!IsSingleName(name)) return IoStatus::FromErrno(EINVAL, "look at '" + name + "' in " + path_);
    struct stat info {};
    if (::fstatat(fd_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return IoStatus::FromErrno(errno, "look at " + path_ + "/" + name);
      *kind = EntryKind::kMissing;
    } else if (S_ISREG(info.st_mode)) {
      *kind = EntryKind::kRegular;
    } else if (S_ISDIR(info.st_mode)) {
      *kind = EntryKind::kFolder;
    } else if (S_ISLNK(info.st_mode)) {
      *kind = EntryKind::kLink;
    } else {
      *kind = EntryKind::kOther;
    }
    return IoStatus::Ok();
  }

  IoStatus Rename(const std::string& from, const std::string& to) override {
    if (!IsSingleName(from) || !IsSingleName(to))
      return IoStatus::FromErrno(EINVAL, "rename '" + from + "' to '" + to + "' in " + path_);
    if (::renameat(fd_.get(), from.c_str(), fd_.get(), to.c_str()) != 0)
      return IoStatus::FromErrno(errno, "rename " + path_ + "/" + from + " to " + to);
    return IoStatus::Ok();
  }

  IoStatus Remove(const std::string& path) override {
    ScopedFd owned;
    int folder = fd_.get();
    std::string at;
    std::string name;
    IoStatus entered = EnterParentOf(path, &owned, &folder, &at, &name);
    if (!entered.ok()) return entered;
    if (::unlinkat(folder, name.c_str(), 0) != 0) return IoStatus::FromErrno(errno, "remove " + path);
    return IoStatus::Ok();
  }

  IoStatus Sync() override {
    if (::fsync(fd_.get()) != 0) return IoStatus::FromErrno(errno, "sync folder " + path_);
    return IoStatus::Ok();
  }

  IoStatus SyncFolderAt(const std::string& folderPath) override {
    if (folderPath == path_) return Sync();
    ScopedFd owned;
    int folder = fd_.get();
    std::string at, name;
    // The folder is entered as the one that would hold a name in it.
    IoStatus entered = EnterParentOf(folderPath + "/_", &owned, &folder, &at, &name);
    if (!entered.ok()) return entered;
    if (::fsync(folder) != 0) return IoStatus::FromErrno(errno, "sync folder " + (at.empty() ? "/" : at));
    return IoStatus::Ok();
  }

  IoStatus OpenFileSystemSync(std::unique_ptr<FileSystemSync>* sync) override {
    ScopedFd fd(OpenAtRetrying(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (fd.get() < 0) return IoStatus::FromErrno(errno, "open the file system of " + path_ + " to sync it");
    *sync = std::make_unique<PosixFileSystemSync>(std::move(fd), path_);
    return IoStatus::Ok();
  }

  IoStatus FreeBytes(uint64_t* bytes) override {
    struct statvfs info {};
    if (::fstatvfs(fd_.get(), &info) != 0) return IoStatus::FromErrno(errno, "free space of " + path_);
    const uint64_t fragment = info.f_frsize ? info.f_frsize : info.f_bsize;
    // Recovery runs as root, who may fill the blocks kept back for root: a
    // destination with none available to users is not full for it.
    const uint64_t blocks = ::geteuid() == 0 ? info.f_bfree : info.f_bavail;
    *bytes = static_cast<uint64_t>(blocks) * fragment;
    return IoStatus::Ok();
  }

  IoStatus Usable() override {
    struct statvfs info {};
    if (::fstatvfs(fd_.get(), &info) != 0) return IoStatus::FromErrno(errno, "look at " + path_);
    if (info.f_flag & ST_RDONLY) return IoStatus::FromErrno(EROFS, "write below " + path_);
    struct stat folder {};
    if (::fstat(fd_.get(), &folder) != 0) return IoStatus::FromErrno(errno, "look at " + path_);
    if (folder.st_nlink == 0) return IoStatus::FromErrno(ENOENT, "write below " + path_ + " (removed)");
    return IoStatus::Ok();
  }

  const std::string& Path() const override { return path_; }
  int Descriptor() const override { return fd_.get(); }

 private:
  // Enters, without following a link, the folder that holds `path` (a path
  // CreateFile returned, or a name directly in this folder): its descriptor
  // (`*folder`, owned by `*owned` when not this folder's), its path and the
  // last name of `path`.
  IoStatus EnterParentOf(const std::string& path, ScopedFd* owned, int* folder, std::string* at,
                         std::string* name) {
    std::string relative = path;
    const std::string prefix = path_ == "/" ? path_ : path_ + "/";
    if (relative.compare(0, prefix.size(), prefix) == 0) relative = relative.substr(prefix.size());
    std::vector<std::string> components;
    for (size_t start = 0; start <= relative.size();) {
      size_t end = relative.find('/', start);
      if (end == std::string::npos) end = relative.size();
      components.push_back(relative.substr(start, end - start));
      start = end + 1;
    }
    for (const std::string& component : components)
      if (!IsSingleName(component)) return IoStatus::FromErrno(EINVAL, "find " + path + " below " + path_);
    *folder = fd_.get();
    *at = path_ == "/" ? std::string() : path_;
    for (size_t i = 0; i + 1 < components.size(); ++i) {
      ScopedFd next;
      IoStatus entered = EnterFolder(*folder, components[i], path, device_, &next);
      if (!entered.ok()) return entered;
      *owned = std::move(next);
      *folder = owned->get();
      *at += "/" + components[i];
    }
    *name = components.back();
    return IoStatus::Ok();
  }

  // Renames `from` to `to` in `folder` unless `to` exists (EEXIST then).
  // File systems without RENAME_NOREPLACE (some network and FUSE ones) get
  // a hard link and an unlink. Those without links either get the name
  // looked at and the rename: nothing, not even an empty file, stands at
  // `to` before the whole file does (a reservation there would stay empty
  // under the final name when the writer is killed); the look and the
  // rename are one step for this folder's writers, and only a file another
  // program made at `to` in between could be replaced.
  IoStatus RenameWithoutReplacing(int folder, const std::string& from, const std::string& to,
                                  const std::string& at) {
    const std::string what = "name " + at + "/" + from + " " + to;
    if (naming_.renameNoReplace(folder, from.c_str(), to.c_str()) == 0) return IoStatus::Ok();
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return IoStatus::FromErrno(errno, what);
    if (naming_.link(folder, from.c_str(), to.c_str()) == 0) {
      ::unlinkat(folder, from.c_str(), 0);
      return IoStatus::Ok();
    }
    if (errno == EEXIST) return IoStatus::FromErrno(errno, what);
    std::lock_guard hold(namingLock_);
    struct stat taken {};
    if (::fstatat(folder, to.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
      return IoStatus::FromErrno(EEXIST, what);
    if (errno != ENOENT) return IoStatus::FromErrno(errno, what);
    if (naming_.rename(folder, from.c_str(), to.c_str()) != 0) return IoStatus::FromErrno(errno, what);
    return IoStatus::Ok();
  }

  // The folder `name` below `folder` (its path `at`, which becomes the
  // folder's), made when missing and entered. Anything but a folder
  // standing at the name (a deleted folder "docs" recovered after a file
  // "docs", or a link or FIFO planted there) makes it a numbered folder,
  // "docs1", as a taken file name is numbered; the same clash later finds
  // the same folder. What stands there is never followed or opened. An
  // existing folder is entered by its stored spelling (FolderSpellings).
  IoStatus MakeAndEnterFolder(int folder, const std::string& name, std::string& at, ScopedFd* next) {
    const std::string key = at + "/" + name + "/";
    int number = 0;
    for (;;) {
      std::string tried = number == 0 ? name : NumberedName(name, number);
      if (::mkdirat(folder, tried.c_str(), 0755) == 0)
        spellings_.Made(at, tried);
      else if (errno == EEXIST)
        tried = spellings_.Stored(folder, at, tried);
      else
        return IoStatus::FromErrno(errno, "make folder " + at + "/" + tried);
      const std::string path = at + "/" + tried;
      IoStatus entered = EnterFolder(folder, tried, path, device_, next);
      if (entered.ok()) {
        if (number > 0) RememberNumber(key, number);
        at = path;
        return entered;
      }
      // A folder that cannot be entered (no permission) stays a failure:
      // numbering would split its files between two folders. A mount point
      // is passed over as a file is: files there would escape the sync of
      // the destination's file system, or land on the disk being rescued.
      struct stat info {};
      const bool otherThere =
          entered.error() == EXDEV ||
          (entered.error() == ENOTDIR && ::fstatat(folder, tried.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           !S_ISDIR(info.st_mode));
      if (!otherThere || number >= kLastUniqueNumber) return entered;
      number = number == 0 ? std::max(1, KnownNumber(key)) : number + 1;
    }
  }

  // Numbers already found taken, per file or folder name wanted in one
  // folder: a name asked for again (ten thousand deleted files all called
  // "_ILE.TXT") starts where the last one ended instead of trying every
  // number before it, which made a run quadratic in the files of one name.
  // Only a hint: the creation itself still refuses a taken name.
  int NextNumber(const std::string& key) { return std::max(1, KnownNumber(key)); }
  int KnownNumber(const std::string& key) {
    std::lock_guard hold(numbersLock_);
    auto known = numbers_.find(key);
    return known == numbers_.end() ? 0 : known->second;
  }
  void RememberNumber(const std::string& key, int number) {
    std::lock_guard hold(numbersLock_);
    numbers_[key] = number;
  }

  ScopedFd fd_;
  dev_t device_;  // the destination's file system: every folder entered below must be on it
  std::string path_;
  NamingCalls naming_;
  std::mutex namingLock_;
  std::mutex numbersLock_;
  std::unordered_map<std::string, int> numbers_;
  FolderSpellings spellings_;
  // The folder below this one that CreateFile last made a file in, and its
  // path, for the mark's look at the file's name.
  std::mutex madeInLock_;
  std::string madeInPath_;
  ScopedFd madeIn_;
};

}  // namespace

std::string CutUtf8(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string NumberedName(const std::string& name, int number) {
  const std::string middle = number == 0 ? std::string() : std::to_string(number);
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

NamingCalls SystemNamingCalls() {
  NamingCalls calls;
  calls.renameNoReplace = [](int folder, const char* from, const char* to) {
    return ::renameat2(folder, from, folder, to, RENAME_NOREPLACE);
  };
  calls.link = [](int folder, const char* from, const char* to) {
    return ::linkat(folder, from, folder, to, 0);
  };
  calls.rename = [](int folder, const char* from, const char* to) {
    return ::renameat(folder, from, folder, to);
  };
  return calls;
}

IoStatus OpenPosixOutputFolder(const std::string& path, std::unique_ptr<OutputFolder>* folder,
                               NamingCalls naming) {
  if (path.empty()) return IoStatus::FromErrno(ENOENT, "open the destination folder: no path given");
  const std::string stored = StoredSpellingOf(path);
  int fd;
  do {
    fd = ::open(stored.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return IoStatus::FromErrno(errno, "open the destination folder " + path);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return IoStatus::FromErrno(error, "look at the destination folder " + path);
  }
  *folder = std::make_unique<PosixOutputFolder>(fd, info.st_dev, stored, std::move(naming));
  return IoStatus::Ok();
}

std::string PendingName(const std::string& name) {
  const std::string suffix = kPendingSuffix;
  return "." + CutUtf8(name, kNameMax - 1 - suffix.size()) + suffix;
}

bool IsPendingName(const std::string& name) {
  const std::string suffix = kPendingSuffix;
  return name.size() > 1 + suffix.size() && name[0] == '.' &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string FinishedName(const std::string& name) {
  return IsPendingName(name) ? "_" + name.substr(1) : name;
}

IoStatus MarkPendingFile(OutputFolder& folder, const std::vector<std::string>& components,
                         std::unique_ptr<File>* file, std::string* path, bool* marked) {
  *marked = false;
  for (int tried = 1;; ++tried) {
    IoStatus status = folder.MarkBeingWritten(**file, *path);
    if (status.ok()) {
      *marked = true;
      return status;
    }
    const int error = status.error();
    if (error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL) return IoStatus::Ok();
    file->reset();
    if (error != ESTALE && error != EWOULDBLOCK) {
      // Still ours (no cleaner took it): the empty file goes with the mark.
      IoStatus removed = folder.Remove(*path);
      if (!removed.ok() && removed.error() != ENOENT)
        return IoStatus::WithMessage(
            error, status.message() + "; the empty file it was for stays: " + removed.message());
      return status;
    }
    // ESTALE: removed before the mark; EWOULDBLOCK: a cleaner holds its lock
    // and removes it next. It is no longer ours; a new one is.
    if (tried == kMarkTries)
      return IoStatus::WithMessage(
          error, "create " + *path + ": taken by another run's cleaning each of the " +
                     std::to_string(kMarkTries) + " times it was made (" + status.message() + ")");
    status = folder.CreateFile(components, file, path);
    if (!status.ok()) return status;
  }
}

IoStatus CreatePendingFile(OutputFolder& folder, std::vector<std::string> components,
                           std::unique_ptr<File>* file, std::string* path, bool* marked) {
  *marked = false;
  if (!components.empty()) components.back() = PendingName(components.back());
  IoStatus status = folder.CreateFile(components, file, path);
  if (!status.ok()) return status;
  return MarkPendingFile(folder, components, file, path, marked);
}

IoStatus CloseKeepingMark(File& file, const std::function<IoStatus()>& name) {
  // Where no descriptor is left for the second one, the name follows the
  // close at once: a cleaner that took the file in between makes the naming
  // fail (ENOENT), so a file is never called named that is not.
  ScopedFd kept(file.Descriptor() >= 0 ? ::fcntl(file.Descriptor(), F_DUPFD_CLOEXEC, 0) : -1);
  IoStatus status = file.Close();
  if (!status.ok()) return status;
  return name();
}

IoStatus CommitFile(OutputFolder& folder, std::unique_ptr<File> file, const std::string& pendingPath,
                    const std::string& name, NameTaken taken, std::string* path) {
  IoStatus status = file->SyncData();
  if (status.ok() && taken == NameTaken::kReplace && IsPendingName(name))
    status =
        IoStatus::FromErrno(EINVAL, "name " + pendingPath + " " + name +
                                        " (the form of a file being written: a later run would remove it)");
  if (status.ok())
    status = CloseKeepingMark(*file, [&] {
      if (taken == NameTaken::kNumber) return folder.Publish(pendingPath, name, path);
      IoStatus renamed = folder.Rename(NameOf(pendingPath), name);
      const std::string at = FolderOf(pendingPath);
      if (renamed.ok()) *path = (at == "/" ? std::string() : at) + "/" + name;
      return renamed;
    });
  file.reset();
  if (!status.ok()) {
    folder.Remove(pendingPath);  // best effort: nothing at `name` came from it
    return status;
  }
  return folder.SyncFolderAt(FolderOf(*path));
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace qx::platform
