// "vaultd install" and "vaultd uninstall": the systemd unit of the service,
// written (not enabled: the service starts on demand, and the program
// switches it to start at boot while protection is on) and removed again,
// through the init system's ServiceControl.
#pragma once

#include <string>

#include "common/error/error_state.h"
#include "platform/service_control.h"

namespace qx::service {

inline constexpr const char* kServiceUnitName = "vaultd.service";

// How long a stop is waited for, and how often the state is asked meanwhile.
inline constexpr int kStopWaitMillis = 15000;
inline constexpr int kStopPollMillis = 300;

// The program's own path (the target of /proc/self/exe).
bool OwnProgramPath(std::string* path, ErrorState* state);

// `path` as one word of a systemd command line: quoted, with backslashes,
// quotes and "%" escaped. False for a path systemd could not run as given
// (relative, or holding control characters or "$").
bool QuoteForSystemd(const std::string& path, std::string* quoted, ErrorState* state);

// The text of "vaultd.service" for the program at `programPath`.
bool ServiceUnitText(const std::string& programPath, std::string* text, ErrorState* state);

// Writes the unit and reloads systemd; a failure after the write removes the
// unit again.
bool installService__service(platform::ServiceControl& control, const std::string& programPath,
                             ErrorState* state);
// Stops the service (waiting at most 15 s, then going on anyway), disables
// it, removes the unit and reloads systemd.
bool uninstallService__service(platform::ServiceControl& control, ErrorState* state);
// Stops the service and waits until it is no longer active. True at once
// when it is not active; false after 15 s (on the control's clock).
bool stopAndWait__service(platform::ServiceControl& control, ErrorState* state);

}  // namespace qx::service
