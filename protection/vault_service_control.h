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
#include <vector>

#include "common/error/error_state.h"
#include "common/value/value.h"
#include "platform/service_control.h"
#include "storage/disks/service_client.h"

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
// How the service's socket met this process. "Not permitted" (the socket's
// mode refused the connection, or the service refused this user) is never
// "not running": the service runs, and the remedy is another user or group.
enum class ServiceReach {
  kAnswers,
  kNotRunning,    // nothing listens at the socket's path
  kNotPermitted,  // EACCES/EPERM on connect, or the service's access-denied answer
  kNoAnswer,      // connected, but no usable answer came
};

struct VaultServiceStatus {
  std::string state;  // "active", "inactive", ... or the reason it is unknown
  bool enabledAtBoot = false;
  bool socketAnswers = false;
  std::optional<bool> globalActive;
  ServiceReach reach = ServiceReach::kNotRunning;
};

// Why a request to the service at `socketPath` failed with `failure`: the
// service's own refusal in the cause, else what connecting now meets.
ServiceReach ClassifyServiceFailure(const std::string& socketPath, const ErrorState& failure);
// One line for the user: what the reach means and, for a refusal, the remedy.
std::string ServiceReachText(ServiceReach reach, const std::string& socketPath);
// For the user whose start of the service failed with `cause`: the cause
// and what to do about it (put vaultd in place, start as root, look at the
// service's own output).
std::string ServiceStartFailureText(const std::string& cause);
VaultServiceStatus ReadVaultServiceStatus(platform::ServiceControl& control, const std::string& socketPath);
const char* ActiveStateName(platform::ServiceActiveState state);

// The health of the store in a "retrieveInfo" answer's "oMdata" ("fIsFailing",
// "sFailure", "dtFailingSince", "nFailedWrites") into `info`.
void ReadStoreFailure(const Value* mdata, VaultInfo* info);

// One mounted volume as the service keeps it.
struct VaultVolumeState {
  std::string volume;  // the service's id of the volume
  std::string mountPath;
  bool opened = false;     // its record store is open
  bool recording = false;  // protected and watched ("fIsActive")
  VaultInfo info;          // the counts and whether the store takes writes
};
struct MountedVolume {
  std::string volume;  // the service's id (CPart::volumeInterfacePath)
  std::string mountPath;
};
// Asks the service at `socketPath` about each of `volumes`; those it keeps
// no vault for (or that it does not answer about) are left out.
std::vector<VaultVolumeState> ReadVaultVolumeStates(const std::string& socketPath,
                                                    const std::vector<MountedVolume>& volumes);

// True where systemd manages this machine (/run/systemd/system exists).
bool SystemdRuns();
// The systemd control where systemd runs and vaultd's unit is installed,
// else the detached one.
std::unique_ptr<platform::ServiceControl> MakeVaultServiceControl();

}  // namespace qx
