#include "service/pipe/file_opening.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/block_devices.h"

namespace qx::service {
namespace {

// File systems whose files are the kernel's view of the process that opens
// them (or of the machine, with checks made against the opener's
// capabilities, which a changed file-system id does not drop).
bool IsKernelFileSystem(const struct statfs& fs) {
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
    case PSTOREFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case BINFMTFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case 0x62656570:  // configfs
    case 0x65735543:  // fusectl
      return true;
    default:
      return false;
  }
}

// Today's opening for root: read-only, the last component not followed,
// never blocking on a FIFO; regular files and block devices only.
UniqueFd OpenForRoot(const std::string& path, ErrorState* state) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat st;
  if (file.get() < 0) {
    setErrno__cause(state, errno);
    setFormatted__cause(state, 0, "%s cannot be opened.", path.c_str());
    return {};
  }
  if (::fstat(file.get(), &st) != 0) {
    setErrno__cause(state, errno);
    return {};
  }
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    setFormatted__cause(state, kErrorMisuse, "%s is neither a regular file nor a block device.",
                        path.c_str());
    return {};
  }
  return file;
}

// The file an O_PATH descriptor names, opened again for reading with the
// calling thread's credentials (the same inode, whatever happened to the
// path meanwhile).
UniqueFd Reopen(int pathFd) {
  const std::string link = "/proc/self/fd/" + std::to_string(pathFd);
  return UniqueFd(::open(link.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
}

// Gives the calling thread the peer's file-system ids and groups. Raw system
// calls: the C library's wrappers would change every thread of the service.
// A file-system uid other than 0 also takes the thread's file capabilities.
bool TakeOnPeerIds(const PeerCredentials& peer) {
  if (::syscall(SYS_setgroups, peer.groups.size(), peer.groups.data()) != 0) return false;
  ::syscall(SYS_setfsgid, peer.gid);
  ::syscall(SYS_setfsuid, peer.uid);
  // Each call answers the ids in force before it; -1 changes nothing.
  if (static_cast<gid_t>(::syscall(SYS_setfsgid, static_cast<gid_t>(-1))) != peer.gid ||
      static_cast<uid_t>(::syscall(SYS_setfsuid, static_cast<uid_t>(-1))) != peer.uid) {
    errno = EPERM;
    return false;
  }
  return true;
}

// What the peer's own resolution found.
struct PeerLookup {
  int error = 0;         // the lookup or the opening failed with this
  bool idsTaken = true;  // false: the peer's ids could not be taken on
  UniqueFd path;         // O_PATH descriptor of what the path names
  struct stat st {};
  bool kernelFile = false;
  UniqueFd file;  // a regular file the peer may read, opened as the peer
};

void LookUpAsPeer(const std::string& path, const PeerCredentials& peer, PeerLookup* out) {
  if (!TakeOnPeerIds(peer)) {
    out->idsTaken = false;
    out->error = errno;
    return;
  }
  out->path.reset(OpenPathWithoutLinks(path));
  if (out->path.get() < 0 || ::fstat(out->path.get(), &out->st) != 0) {
    out->error = errno;
    return;
  }
  if (!S_ISREG(out->st.st_mode)) return;
  struct statfs fs;
  if (::fstatfs(out->path.get(), &fs) != 0) {
    out->error = errno;
    return;
  }
  out->kernelFile = IsKernelFileSystem(fs);
  if (out->kernelFile) return;
  out->file = Reopen(out->path.get());
  if (out->file.get() < 0) out->error = errno;
}

bool SameFile(int fd, const struct stat& expected) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && st.st_dev == expected.st_dev && st.st_ino == expected.st_ino &&
         st.st_rdev == expected.st_rdev;
}

}  // namespace

std::vector<gid_t> ReadPeerGroups(int socket, gid_t primary) {
  std::vector<gid_t> groups(64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
      groups.resize(length / sizeof(gid_t));
      return groups;
    }
    if (errno != ERANGE || length / sizeof(gid_t) <= groups.size() || length / sizeof(gid_t) > 65536) break;
    groups.resize(length / sizeof(gid_t));
  }
  return {primary};
}

bool IsListedDisk(dev_t device) {
  const std::optional<std::vector<platform::BlockDiskInfo>> disks =
      platform::MakeSystemBlockDeviceEnumerator()->EnumerateDisks();
  if (!disks) return false;
  const uint32_t majorNumber = major(device);
  const uint32_t minorNumber = minor(device);
  for (const platform::BlockDiskInfo& disk : *disks) {
    if (disk.major == majorNumber && disk.minor == minorNumber) return true;
    for (const platform::BlockPartitionInfo& partition : disk.partitions)
      if (partition.major == majorNumber && partition.minor == minorNumber) return true;
  }
  return false;
}

int OpenPathWithoutLinks(const std::string& path, bool useOpenat2) {
  if (path.empty() || path.front() != '/') {
    errno = EINVAL;
    return -1;
  }
  if (useOpenat2) {
    open_how how{};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
  }
  UniqueFd current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0) return -1;
  size_t at = 0;
  while (at < path.size()) {
    const size_t end = std::min(path.find('/', at), path.size());
    const std::string component = path.substr(at, end - at);
    at = end + 1;
    if (component.empty() || component == ".") continue;
    UniqueFd next(::openat(current.get(), component.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return -1;
    struct stat st;
    if (::fstat(next.get(), &st) != 0) return -1;
    if (S_ISLNK(st.st_mode)) {
      errno = ELOOP;
      return -1;
    }
    const bool last = path.find_first_not_of('/', end) == std::string::npos;
    if (!last && !S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return -1;
    }
    current = std::move(next);
  }
  return current.release();
}

UniqueFd OpenFileForPeer(const std::string& path, const PeerCredentials& peer, ErrorState* state,
                         const DiskListCheck& listed) {
  if (peer.uid == 0) return OpenForRoot(path, state);
  if (path.empty() || path.front() != '/') {
    setFormatted__cause(state, kErrorMisuse, "%s is not an absolute path.", path.c_str());
    return {};
  }
  PeerLookup lookup;
  try {
    // The thread's credentials end with it: nothing of the peer's ids can
    // stay on a thread of the service's pool.
    std::thread worker([&] { LookUpAsPeer(path, peer, &lookup); });
    worker.join();
  } catch (const std::system_error& failed) {
    setErrno__cause(state, failed.code().value());
    setFormatted__cause(state, 0, "%s cannot be opened: no thread to open it as the caller.", path.c_str());
    return {};
  }
  if (!lookup.idsTaken) {
    setErrno__cause(state, lookup.error);
    setFormatted__cause(state, 0, "%s cannot be opened: the caller's ids cannot be taken on.", path.c_str());
    return {};
  }
  if (lookup.error == ELOOP || (lookup.path.get() >= 0 && S_ISLNK(lookup.st.st_mode))) {
    setErrno__cause(state, ELOOP);
    setFormatted__cause(state, kErrorMisuse,
                        "%s passes through a symbolic link; the service follows no link for a caller.",
                        path.c_str());
    return {};
  }
  if (lookup.path.get() < 0) {
    setErrno__cause(state, lookup.error);
    setFormatted__cause(state, 0, "%s cannot be opened.", path.c_str());
    return {};
  }
  if (S_ISREG(lookup.st.st_mode)) {
    if (lookup.kernelFile) {
      setFormatted__cause(state, kErrorMisuse,
                          "%s belongs to a kernel file system (such as /proc or /sys); the service does not "
                          "open those for a caller.",
                          path.c_str());
      return {};
    }
    if (lookup.file.get() < 0) {
      setErrno__cause(state, lookup.error);
      setFormatted__cause(state, 0, "%s cannot be opened: the caller may not read it.", path.c_str());
      return {};
    }
    return std::move(lookup.file);
  }
  if (S_ISBLK(lookup.st.st_mode)) {
    if (!listed(lookup.st.st_rdev)) {
      setFormatted__cause(state, kErrorMisuse, "%s is a block device that is not in the system's disk list.",
                          path.c_str());
      return {};
    }
    // A listed disk is what the service opens for its callers, with its own
    // rights: the node may be root's alone.
    UniqueFd device = Reopen(lookup.path.get());
    if (device.get() < 0) {
      setErrno__cause(state, errno);
      setFormatted__cause(state, 0, "%s cannot be opened.", path.c_str());
      return {};
    }
    if (!SameFile(device.get(), lookup.st)) {
      setFormatted__cause(state, kErrorMisuse, "%s changed while it was being opened.", path.c_str());
      return {};
    }
    return device;
  }
  setFormatted__cause(state, kErrorMisuse, "%s is neither a regular file nor a block device.", path.c_str());
  return {};
}

}  // namespace qx::service
