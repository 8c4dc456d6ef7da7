/*
 * Opens a folder, keeps its handle, and chooses the prefix for names below it: the descriptor's
 * /proc path once that proves to reach the same folder, otherwise the plain path.
 */
#include "service/store/pinned_folder.h"

#include <sys/stat.h>

#include <cerrno>

#include "service/store/store_error.h"

namespace qx::service {

bool PinnedFolder::Pin(const std::string& path, ErrorState* state) {
  // Released first, so a failed call leaves nothing pinned, not even the former folder.
  Release();
  // The folder is opened without following a link, even one to a folder.
  std::unique_ptr<platform::Directory> folder;
  const platform::IoStatus status = fs_.OpenDirectory(path, &folder);
  if (!status.ok()) {
    const int error = status.error();
    // The name is looked at again only to choose the error's number and wording; the open has
    // already failed.
    if (error == ENOTDIR || error == ELOOP) {
      struct stat st {};
      const bool link = fs_.LinkStatus(path, &st).ok() && S_ISLNK(st.st_mode);
      return FailErrno(state, link ? ELOOP : ENOTDIR,
                       (path + (link ? " is a symbolic link" : " is not a folder")).c_str());
    }
    return FailErrno(state, error, ("cannot open the folder " + path).c_str());
  }
  folder_ = std::move(folder);
  path_ = path;
  access_path_ = path;
  struct stat held {
  }, through_proc{};
  const std::string proc = "/proc/self/fd/" + std::to_string(folder_->Descriptor());
  // Device and inode must both match, since an inode number is unique only within its file system.
  if (folder_->Status(&held).ok() && fs_.Status(proc, &through_proc).ok() &&
      held.st_dev == through_proc.st_dev && held.st_ino == through_proc.st_ino) {
    access_path_ = proc;
  }
  return true;
}

void PinnedFolder::Release() {
  folder_.reset();
  path_.clear();
  access_path_.clear();
}

}  // namespace qx::service
