// Tells systemd about the service's state ("READY=1", "STOPPING=1") with one
// datagram on the socket named by $NOTIFY_SOCKET, written by hand so that
// vaultd needs no libsystemd. Nothing is sent when the variable is unset.
#pragma once

namespace qx::service {

inline constexpr const char* kNotifySocketVariable = "NOTIFY_SOCKET";
// Set by systemd for every process it starts for a unit.
inline constexpr const char* kInvocationIdVariable = "INVOCATION_ID";

// True when sent, or when there is nobody to tell; false (errno set) when
// the socket exists but the datagram could not be sent.
bool NotifySystemd(const char* state);

// True when systemd started this process (either variable is set).
bool StartedBySystemd();

}  // namespace qx::service
