// The file opening of "os/handle": vaultd runs as root and hands the caller a
// descriptor, so what it opens for a caller must be what that caller may
// have. A root peer gets any regular file or block device (read-only, the
// last component not followed, never blocking on a FIFO). Any other peer
// (a member of group "disk") gets:
//   - a block device that the system's disk list holds (the service exists
//     to open those; their nodes may be root's alone), and
//   - a regular file that the peer itself may read: the path is resolved and
//     the file opened with the peer's own file-system ids and groups, on a
//     thread of its own whose credentials die with it;
// never through a symbolic link at any component (openat2 with
// RESOLVE_NO_SYMLINKS, or a component-by-component O_NOFOLLOW walk where the
// kernel has no openat2), never a file of the kernel's own file systems
// (/proc, /sys, ...: their contents describe the opener, vaultd), never a
// FIFO, socket, character device or folder. Every refusal names its cause.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "common/error/error_state.h"
#include "common/mps/unique_fd.h"

namespace qx::service {

// Who asked: SO_PEERCRED's ids and SO_PEERGROUPS's supplementary groups.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// The supplementary groups of the process at the other end of a connected
// Unix socket; just `primary` when the kernel cannot tell.
std::vector<gid_t> ReadPeerGroups(int socket, gid_t primary);

// Whether a block device (its st_rdev) is one of the system's disks or their
// partitions.
using DiskListCheck = std::function<bool(dev_t device)>;
// The check against this machine's disk list (sysfs), read at each call.
bool IsListedDisk(dev_t device);

// Opens `path` for `peer` as the file comment says; an invalid descriptor and
// the cause when refused.
UniqueFd OpenFileForPeer(const std::string& path, const PeerCredentials& peer, ErrorState* state,
                         const DiskListCheck& listed = IsListedDisk);

// An O_PATH descriptor of `path` (absolute) reached without following any
// symbolic link: openat2 with RESOLVE_NO_SYMLINKS, or, when `useOpenat2` is
// false or the kernel has no openat2, a walk of O_NOFOLLOW opens one
// component at a time. A link anywhere fails with ELOOP. -1 with errno set.
int OpenPathWithoutLinks(const std::string& path, bool useOpenat2 = true);

}  // namespace qx::service
