/*
 * Opens both ends of a Unix stream socket and decides which connected peers are served. Client and
 * listener build their address through the same helper and move the descriptor into the caller's
 * UniqueFd as their last step, so a failure part way leaves the output as it was. The peer check
 * works on credentials the caller has read from the connected socket beforehand.
 */
#include "common/mps/socket_access.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace qx {

namespace {

// The path must leave room for the terminating zero left by the memset: sun_path holds 108 bytes
// on Linux, so 107 characters fit and 108 are refused.
bool fillAddress(const std::string& path, sockaddr_un* address, ErrorState* state) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address->sun_path) {
    setFormatted__cause(state, kErrorMisuse, "Socket path \"%s\" is empty or too long.", path.c_str());
    return false;
  }
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

// False covers an unknown group, a failed lookup and an entry too large for the buffer. getgrnam_r
// returns 0 with a null result for an unknown name, hence both tests.
bool groupIdOf(const char* name, gid_t* out) {
  std::vector<char> buffer(4096);
  group entry{};
  group* found = nullptr;
  if (getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  *out = found->gr_gid;
  return true;
}

}  // namespace

std::string vaultdSocketPath() {
  const char* fromEnvironment = std::getenv(kVaultdSocketEnvironment);
  if (fromEnvironment && *fromEnvironment) return fromEnvironment;
  return kVaultdSocketDefaultPath;
}

bool readPeerCredentials(int socket, ucred* out, ErrorState* state) {
  socklen_t length = sizeof *out;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, out, &length) != 0) return checkLastError__cause(state, false);
  return true;
}

bool isPeerAllowed(const ucred& peer) {
  if (peer.uid == 0) return true;
  gid_t disk;
  if (!groupIdOf("disk", &disk)) return false;
  if (peer.gid == disk) return true;
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* user = nullptr;
  if (getpwuid_r(peer.uid, &entry, buffer.data(), buffer.size(), &user) != 0 || !user) return false;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // For a user in 100 groups the 64 slots are too few: getgrouplist returns -1 and sets count to
  // 100, the vector grows to that and the second call fills it. On success count is the number
  // found and bounds the loop below.
  if (getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0) {
    if (count <= 0 || count > 65536) return false;
    groups.resize(static_cast<size_t>(count));
    if (getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0) return false;
  }
  for (int i = 0; i < count; ++i)
    if (groups[static_cast<size_t>(i)] == disk) return true;
  return false;
}

bool connectUnixSocket(const std::string& path, int busyWaitMs, UniqueFd* out, ErrorState* state) {
  sockaddr_un address;
  if (!fillAddress(path, &address, state)) return false;
  // With busyWaitMs at 50 and sleeps of 10 ms a full backlog gets about five more attempts, each
  // on a new socket; with 0 the first EAGAIN is final.
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyWaitMs);
  for (;;) {
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket) return checkLastError__cause(state, false);
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      *out = std::move(socket);
      return true;
    }
    int err = errno;
    if (err == EINTR) continue;
    // A full backlog: the service is busy accepting; wait a little as the
    // pipe client once waited for a free instance.
    if (err == EAGAIN && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    setErrno__cause(state, err);
    setFormatted__cause(state, 0, "Cannot connect to \"%s\".", path.c_str());
    return false;
  }
}

bool listenUnixSocket(const std::string& path, unsigned mode, const char* group, UniqueFd* out,
                      ErrorState* state) {
  sockaddr_un address;
  if (!fillAddress(path, &address, state)) return false;
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) return checkLastError__cause(state, false);
  struct stat existing{};
  // lstat looks at the path itself, so a symbolic link is refused rather than followed. An old
  // socket file has to go because bind fails on a path that exists.
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      setFormatted__cause(state, kErrorExists, "\"%s\" exists and is not a socket.", path.c_str());
      return false;
    }
    ::unlink(path.c_str());  // a socket left by an earlier run
  }
  // The mode of the socket's inode is that of the file bind() creates, so
  // nobody can connect between the bind and the chmod below.
  ::fchmod(socket.get(), mode);
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return checkLastError__cause(state, false);
  ::chmod(path.c_str(), mode);
  gid_t gid;
  if (group && groupIdOf(group, &gid)) {
    if (::chown(path.c_str(), static_cast<uid_t>(-1), gid) != 0) {
      // Not fatal: without the group only root can connect, which is safe.
    }
  }
  // Listening comes last: until then connects are refused, so no client gets in before the mode
  // and group steps above have run.
  if (::listen(socket.get(), 64) != 0) return checkLastError__cause(state, false);
  *out = std::move(socket);
  return true;
}

}  // namespace qx
