// Starting and stopping vaultd's service through a ServiceControl: the
// systemd implementation where systemd runs, and a detached "vaultd
// --console" where it does not (containers, CI; see
// detached_service_control.h).
//
// Waits poll every 300 ms on the control's clock, at most 15000 ms, so a
// fake control can make the time pass at once.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/error/error_state.h"
#include "platform/service_control.h"

namespace qx {

inline constexpr const char* kVaultdUnitName = "vaultd.service";

// Enables the unit (start at boot), starts it and waits until it is active;
// a service that already runs is success without a wait. False with code 25
// and the cause (ETIMEDOUT after 15000 ms).
bool startVaultService(platform::ServiceControl& control, ErrorState* state);
// Stops the unit and waits until it is no longer active; a service that
// does not run is success at once.
bool stopVaultService(platform::ServiceControl& control, ErrorState* state);

// What `qxscan service status` shows: the init system's state of the unit,
// whether it starts at boot, whether the socket answers, and the service's
// global switch "isActive" (read, never changed; none when the socket does
// not answer).
struct VaultServiceStatus {
  std::string state;  // "active", "inactive", ... or the reason it is unknown
  bool enabledAtBoot = false;
  bool socketAnswers = false;
  std::optional<bool> globalActive;
};
VaultServiceStatus ReadVaultServiceStatus(platform::ServiceControl& control, const std::string& socketPath);
const char* ActiveStateName(platform::ServiceActiveState state);

// True where systemd manages this machine (/run/systemd/system exists).
bool SystemdRuns();
// The systemd control where systemd runs, else the detached one.
std::unique_ptr<platform::ServiceControl> MakeVaultServiceControl();

}  // namespace qx
