// Where the service socket lives and who may use it.
//
// The socket is "/run/com.zentavo.vaultd.sock" unless the environment
// variable QUARNEX_VAULTD_SOCKET names another path (tests do). The service
// serves root and members of group "disk" only: it opens devices for its
// callers, so anyone else gets a failure answer with a clear cause.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <string>

#include "common/error/error_state.h"
#include "common/mps/unique_fd.h"

namespace qx {

inline constexpr const char* kVaultdSocketDefaultPath = "/run/com.zentavo.vaultd.sock";
inline constexpr const char* kVaultdSocketEnvironment = "QUARNEX_VAULTD_SOCKET";

std::string vaultdSocketPath();

// SO_PEERCRED of a connected Unix socket; false with the state filled.
bool readPeerCredentials(int socket, ucred* out, ErrorState* state);
// Root, or a user whose primary or supplementary groups include "disk".
bool isPeerAllowed(const ucred& peer);
// The text of the failure answer for a peer that is not allowed.
inline constexpr const char* kPeerRefusedText =
    "Access denied: the protection service serves root and members of group \"disk\" only.";

// A connected, non-blocking, close-on-exec Unix stream socket to `path`.
// When the listener's backlog is full the attempt is retried for up to
// `busyWaitMs` milliseconds. False with code 25 and the system error
// (ENOENT or ECONNREFUSED: nobody listens).
bool connectUnixSocket(const std::string& path, int busyWaitMs, UniqueFd* out, ErrorState* state);

// A listening Unix stream socket at `path` (a stale socket file there is
// replaced), with mode `mode` and, when `group` names one, that group.
bool listenUnixSocket(const std::string& path, unsigned mode, const char* group, UniqueFd* out,
                      ErrorState* state);

}  // namespace qx
