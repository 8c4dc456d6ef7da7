// Directory: an open folder, and every name below it resolved from that
// open folder (openat, fstatat, unlinkat, renameat, mkdirat), never from its
// path text again. The service works in folders any user of a volume may
// write (the hidden folder, the protected folders): a folder swapped for a
// symbolic link between a check and a use must not send it elsewhere, so
// nothing here follows a link in the last component of a name.
//
// Thread-safety: one Directory may be used from several threads; the
// kernel orders the changes. List reads the folder through its own handle.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/file/io_status.h"

namespace qx::platform {

class Directory {
 public:
  virtual ~Directory() = default;

  // fstat of the folder itself.
  virtual IoStatus Status(struct stat* st) = 0;
  // The names in the folder, without "." and "..", in the order the file
  // system keeps them.
  virtual IoStatus List(std::vector<std::string>* names) = 0;
  // lstat of `name` (one component) in the folder.
  virtual IoStatus StatusAt(const std::string& name, struct stat* st) = 0;
  // Opens the folder `name`; a symbolic link is refused (ELOOP), anything
  // but a folder too (ENOTDIR).
  virtual IoStatus OpenDirectoryAt(const std::string& name, std::unique_ptr<Directory>* directory) = 0;
  // Removes the file (or link, or empty folder with `folder`) `name`.
  virtual IoStatus RemoveAt(const std::string& name, bool folder) = 0;
  // Renames `from` over `to`, both in this folder.
  virtual IoStatus RenameAt(const std::string& from, const std::string& to) = 0;
  virtual IoStatus MakeDirectoryAt(const std::string& name, unsigned mode) = 0;
  // fsync on the folder, so that entries created, renamed or removed in it
  // survive a power loss.
  virtual IoStatus Sync() = 0;

  // The path the folder was opened with (for messages).
  virtual const std::string& Path() const = 0;
  // Stays owned by the Directory.
  virtual int Descriptor() const = 0;
};

// Opens the folder at `path` with the real file system (O_DIRECTORY |
// O_NOFOLLOW): the path may pass through links, its last component may not.
IoStatus OpenPosixDirectory(const std::string& path, std::unique_ptr<Directory>* directory);

}  // namespace qx::platform
