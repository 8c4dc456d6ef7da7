#include "service/store/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "service/store/store_error.h"

namespace qx::service {

namespace {

constexpr int kMaxDepth = 256;

// Empties the folder open at `fd` (which it closes).
bool EmptyFolder(int fd, dev_t device, const std::string& shown, int depth, ErrorState* state) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return FailErrno(state, error, ("cannot list " + shown).c_str());
  }
  // Names first, changes after: unlinking while reading may skip entries.
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int list_error = errno;
  bool ok = list_error == 0 || FailErrno(state, list_error, ("cannot list " + shown).c_str());
  const int dfd = ::dirfd(dir);
  for (const std::string& name : names) {
    if (!ok) break;
    const std::string child = shown + "/" + name;
    struct stat st {};
    if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      ok = FailErrno(state, errno, ("cannot examine " + child).c_str());
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      if (st.st_dev != device) {
        ok = FailErrno(state, EXDEV, (child + " is another file system mounted there").c_str());
        break;
      }
      if (depth + 1 >= kMaxDepth) {
        ok = FailErrno(state, ELOOP, (child + " lies too deep").c_str());
        break;
      }
      const int sub = ::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        if (errno == ENOENT) continue;
        ok = FailErrno(state, errno, ("cannot open " + child).c_str());
        break;
      }
      ok = EmptyFolder(sub, device, child, depth + 1, state);
      if (ok && ::unlinkat(dfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        ok = FailErrno(state, errno, ("cannot remove " + child).c_str());
      }
    } else if (::unlinkat(dfd, name.c_str(), 0) != 0 && errno != ENOENT) {
      ok = FailErrno(state, errno, ("cannot remove " + child).c_str());
    }
  }
  ::closedir(dir);
  return ok;
}

}  // namespace

bool RemoveFolderTree(const std::string& path, ErrorState* state) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return true;
    return FailErrno(state, errno, ("cannot examine " + path).c_str());
  }
  if (!S_ISDIR(st.st_mode)) {
    // A link (or anything else) in place of the folder goes itself.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return FailErrno(state, errno, ("cannot remove " + path).c_str());
    }
    return true;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    return FailErrno(state, errno, ("cannot open " + path).c_str());
  }
  struct stat held {};
  if (::fstat(fd, &held) != 0 || held.st_ino != st.st_ino || held.st_dev != st.st_dev) {
    ::close(fd);
    return FailErrno(state, EAGAIN, (path + " changed while it was being removed").c_str());
  }
  if (!EmptyFolder(fd, held.st_dev, path, 0, state)) return false;
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) {
    return FailErrno(state, errno, ("cannot remove " + path).c_str());
  }
  return true;
}

}  // namespace qx::service
