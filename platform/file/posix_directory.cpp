// The POSIX implementation of Directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file/directory.h"

namespace qx::platform {
namespace {

// O_NOFOLLOW covers only the last part of a path, so links earlier in it are still followed.
// O_CLOEXEC keeps the descriptor out of programs started by exec.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// O_DIRECTORY with O_NOFOLLOW fails on a link with ENOTDIR, even on one to
// a folder; it is told apart (ELOOP) by looking at the name itself.
IoStatus OpenFailure(int error, int atFd, const std::string& name, const std::string& path) {
  struct stat st {};
  // The error comes in by value, so this look cannot spoil it by changing errno. If the look
  // fails, or the name is a plain file, ENOTDIR stands.
  if (error == ENOTDIR && ::fstatat(atFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    error = ELOOP;
  if (error == ELOOP) return IoStatus::FromErrno(ELOOP, "open folder " + path + ": refusing a symbolic link");
  return IoStatus::FromErrno(error, "open folder " + path);
}

class PosixDirectory final : public Directory {
 public:
  // Takes ownership of fd, which the destructor closes. Copying is deleted because two objects
  // would close the same descriptor.
  PosixDirectory(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixDirectory() override { ::close(fd_); }
  PosixDirectory(const PosixDirectory&) = delete;
  PosixDirectory& operator=(const PosixDirectory&) = delete;

  IoStatus Status(struct stat* st) override {
    if (::fstat(fd_, st) != 0) return IoStatus::FromErrno(errno, "examine " + path_);
    return IoStatus::Ok();
  }

  // Starts from an empty list. When reading fails midway, names holds the entries found up to
  // then.
  IoStatus List(std::vector<std::string>* names) override {
    names->clear();
    // fdopendir takes the descriptor it is given; a duplicate keeps ours.
    // The duplicate shares the read position, hence the rewind.
    const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return IoStatus::FromErrno(errno, "list " + path_);
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
      // Saved first, since close may overwrite errno.
      const int error = errno;
      ::close(copy);
      return IoStatus::FromErrno(error, "list " + path_);
    }
    ::rewinddir(dir);
    // readdir returns null both at the end and on failure, and only errno tells them apart. It
    // must be zero before each call, so the loop clears it again after push_back, which may have
    // set it.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names->push_back(name);
      errno = 0;
    }
    // closedir may change errno too. It also closes the duplicate, while fd_ stays open for later
    // calls.
    const int error = errno;
    ::closedir(dir);
    if (error != 0) return IoStatus::FromErrno(error, "list " + path_);
    return IoStatus::Ok();
  }

  IoStatus StatusAt(const std::string& name, struct stat* st) override {
    if (::fstatat(fd_, name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0)
      return IoStatus::FromErrno(errno, "examine " + Below(name));
    return IoStatus::Ok();
  }

  // The name is resolved against fd_, not path_, so the lookup stays in this folder even if it has
  // been renamed since. On failure *directory is left untouched.
  IoStatus OpenDirectoryAt(const std::string& name, std::unique_ptr<Directory>* directory) override {
    int fd;
    do {
      fd = ::openat(fd_, name.c_str(), kFolderFlags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return OpenFailure(errno, fd_, name, Below(name));
    *directory = std::make_unique<PosixDirectory>(fd, Below(name));
    return IoStatus::Ok();
  }

  // With folder set this acts as rmdir and takes only an empty folder; otherwise it acts as
  // unlink.
  IoStatus RemoveAt(const std::string& name, bool folder) override {
    if (::unlinkat(fd_, name.c_str(), folder ? AT_REMOVEDIR : 0) != 0)
      return IoStatus::FromErrno(errno, "remove " + Below(name));
    return IoStatus::Ok();
  }

  IoStatus RenameAt(const std::string& from, const std::string& to) override {
    if (::renameat(fd_, from.c_str(), fd_, to.c_str()) != 0)
      return IoStatus::FromErrno(errno, "rename " + Below(from) + " to " + Below(to));
    return IoStatus::Ok();
  }

  IoStatus MakeDirectoryAt(const std::string& name, unsigned mode) override {
    if (::mkdirat(fd_, name.c_str(), mode) != 0)
      return IoStatus::FromErrno(errno, "make directory " + Below(name));
    return IoStatus::Ok();
  }

  // Syncing the folder makes its entries durable, such as a name added by RenameAt.
  IoStatus Sync() override {
    if (::fsync(fd_) != 0) return IoStatus::FromErrno(errno, "sync directory " + path_);
    return IoStatus::Ok();
  }

  const std::string& Path() const override { return path_; }
  int Descriptor() const override { return fd_; }

 private:
  // Avoids a double slash at the root: "/" and "etc" give "/etc", while "/srv" and "etc" give
  // "/srv/etc".
  std::string Below(const std::string& name) const { return path_ == "/" ? "/" + name : path_ + "/" + name; }

  int fd_;
  std::string path_;
};

}  // namespace

IoStatus OpenPosixDirectory(const std::string& path, std::unique_ptr<Directory>* directory) {
  int fd;
  do {
    fd = ::open(path.c_str(), kFolderFlags);
  } while (fd < 0 && errno == EINTR);
  // AT_FDCWD makes the second look resolve a relative path against the working directory, as open
  // did.
  if (fd < 0) return OpenFailure(errno, AT_FDCWD, path, path);
  *directory = std::make_unique<PosixDirectory>(fd, path);
  return IoStatus::Ok();
}

}  // namespace qx::platform
