// PinnedFolder: a folder held open so that the names below it resolve
// through the very folder that was checked, whatever its name points at
// later. The hidden folder of a volume lies where any user may write: one
// swapped for a symbolic link between our check and our use must not make
// the service (running as root) create, rename or delete files elsewhere.
//
// Paths below the folder go through /proc/self/fd/N, which names the open
// folder itself (the kernel's own openat). Without /proc the folder's name
// is used after the same checks, a narrower guard.
#pragma once

#include <memory>
#include <string>

#include "common/error/error_state.h"
#include "platform/file/directory.h"
#include "platform/file/file.h"

namespace qx::service {

class PinnedFolder {
 public:
  // Opens folders through `fs` (the system's by default).
  explicit PinnedFolder(platform::FileSystem& fs = platform::PosixFileSystem()) : fs_(fs) {}
  ~PinnedFolder() { Release(); }
  PinnedFolder(const PinnedFolder&) = delete;
  PinnedFolder& operator=(const PinnedFolder&) = delete;

  // Opens `path`; a symbolic link or anything but a folder is refused.
  bool Pin(const std::string& path, ErrorState* state);
  void Release();
  bool pinned() const { return folder_ != nullptr; }
  // The open folder; only while pinned.
  platform::Directory& directory() const { return *folder_; }

  // The path through which to reach names below the folder.
  const std::string& access_path() const { return access_path_; }
  // The folder's own name (for messages).
  const std::string& path() const { return path_; }
  std::string Below(const std::string& name) const { return access_path_ + "/" + name; }

 private:
  platform::FileSystem& fs_;
  std::unique_ptr<platform::Directory> folder_;
  std::string path_;
  std::string access_path_;
};

}  // namespace qx::service
