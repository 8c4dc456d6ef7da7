#include "service/store/pinned_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "service/store/store_error.h"

namespace qx::service {

bool PinnedFolder::Pin(const std::string& path, ErrorState* state) {
  Release();
  // O_DIRECTORY with O_NOFOLLOW fails on a link, even one to a folder.
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOTDIR || error == ELOOP) {
      struct stat st {};
      const bool link = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
      return FailErrno(state, link ? ELOOP : ENOTDIR,
                       (path + (link ? " is a symbolic link" : " is not a folder")).c_str());
    }
    return FailErrno(state, error, ("cannot open the folder " + path).c_str());
  }
  fd_ = fd;
  path_ = path;
  access_path_ = path;
  struct stat held {
  }, through_proc{};
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (::fstat(fd, &held) == 0 && ::stat(proc.c_str(), &through_proc) == 0 &&
      held.st_dev == through_proc.st_dev && held.st_ino == through_proc.st_ino) {
    access_path_ = proc;
  }
  return true;
}

void PinnedFolder::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
  access_path_.clear();
}

}  // namespace qx::service
