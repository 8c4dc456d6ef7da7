#include "protection/vault_service_control.h"

#include <sys/stat.h>

#include <cerrno>

#include "protection/detached_service_control.h"
#include "protection/vault_client.h"

namespace qx {
namespace {

using platform::ServiceActiveState;
constexpr std::chrono::milliseconds kPollInterval{300};
constexpr std::chrono::milliseconds kWaitLimit{15000};

bool Fail(ErrorState* state, const platform::IoStatus& status) {
  setText__cause(state, kErrorUnspecified, status.message());
  return false;
}

bool NotRunning(ServiceActiveState state) {
  return state == ServiceActiveState::kInactive || state == ServiceActiveState::kFailed;
}

// Polls until `reached` holds. A state that cannot be read ends the wait
// with success, as the service manager's own wait does: the requests that
// follow then tell whether the service answers.
template <typename Reached>
bool WaitFor(platform::ServiceControl& control, Reached reached, const char* what, ErrorState* state) {
  const auto start = control.Now();
  for (;;) {
    ServiceActiveState current = ServiceActiveState::kInactive;
    if (!control.ActiveState(kVaultdUnitName, &current).ok() || reached(current)) return true;
    if (control.Now() - start > kWaitLimit) {
      setErrno__cause(state, ETIMEDOUT);
      setFormatted__cause(state, kErrorUnspecified, "vaultd did not %s within %lld ms.", what,
                          static_cast<long long>(kWaitLimit.count()));
      return false;
    }
    control.SleepFor(kPollInterval);
  }
}

}  // namespace

bool startVaultService(platform::ServiceControl& control, ErrorState* state) {
  // Without a service manager (ENOTSUP) vaultd still starts, only not at
  // boot: the status says so (enabledAtBoot).
  if (platform::IoStatus enabled = control.Enable(kVaultdUnitName); !enabled.ok() && enabled.error() != ENOTSUP)
    return Fail(state, enabled);
  ServiceActiveState current = ServiceActiveState::kInactive;
  if (control.ActiveState(kVaultdUnitName, &current).ok() && current == ServiceActiveState::kActive)
    return true;
  if (platform::IoStatus started = control.Start(kVaultdUnitName); !started.ok()) return Fail(state, started);
  return WaitFor(
      control, [](ServiceActiveState s) { return s == ServiceActiveState::kActive; }, "start", state);
}

bool stopVaultService(platform::ServiceControl& control, ErrorState* state) {
  ServiceActiveState current = ServiceActiveState::kInactive;
  if (control.ActiveState(kVaultdUnitName, &current).ok() && NotRunning(current)) return true;
  if (platform::IoStatus stopped = control.Stop(kVaultdUnitName); !stopped.ok()) return Fail(state, stopped);
  return WaitFor(control, NotRunning, "stop", state);
}

const char* ActiveStateName(ServiceActiveState state) {
  switch (state) {
    case ServiceActiveState::kActive:
      return "active";
    case ServiceActiveState::kInactive:
      return "inactive";
    case ServiceActiveState::kActivating:
      return "activating";
    case ServiceActiveState::kDeactivating:
      return "deactivating";
    case ServiceActiveState::kFailed:
      return "failed";
    case ServiceActiveState::kReloading:
      return "reloading";
  }
  return "unknown";
}

VaultServiceStatus ReadVaultServiceStatus(platform::ServiceControl& control, const std::string& socketPath) {
  VaultServiceStatus status;
  ServiceActiveState state = ServiceActiveState::kInactive;
  if (platform::IoStatus read = control.ActiveState(kVaultdUnitName, &state); read.ok())
    status.state = ActiveStateName(state);
  else
    status.state = "unknown (" + read.message() + ")";
  bool enabled = false;
  status.enabledAtBoot = control.IsEnabled(kVaultdUnitName, &enabled).ok() && enabled;
  VaultClient::Options options;
  options.socketPath = socketPath;
  ErrorState error;
  std::unique_ptr<VaultClient> client = VaultClient::create(options, &error);
  OwnedDict global;
  if (client && client->retrieveGlobal__conf_api(&global, &error)) {
    status.socketAnswers = true;
    bool active = false;
    status.globalActive = retrieveBool__value(global.dict, "isActive", &active) && active;
  }
  return status;
}

bool SystemdRuns() {
  struct stat info {};
  return ::lstat("/run/systemd/system", &info) == 0 && S_ISDIR(info.st_mode);
}

std::unique_ptr<platform::ServiceControl> MakeVaultServiceControl() {
  if (SystemdRuns()) return platform::MakeSystemdServiceControl();
  return MakeDetachedServiceControl(DetachedServiceOptions{});
}

}  // namespace qx
