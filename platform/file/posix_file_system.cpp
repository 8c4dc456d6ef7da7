// The POSIX implementation of File and FileSystem.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/file/directory.h"
#include "platform/file/file.h"
#include "platform/file/output_folder.h"

namespace qx::platform {
namespace {

// Builds the text for a failed transfer: "read", "/a" and 4096 give "read /a at 4096".
std::string At(const char* operation, const std::string& path, uint64_t offset) {
  return std::string(operation) + " " + path + " at " + std::to_string(offset);
}

// Owns one descriptor, or holds -1 once closed. Reads and writes carry their own offset, so they
// neither use nor move the descriptor's file position.
class PosixFile final : public File {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  // Keeps reading until size bytes have arrived or the file ends, so Ok with a smaller *bytes_read
  // means end of file. On an error *bytes_read still counts what was read before it.
  IoStatus ReadAt(uint64_t offset, void* buffer, size_t size, size_t* bytes_read) override {
    *bytes_read = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (*bytes_read < size) {
      const uint64_t position = offset + *bytes_read;
      // The first pass tests offset itself, so a value above INT64_MAX is refused before the cast
      // could make it negative. A size of 0 skips the loop and the test.
      if (position > static_cast<uint64_t>(INT64_MAX)) return IoStatus::FromErrno(EINVAL, At("read", path_, position));
      ssize_t got = ::pread(fd_, out + *bytes_read, size - *bytes_read, static_cast<off_t>(position));
      if (got < 0) {
        if (errno == EINTR) continue;
        return IoStatus::FromErrno(errno, At("read", path_, position));
      }
      if (got == 0) break;  // end of file
      *bytes_read += static_cast<size_t>(got);
    }
    return IoStatus::Ok();
  }

  // Ok means that all size bytes were accepted. After an error, a leading part of the data may
  // already be in the file.
  IoStatus WriteAt(uint64_t offset, const void* data, size_t size) override {
    const auto* in = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < size) {
      const uint64_t position = offset + done;
      if (position > static_cast<uint64_t>(INT64_MAX)) return IoStatus::FromErrno(EINVAL, At("write", path_, position));
      ssize_t put = ::pwrite(fd_, in + done, size - done, static_cast<off_t>(position));
      if (put < 0) {
        if (errno == EINTR) continue;
        return IoStatus::FromErrno(errno, At("write", path_, position));
      }
      // pwrite returning 0 for a non-zero count would loop forever.
      if (put == 0) return IoStatus::FromErrno(EIO, At("write", path_, position));
      // A short write is continued: if 60 of 100 bytes went out, the next pass writes the other 40
      // at offset + 60.
      done += static_cast<size_t>(put);
    }
    return IoStatus::Ok();
  }

  IoStatus Sync() override {
    if (::fsync(fd_) != 0) return IoStatus::FromErrno(errno, "sync " + path_);
    return IoStatus::Ok();
  }

  // Unlike Sync, this may leave out metadata that is not needed to read the data back, such as the
  // modification time.
  IoStatus SyncData() override {
    if (::fdatasync(fd_) != 0) return IoStatus::FromErrno(errno, "sync " + path_);
    return IoStatus::Ok();
  }

  // Only a hint, so failures are dropped. It starts writing dirty pages but gives no durability;
  // that still takes Sync or SyncData. A length of 0 means up to the end of the file.
  void StartWriteback(uint64_t offset, uint64_t length) override {
    if (offset > static_cast<uint64_t>(INT64_MAX) || length > static_cast<uint64_t>(INT64_MAX)) return;
    ::sync_file_range(fd_, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
  }

  // A second call finds -1 and returns Ok, and the destructor then has nothing left to close.
  IoStatus Close() override {
    if (fd_ < 0) return IoStatus::Ok();
    // The descriptor is gone whatever close(2) answers, EINTR included: it
    // must not be closed again.
    if (::close(std::exchange(fd_, -1)) != 0) return IoStatus::FromErrno(errno, "close " + path_);
    return IoStatus::Ok();
  }

  IoStatus Size(uint64_t* size) override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return IoStatus::FromErrno(errno, "stat " + path_);
    // fstat does not give a block device's capacity in st_size, so the kernel is asked for the
    // size in bytes.
    if (S_ISBLK(st.st_mode)) {
      uint64_t bytes = 0;
      if (::ioctl(fd_, BLKGETSIZE64, &bytes) != 0) return IoStatus::FromErrno(errno, "size of device " + path_);
      *size = bytes;
    } else {
      *size = static_cast<uint64_t>(st.st_size);
    }
    return IoStatus::Ok();
  }

  // A size beyond the current end extends the file, and the added range reads as zeros.
  IoStatus Truncate(uint64_t size) override {
    if (size > static_cast<uint64_t>(INT64_MAX)) return IoStatus::FromErrno(EINVAL, "truncate " + path_);
    while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      if (errno != EINTR) return IoStatus::FromErrno(errno, "truncate " + path_ + " to " + std::to_string(size));
    }
    return IoStatus::Ok();
  }

  // Reserves blocks without changing what Size reports, even when the range lies past the end of
  // the file.
  IoStatus Preallocate(uint64_t offset, uint64_t length) override {
    // Written as a subtraction because offset + length could exceed the signed range. The first
    // test must come before it, so that INT64_MAX - offset cannot wrap. With offset at INT64_MAX -
    // 10, a length of 10 passes and 11 is refused.
    if (offset > static_cast<uint64_t>(INT64_MAX) || length > static_cast<uint64_t>(INT64_MAX) - offset)
      return IoStatus::FromErrno(EINVAL, "preallocate " + path_);
    while (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(length)) !=
           0) {
      if (errno != EINTR) return IoStatus::FromErrno(errno, "preallocate " + path_);
    }
    return IoStatus::Ok();
  }

  int Descriptor() const override { return fd_; }
  const std::string& Path() const override { return path_; }

 private:
  int fd_;
  std::string path_;
};

// Returns -1 with errno set on failure. The mode matters only when the flags can create a file.
int OpenRetrying(const std::string& path, int flags, unsigned mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Turns the errno left by OpenRegularFileOrBlockDevice into a message. Without noFollow, ELOOP
// means too many links in the path, so it gets the general text.
IoStatus OpenChecked(const std::string& path, bool noFollow, std::unique_ptr<File>* file) {
  const int fd = OpenRegularFileOrBlockDevice(path, noFollow);
  if (fd < 0) {
    if (errno == ELOOP && noFollow) return IoStatus::FromErrno(ELOOP, "open " + path + ": refusing a symbolic link");
    if (errno == ENOTBLK)
      return IoStatus::FromErrno(ENOTBLK, "open " + path + " (neither a regular file nor a block device)");
    return IoStatus::FromErrno(errno, "open " + path + " for reading");
  }
  *file = std::make_unique<PosixFile>(fd, path);
  return IoStatus::Ok();
}

// Holds no state of its own, which lets PosixFileSystem hand the same instance to every caller.
class PosixFileSystemImpl final : public FileSystem {
 public:
  IoStatus OpenReadOnly(const std::string& path, std::unique_ptr<File>* file) override {
    return OpenChecked(path, /*noFollow=*/false, file);
  }

  IoStatus OpenForWriting(const std::string& path, const WriteOptions& options,
                          std::unique_ptr<File>* file) override {
    // Opened for reading as well, so the resulting File also serves ReadAt.
    int flags = O_RDWR | O_CLOEXEC;
    if (options.create) flags |= O_CREAT;
    // Together with O_CREAT this makes the open fail with EEXIST if the name is already taken,
    // even by a dangling link.
    if (options.exclusive) flags |= O_EXCL;
    if (options.truncate) flags |= O_TRUNC;
    if (options.no_follow) flags |= O_NOFOLLOW;
    int fd = OpenRetrying(path, flags, options.mode);
    if (fd < 0 && errno == ELOOP && options.no_follow) {
      return IoStatus::FromErrno(ELOOP, "open " + path + ": refusing a symbolic link");
    }
    if (fd < 0) return IoStatus::FromErrno(errno, "open " + path + " for writing");
    *file = std::make_unique<PosixFile>(fd, path);
    return IoStatus::Ok();
  }

  IoStatus OpenUntrusted(const std::string& path, std::unique_ptr<File>* file) override {
    return OpenChecked(path, /*noFollow=*/true, file);
  }

  // An existing file at the target is replaced in one step. The call fails with EXDEV across file
  // systems, and the new name is durable only once its folder has been synced.
  IoStatus Rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return IoStatus::FromErrno(errno, "rename " + from + " to " + to);
    return IoStatus::Ok();
  }

  IoStatus Remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return IoStatus::FromErrno(errno, "remove " + path);
    return IoStatus::Ok();
  }

  // Looks at the name itself, so a dangling link counts as existing. Any failure of lstat, a
  // denied lookup included, gives false.
  bool Exists(const std::string& path) override {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }

  // Creates missing parents too: "/a/b" makes "/a", then "/a/b". The search starts at index 1 so
  // that a leading slash does not yield an empty prefix.
  IoStatus MakeDirectory(const std::string& path, unsigned mode) override {
    if (path.empty()) return IoStatus::FromErrno(EINVAL, "make directory with an empty path");
    // Every prefix ending before a '/', then the whole path.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
      const std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
      // EEXIST is accepted because parents usually exist and another process may create one
      // meanwhile. It also comes back when the name is a file, which is why the finished path is
      // checked after the loop.
      if (!prefix.empty() && ::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
        return IoStatus::FromErrno(errno, "make directory " + prefix);
      }
      if (slash == std::string::npos) break;
    }
    struct stat st {};
    // stat follows links, so a link to a folder is accepted as the folder.
    if (::stat(path.c_str(), &st) != 0) return IoStatus::FromErrno(errno, "make directory " + path);
    if (!S_ISDIR(st.st_mode)) return IoStatus::FromErrno(ENOTDIR, "make directory " + path);
    return IoStatus::Ok();
  }

  IoStatus SyncDirectory(const std::string& path) override {
    int fd = OpenRetrying(path, O_RDONLY | O_CLOEXEC | O_DIRECTORY, 0);
    if (fd < 0) return IoStatus::FromErrno(errno, "open directory " + path);
    int rc = ::fsync(fd);
    // Taken before close, which may overwrite the errno of fsync.
    int error = errno;
    ::close(fd);
    if (rc != 0) return IoStatus::FromErrno(error, "sync directory " + path);
    return IoStatus::Ok();
  }

  IoStatus OpenOutputFolder(const std::string& path, std::unique_ptr<OutputFolder>* folder) override {
    return OpenPosixOutputFolder(path, folder);
  }

  IoStatus Status(const std::string& path, struct stat* st) override {
    if (::stat(path.c_str(), st) != 0) return IoStatus::FromErrno(errno, "examine " + path);
    return IoStatus::Ok();
  }

  // Describes a link itself, where Status describes what the link points to.
  IoStatus LinkStatus(const std::string& path, struct stat* st) override {
    if (::lstat(path.c_str(), st) != 0) return IoStatus::FromErrno(errno, "examine " + path);
    return IoStatus::Ok();
  }

  IoStatus OpenDirectory(const std::string& path, std::unique_ptr<Directory>* directory) override {
    return OpenPosixDirectory(path, directory);
  }

  IoStatus RemoveDirectory(const std::string& path) override {
    if (::rmdir(path.c_str()) != 0) return IoStatus::FromErrno(errno, "remove folder " + path);
    return IoStatus::Ok();
  }
};

}  // namespace

int OpenRegularFileOrBlockDevice(const std::string& path, bool noFollow) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (noFollow ? O_NOFOLLOW : 0);
  const int fd = OpenRetrying(path, flags, 0);
  if (fd < 0) return -1;
  struct stat st {};
  int error = 0;
  // The type is checked on the open descriptor, so the object examined is the one returned even if
  // the path is replaced meanwhile. Once the type is accepted, the last branch clears O_NONBLOCK,
  // which was wanted only for the open.
  if (::fstat(fd, &st) != 0)
    error = errno;
  else if (S_ISDIR(st.st_mode))
    error = EISDIR;
  else if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
    error = ENOTBLK;
  else if (const int fl = ::fcntl(fd, F_GETFL); fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)
    error = errno;
  if (error != 0) {
    ::close(fd);
    // Set after close, which may change errno; callers read the reason from there.
    errno = error;
    return -1;
  }
  return fd;
}

// ENOTBLK needs its own text because the system's wording speaks only of a block device, while
// regular files are accepted too.
std::string SourceOpenErrorText(const std::string& path, int error) {
  if (error == ENOTBLK) return "cannot open " + path + ": not a regular file or block device";
  return "cannot open " + path + ": " + std::strerror(error);
}

// Never waits: a conflicting lock gives EWOULDBLOCK. The lock is advisory and belongs to the open
// file description, so it ends when the last descriptor for that is closed.
IoStatus TryLockFile(File& file, bool exclusive) {
  int rc;
  do {
    rc = ::flock(file.Descriptor(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return IoStatus::FromErrno(errno, "lock " + file.Path());
  return IoStatus::Ok();
}

// The returned File owns fd and closes it, so the caller must not.
std::unique_ptr<File> PosixFileFromDescriptor(int fd, std::string path) {
  return std::make_unique<PosixFile>(fd, std::move(path));
}

FileSystem& PosixFileSystem() {
  // Built on first use, which the language makes thread-safe, and never deleted, so it stays
  // usable while other static objects are destroyed.
  static auto* fs = new PosixFileSystemImpl();
  return *fs;
}

}  // namespace qx::platform
