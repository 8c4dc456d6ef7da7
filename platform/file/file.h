// File and FileSystem: the narrow seam between the engine and the operating
// system's files, in the manner of LevelDB's Env. Every file and device access
// of the engine goes through these interfaces so that tests can swap in
// FaultInjectingFileSystem (unreadable ranges, disk full, crash images).
//
// Thread-safety: a File may be used from several threads at once for ReadAt
// and WriteAt (they are positional, there is no shared file offset); the
// caller orders writes against Sync and Truncate. FileSystem objects are
// thread-safe.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file/io_status.h"

namespace qx::platform {

class Directory;
class OutputFolder;

class File {
 public:
  virtual ~File() = default;

  // Reads up to `size` bytes at `offset` into `buffer`. Retries interrupted
  // and partial reads, so *bytes_read is less than `size` only when the end
  // of the file was reached. An I/O error fails the whole call; *bytes_read
  // then says how many bytes before the failure arrived intact.
  virtual IoStatus ReadAt(uint64_t offset, void* buffer, size_t size, size_t* bytes_read) = 0;

  // Writes all `size` bytes at `offset`, retrying partial writes. A failure
  // (ENOSPC, EIO) may leave a prefix of the bytes written.
  virtual IoStatus WriteAt(uint64_t offset, const void* data, size_t size) = 0;

  // Makes the written bytes and every change of the file's own record
  // durable (fsync).
  virtual IoStatus Sync() = 0;

  // Makes the written bytes durable, and of the file's record what reading
  // them back needs (its size; not its times): fdatasync. What a file
  // written new needs before it is given its name.
  virtual IoStatus SyncData() { return Sync(); }

  // Asks the system to start writing [offset, offset + length) to the disk
  // now, without waiting (sync_file_range with SYNC_FILE_RANGE_WRITE): a
  // later sync then finds less to write. Only a hint; a sync still decides.
  virtual void StartWriteback(uint64_t offset, uint64_t length) {
    (void)offset;
    (void)length;
  }

  // Closes the file now and reports what the close said: network and FUSE
  // file systems report write errors that arrived late only here (or at the
  // sync). Nothing may be done with the File afterwards but destroy it; an
  // advisory lock taken on it ends here. Files without a descriptor of
  // their own close nothing.
  virtual IoStatus Close() { return IoStatus::Ok(); }

  // The size in bytes; for a block device, the device's size.
  virtual IoStatus Size(uint64_t* size) = 0;

  virtual IoStatus Truncate(uint64_t size) = 0;

  // Reserves the space of [offset, offset + length) without changing the
  // file's size (fallocate with FALLOC_FL_KEEP_SIZE): later writes there
  // take no new clusters. EOPNOTSUPP where the file system cannot.
  virtual IoStatus Preallocate(uint64_t offset, uint64_t length) {
    (void)offset;
    (void)length;
    return IoStatus::FromErrno(EOPNOTSUPP, "preallocate " + Path());
  }

  // The descriptor, for ioctls and for passing the file to another process.
  // Stays owned by the File.
  virtual int Descriptor() const = 0;

  // The path the file was opened with, for messages.
  virtual const std::string& Path() const = 0;
};

// Reads exactly `size` bytes at `offset`: a short read is a failure
// (IoStatus::is_short_read()).
IoStatus ReadExactAt(File& file, uint64_t offset, void* buffer, size_t size);

struct WriteOptions {
  // Create the file when it does not exist (with `mode`).
  bool create = true;
  // Fail with EEXIST when it exists already (O_EXCL).
  bool exclusive = false;
  // Cut an existing file to zero bytes.
  bool truncate = false;
  // Refuse a symbolic link in the last component (O_NOFOLLOW): for files in
  // folders that other users can write.
  bool no_follow = false;
  unsigned mode = 0644;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens with O_RDONLY|O_CLOEXEC a regular file or a block device (see
  // OpenRegularFileOrBlockDevice): a FIFO cannot block the caller, a folder
  // or a character device is refused. Devices and images being scanned are
  // only ever opened this way.
  virtual IoStatus OpenReadOnly(const std::string& path, std::unique_ptr<File>* file) = 0;

  // Opens read-write (O_RDWR|O_CLOEXEC), creating or truncating per options.
  virtual IoStatus OpenForWriting(const std::string& path, const WriteOptions& options,
                                  std::unique_ptr<File>* file) = 0;

  // Opens a path that someone else chose (a request from another process,
  // a file in a world-writable folder) read-only, refusing to follow a
  // symbolic link in the last component (O_NOFOLLOW) and refusing anything
  // but a regular file or a block device: a FIFO would block the caller,
  // a socket or character device is no file to read.
  virtual IoStatus OpenUntrusted(const std::string& path, std::unique_ptr<File>* file) = 0;

  // Replaces `to` atomically (rename(2)); call SyncDirectory afterwards to
  // make the new name durable.
  virtual IoStatus Rename(const std::string& from, const std::string& to) = 0;
  virtual IoStatus Remove(const std::string& path) = 0;
  virtual bool Exists(const std::string& path) = 0;
  // Creates the directory and any missing parents; an existing directory is
  // success.
  virtual IoStatus MakeDirectory(const std::string& path, unsigned mode = 0755) = 0;
  // fsync on the directory, so that entries created, renamed or removed in
  // it survive a power loss.
  virtual IoStatus SyncDirectory(const std::string& path) = 0;
  // Opens an existing folder to create files below it (see output_folder.h).
  virtual IoStatus OpenOutputFolder(const std::string& path, std::unique_ptr<OutputFolder>* folder) = 0;

  // stat(2), following links.
  virtual IoStatus Status(const std::string& path, struct stat* st) = 0;
  // lstat(2): a link is described, not followed.
  virtual IoStatus LinkStatus(const std::string& path, struct stat* st) = 0;
  // Opens an existing folder (see directory.h); a symbolic link in the last
  // component is refused (ELOOP), anything but a folder too (ENOTDIR).
  virtual IoStatus OpenDirectory(const std::string& path, std::unique_ptr<Directory>* directory) = 0;
  // rmdir(2) of an empty folder.
  virtual IoStatus RemoveDirectory(const std::string& path) = 0;
};

// The process-wide POSIX implementation. Never destroyed.
FileSystem& PosixFileSystem();

// Opens `path` read-only without blocking on a FIFO (O_NONBLOCK, cleared
// again after the check) and keeps it only when it is a regular file or a
// block device: -1 with errno EISDIR for a folder, ENOTBLK for a FIFO,
// socket or character device, or the open's own errno. With `noFollow` a
// symbolic link in the last component is refused (ELOOP).
int OpenRegularFileOrBlockDevice(const std::string& path, bool noFollow = false);
// "cannot open PATH: why" for a failure of OpenRegularFileOrBlockDevice.
std::string SourceOpenErrorText(const std::string& path, int error);

// Takes an advisory lock on the whole file (flock) without waiting:
// EWOULDBLOCK when another open file description holds a conflicting one.
// Shared locks stand beside each other, an exclusive one stands alone.
IoStatus TryLockFile(File& file, bool exclusive);

// A File over an open descriptor, which it owns from now on.
std::unique_ptr<File> PosixFileFromDescriptor(int fd, std::string path);

// Writes `size` bytes to a temporary file next to `path`, syncs it, renames
// it over `path` and syncs the directory: a crash leaves either the old or
// the new contents, never a mix.
IoStatus WriteFileAtomically(FileSystem& fs, const std::string& path, const void* data, size_t size);

}  // namespace qx::platform
