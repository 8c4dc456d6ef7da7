/*
 * Walks a folder tree by recursion over open descriptors and reports to a callback, whose answer
 * steers the walk. walkFolder__fs stores the base, walkFrom__fs opens it and notes its device, and
 * EnumFolder handles one folder and calls itself for subfolders. The levels share path_ and
 * depth_, so each must restore them before it returns.
 */
#include "service/vault/folder_walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qx::service {
namespace {

// Deeper trees exist only to exhaust something: they are not walked.
constexpr int kMaxDepth = 512;

}  // namespace

// Takes over folderFd: closedir closes it through the stream, or it is closed directly when no
// stream can be made. False means stop and passes up through all levels.
bool FolderWalker::EnumFolder(int folderFd, ErrorState* state) {
  DIR* dir = ::fdopendir(folderFd);
  if (dir == nullptr) {
    ::close(folderFd);
    lastError_ = errno;
    bool skip = false;
    if (callback_(nullptr, WalkCall::kEnumerationFailed, &skip)) return true;
    setErrno__cause(state, lastError_);
    return failFormatted__cause(state, 0, "Enumeration of %s folder failed.", path_.c_str());
  }
  bool goOn = true;
  while (goOn) {
    errno = 0;
    dirent* item = ::readdir(dir);
    if (item == nullptr) break;
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // Another device number means a mounted file system. Such entries, and those gone since
    // readdir, are passed over without a call.
    if (::fstatat(::dirfd(dir), item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != device_)
      continue;
    const size_t cut = path_.size();
    path_ += "/" + name;
    WalkEntry entry;
    entry.path = path_;
    entry.size = static_cast<uint64_t>(st.st_size);
    entry.modificationTime = st.st_mtime;
    bool skip = false;
    if (S_ISDIR(st.st_mode)) {
      entry.kind = kWalkEntryFolder;
      entry.size = 0;
      goOn = callback_(&entry, WalkCall::kFolderEntered, &skip);
      // A folder found at depth 512 is still reported as entered and left, but not opened.
      if (goOn && !skip && depth_ < kMaxDepth) {
        // Opening relative to the parent with O_NOFOLLOW makes a folder swapped for a link since
        // fstatat fail here instead of being followed.
        const int child =
            ::openat(::dirfd(dir), item->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) {
          ++depth_;
          goOn = EnumFolder(child, state);
          --depth_;
        } else {
          lastError_ = errno;
          goOn = callback_(nullptr, WalkCall::kEnumerationFailed, &skip);
        }
      }
      // Sent for skipped and unreadable folders too, so entering and leaving pair up unless the
      // walk is stopped.
      if (goOn) goOn = callback_(&entry, WalkCall::kFolderLeft, &skip);
    } else if (S_ISREG(st.st_mode)) {
      goOn = callback_(&entry, WalkCall::kFile, &skip);
    }
    path_.resize(cut);
  }
  ::closedir(dir);
  return goOn;
}

bool walkFrom__fs(FolderWalker& walker, FolderWalker::Callback callback, ErrorState* state) {
  walker.callback_ = std::move(callback);
  walker.path_ = walker.base_;
  walker.depth_ = 0;
  const std::string open = walker.base_.empty() ? "/" : walker.base_;
  const int fd = ::open(open.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    walker.lastError_ = errno;
    if (fd >= 0) ::close(fd);
    bool skip = false;
    if (walker.callback_(nullptr, WalkCall::kEnumerationFailed, &skip)) return true;
    setErrno__cause(state, walker.lastError_);
    return failFormatted__cause(state, 0, "Enumeration of %s folder failed.", open.c_str());
  }
  walker.device_ = st.st_dev;
  const bool ok = walker.EnumFolder(fd, state);
  walker.path_ = walker.base_;
  return ok;
}

bool walkFolder__fs(FolderWalker& walker, const std::string& base, FolderWalker::Callback callback,
                    ErrorState* state) {
  walker.base_ = base;
  // Each entry adds its own '/', so "/data/" must become "/data" to give "/data/a".
  if (walker.base_.size() > 1 && walker.base_.back() == '/') walker.base_.pop_back();
  return walkFrom__fs(walker, std::move(callback), state);
}

}  // namespace qx::service
