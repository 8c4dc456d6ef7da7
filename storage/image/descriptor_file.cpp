/*
 * Serves positioned reads and size queries from a descriptor it owns, closing it on destruction
 * unless Release took it back first. WriteAt and Truncate report EBADF without a system call. Sync
 * has nothing to flush and succeeds.
 */
#include "storage/image/descriptor_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qx {

DescriptorFile::DescriptorFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

DescriptorFile::~DescriptorFile() {
  if (fd_ >= 0) close(fd_);
}

int DescriptorFile::Release() {
  int fd = fd_;
  // The destructor skips a negative descriptor, so only the caller closes the returned one.
  fd_ = -1;
  return fd;
}

platform::IoStatus DescriptorFile::ReadAt(uint64_t offset, void* buffer, size_t size, size_t* bytes_read) {
  size_t done = 0;
  // pread may return fewer bytes than asked: after 1024 of 4096, the next pass asks for 3072 at
  // offset + 1024.
  while (done < size) {
    ssize_t got = pread(fd_, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      if (bytes_read) *bytes_read = done;
      return platform::IoStatus::FromErrno(errno, "read " + name_ + " at " + std::to_string(offset + done));
    }
    // End of data gives a short count with Ok, so callers must check bytes_read.
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  if (bytes_read) *bytes_read = done;
  return platform::IoStatus::Ok();
}

platform::IoStatus DescriptorFile::WriteAt(uint64_t, const void*, size_t) {
  return platform::IoStatus::FromErrno(EBADF, "write " + name_ + " (opened for reading only)");
}

platform::IoStatus DescriptorFile::Sync() { return platform::IoStatus::Ok(); }

platform::IoStatus DescriptorFile::Size(uint64_t* size) {
  struct stat status {};
  if (fstat(fd_, &status) != 0) return platform::IoStatus::FromErrno(errno, "stat " + name_);
  // On Linux st_size is 0 for a block device, so its size comes from the ioctl.
  if (S_ISBLK(status.st_mode)) {
    uint64_t bytes = 0;
    if (ioctl(fd_, BLKGETSIZE64, &bytes) != 0) return platform::IoStatus::FromErrno(errno, "size of " + name_);
    *size = bytes;
    return platform::IoStatus::Ok();
  }
  *size = static_cast<uint64_t>(status.st_size);
  return platform::IoStatus::Ok();
}

platform::IoStatus DescriptorFile::Truncate(uint64_t) {
  return platform::IoStatus::FromErrno(EBADF, "truncate " + name_ + " (opened for reading only)");
}

}  // namespace qx
