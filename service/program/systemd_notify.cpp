/*
 * Reads systemd's environment variables to decide whether systemd started the process, and sends
 * it state messages. Each message uses a new socket, so no connection is kept between calls.
 */
#include "service/program/systemd_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace qx::service {

bool NotifySystemd(const char* state) {
  const char* path = std::getenv(kNotifySocketVariable);
  if (!path || !*path) return true;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t length = std::strlen(path);
  // A path starting with "@" names a socket in the abstract namespace.
  if ((path[0] != '/' && path[0] != '@') || length >= sizeof address.sun_path) {
    errno = EINVAL;
    return false;
  }
  std::memcpy(address.sun_path, path, length);
  if (path[0] == '@') address.sun_path[0] = '\0';
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Counts only the bytes of the name, since zeros after an abstract name would become part of it.
  // With sun_path at offset 2, "@ab" gives 2 + 3 = 5.
  const socklen_t addressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  const ssize_t sent = ::sendto(fd, state, std::strlen(state), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), addressLength);
  // close may change errno, and callers print it after a failed send.
  const int err = errno;
  ::close(fd);
  errno = err;
  return sent >= 0;
}

bool StartedBySystemd() {
  const char* notify = std::getenv(kNotifySocketVariable);
  const char* invocation = std::getenv(kInvocationIdVariable);
  return (notify && *notify) || (invocation && *invocation);
}

}  // namespace qx::service
