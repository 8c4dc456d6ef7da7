/*
 * Empties a folder depth first and then removes the folder itself. RemoveFolderTree examines what
 * stands at the path and opens it; EmptyFolder goes through the entries by name, relative to the
 * open Directory, and calls itself for subfolders. An entry that is already gone counts as
 * removed, while another error ends the walk at once and leaves the rest in place.
 */
#include "service/store/remove_tree.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/file/directory.h"
#include "service/store/store_error.h"

namespace qx::service {

namespace {

// The top folder runs at depth 0, so a folder at depth 255 is still emptied and one at depth 256
// fails with ELOOP. This bounds the recursion and the Directory objects held at once, one per
// level.
constexpr int kMaxDepth = 256;

bool Fail(ErrorState* state, const platform::IoStatus& status, const std::string& what) {
  return FailErrno(state, status.error(), what.c_str());
}

// Empties `folder`, whose path is `shown`.
bool EmptyFolder(platform::Directory& folder, dev_t device, const std::string& shown, int depth,
                 ErrorState* state) {
  // Names first, changes after: unlinking while reading may skip entries.
  std::vector<std::string> names;
  platform::IoStatus status = folder.List(&names);
  if (!status.ok()) return Fail(state, status, "cannot list " + shown);
  for (const std::string& name : names) {
    const std::string child = shown + "/" + name;
    struct stat st {};
    status = folder.StatusAt(name, &st);
    // The entry vanished after the listing, which is the result wanted; this test must precede the
    // general one, or the whole removal would fail.
    if (status.error() == ENOENT) continue;
    if (!status.ok()) return Fail(state, status, "cannot examine " + child);
    if (S_ISDIR(st.st_mode)) {
      // Compared before the child is opened, with the top folder's device, which is handed down
      // unchanged through the recursion.
      if (st.st_dev != device)
        return FailErrno(state, EXDEV, (child + " is another file system mounted there").c_str());
      if (depth + 1 >= kMaxDepth) return FailErrno(state, ELOOP, (child + " lies too deep").c_str());
      std::unique_ptr<platform::Directory> sub;
      status = folder.OpenDirectoryAt(name, &sub);
      if (status.error() == ENOENT) continue;
      if (!status.ok()) return Fail(state, status, "cannot open " + child);
      if (!EmptyFolder(*sub, device, child, depth + 1, state)) return false;
      sub.reset();
      status = folder.RemoveAt(name, /*folder=*/true);
    } else {
      status = folder.RemoveAt(name, /*folder=*/false);
    }
    if (!status.ok() && status.error() != ENOENT) return Fail(state, status, "cannot remove " + child);
  }
  return true;
}

}  // namespace

bool RemoveFolderTree(platform::FileSystem& fs, const std::string& path, ErrorState* state) {
  struct stat st {};
  platform::IoStatus status = fs.LinkStatus(path, &st);
  // ENOTDIR means that a parent in the path is no folder, so nothing can exist at the path either.
  if (status.error() == ENOENT || status.error() == ENOTDIR) return true;
  if (!status.ok()) return Fail(state, status, "cannot examine " + path);
  if (!S_ISDIR(st.st_mode)) {
    // A link (or anything else) in place of the folder goes itself.
    status = fs.Remove(path);
    if (!status.ok() && status.error() != ENOENT) return Fail(state, status, "cannot remove " + path);
    return true;
  }
  std::unique_ptr<platform::Directory> folder;
  status = fs.OpenDirectory(path, &folder);
  if (status.error() == ENOENT) return true;
  if (!status.ok()) return Fail(state, status, "cannot open " + path);
  struct stat held {};
  // The path is resolved twice, by LinkStatus and by OpenDirectory, and may be replaced in
  // between. Equal inode and device numbers show that the opened folder is the one examined;
  // otherwise it fails before anything is deleted.
  if (!folder->Status(&held).ok() || held.st_ino != st.st_ino || held.st_dev != st.st_dev)
    return FailErrno(state, EAGAIN, (path + " changed while it was being removed").c_str());
  if (!EmptyFolder(*folder, held.st_dev, path, 0, state)) return false;
  folder.reset();
  status = fs.RemoveDirectory(path);
  if (!status.ok() && status.error() != ENOENT) return Fail(state, status, "cannot remove " + path);
  return true;
}

bool RemoveFolderTree(const std::string& path, ErrorState* state) {
  return RemoveFolderTree(platform::PosixFileSystem(), path, state);
}

}  // namespace qx::service
