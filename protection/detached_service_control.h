// The service control of a machine without systemd (a container, CI):
// "start" runs "vaultd --console" detached (its own session, standard input
// from /dev/null, output appended to a log file) and records its pid in a
// file beside the socket; "stop" sends SIGTERM to the recorded pid, only
// after checking that it still runs a program called vaultd, so a stale pid
// file never makes it signal another program. The service counts as active
// while its socket answers.
//
// There are no unit files and nothing starts at boot: enable and disable
// succeed and change nothing, and the unit never counts as enabled.
#pragma once

#include <memory>
#include <string>

#include "platform/service_control.h"

namespace qx {

struct DetachedServiceOptions {
  // The vaultd to run; empty: the one beside the running program, else the
  // one on PATH.
  std::string program;
  // Empty: vaultdSocketPath(). The pid file is "<socket>.pid" and the log
  // "<socket>.log".
  std::string socketPath;
};

std::unique_ptr<platform::ServiceControl> MakeDetachedServiceControl(const DetachedServiceOptions& options);

// The pid in `pidFile` when it names a running process whose program is
// called vaultd; -1 otherwise.
int RecordedVaultdPid(const std::string& pidFile);

}  // namespace qx
