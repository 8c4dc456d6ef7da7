/*
 * Drives vaultd's unit through a ServiceControl and, separately, asks the service itself questions
 * over its socket. Starting and stopping read the unit's state, act unless it is already as
 * wanted, and then share one polling wait. The status and volume readers open a VaultClient and
 * turn its answers into plain structs; when the status request fails, a bare connect to the socket
 * helps tell the reasons apart. The text functions turn such a result or cause into a message for
 * the user. Nothing is remembered between calls, so each one sees the service as it is at that
 * moment.
 */
#include "protection/vault_service_control.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/mps/socket_access.h"
#include "common/mps/unique_fd.h"
#include "protection/detached_service_control.h"
#include "protection/vault_client.h"

namespace qx {
namespace {

using platform::ServiceActiveState;
constexpr std::chrono::milliseconds kPollInterval{300};
constexpr std::chrono::milliseconds kWaitLimit{15000};

// Returns false in every case, so a caller can report a failed control call and leave in one
// statement.
bool Fail(ErrorState* state, const platform::IoStatus& status) {
  setText__cause(state, kErrorUnspecified, status.message());
  return false;
}

// A failed unit counts as stopped, but a deactivating one does not, so a stop goes on waiting
// until that transition ends.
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
    // The state is read before the time, so a unit that gets there during the last sleep still
    // counts as success. With a clock moved only by the sleeps, the check at 15000 ms passes,
    // being not above the limit, and the one at 15300 ms gives up.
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
  // Enabling came first, so a service that already runs is still set to start at boot. Only a
  // state read as active skips the start; an unreadable or activating one goes on to Start and the
  // wait.
  ServiceActiveState current = ServiceActiveState::kInactive;
  if (control.ActiveState(kVaultdUnitName, &current).ok() && current == ServiceActiveState::kActive)
    return true;
  if (platform::IoStatus started = control.Start(kVaultdUnitName); !started.ok()) return Fail(state, started);
  return WaitFor(
      control, [](ServiceActiveState s) { return s == ServiceActiveState::kActive; }, "start", state);
}

bool stopVaultService(platform::ServiceControl& control, ErrorState* state) {
  ServiceActiveState current = ServiceActiveState::kInactive;
  // An unreadable state does not count as stopped, so Stop is still requested. Nothing here
  // disables the unit: its start at boot stays as it was.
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
  // Catches a value without a case above. The switch has no default, so compilers can warn when a
  // new enumerator lacks a name.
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
  // Reported as false also when the setting cannot be read.
  status.enabledAtBoot = control.IsEnabled(kVaultdUnitName, &enabled).ok() && enabled;
  VaultClient::Options options;
  options.socketPath = socketPath;
  ErrorState error;
  std::unique_ptr<VaultClient> client = VaultClient::create(options, &error);
  OwnedDict global;
  if (client && client->retrieveGlobal__conf_api(&global, &error)) {
    status.socketAnswers = true;
    status.reach = ServiceReach::kAnswers;
    bool active = false;
    // An answer without a readable "isActive" gives false here; globalActive stays empty only when
    // the request itself failed.
    status.globalActive = retrieveBool__value(global.dict, "isActive", &active) && active;
  } else {
    // The error comes from creating the client or from the request, whichever failed, and the
    // classifier looks at its text first.
    status.reach = ClassifyServiceFailure(socketPath, error);
  }
  return status;
}

void ReadStoreFailure(const Value* mdata, VaultInfo* info) {
  bool failing = false;
  info->recordingFails = retrieveBool__value(mdata, "fIsFailing", &failing) && failing;
  // The details are reset before the early return, so an info reused after an earlier failure does
  // not keep the old text, time or count.
  info->recordingFailure.clear();
  info->failingSince = 0;
  info->failedWrites = 0;
  if (!info->recordingFails) return;
  std::string_view failure;
  if (retrieveString__value(mdata, "sFailure", &failure)) info->recordingFailure = std::string(failure);
  int64_t since = 0;
  if (retrieveInt64__value(mdata, "dtFailingSince", &since)) info->failingSince = since;
  int32_t writes = 0;
  // Only a positive count is converted: -1 cast to uint32_t would show as 4294967295 failed
  // writes.
  if (retrieveInt__value(mdata, "nFailedWrites", &writes) && writes > 0)
    info->failedWrites = static_cast<uint32_t>(writes);
}

std::vector<VaultVolumeState> ReadVaultVolumeStates(const std::string& socketPath,
                                                    const std::vector<MountedVolume>& volumes) {
  std::vector<VaultVolumeState> states;
  VaultClient::Options options;
  options.socketPath = socketPath;
  ErrorState error;
  std::unique_ptr<VaultClient> client = VaultClient::create(options, &error);
  // One client serves all the volumes. Without it the list is empty, so an empty list alone does
  // not prove that no volume has a vault.
  if (!client) return states;
  for (const MountedVolume& volume : volumes) {
    // The answer and the error are new for each volume, so a failure on one is not carried into
    // the next.
    OwnedDict answer;
    ErrorState state;
    Value* mdata = nullptr;
    // A volume the service keeps no vault for is answered with a failure.
    if (!client->retrieveInfoW__vault_api(volume.volume, &answer, &state) ||
        !retrieveDict__value(answer.dict, "oMdata", &mdata))
      continue;
    VaultVolumeState row;
    row.volume = volume.volume;
    row.mountPath = volume.mountPath;
    retrieveBool__value(mdata, "fIsOpened", &row.opened);
    retrieveBool__value(mdata, "fIsActive", &row.recording);
    int32_t count = 0;
    if (retrieveInt__value(mdata, "nLiveFilesCount", &count) && count > 0)
      row.info.liveFiles = static_cast<uint32_t>(count);
    if (retrieveInt__value(mdata, "nDeadFilesCount", &count) && count > 0)
      row.info.deletedFiles = static_cast<uint32_t>(count);
    ReadStoreFailure(mdata, &row.info);
    states.push_back(std::move(row));
  }
  return states;
}

ServiceReach ClassifyServiceFailure(const std::string& socketPath, const ErrorState& failure) {
  // Must come before the probe: a service that refuses this user can still accept a connection,
  // and the probe would then report kNoAnswer.
  if (failure.text().find(kPeerRefusedText) != std::string::npos) return ServiceReach::kNotPermitted;
  // Connect once more, only to learn why: the cause's text is for people.
  UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe) return ServiceReach::kNoAnswer;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path that does not fit together with its terminator cannot be the address of a listening
  // socket. The test also bounds the copy below: with Linux's 108-byte sun_path, a path of 107
  // characters copies exactly 108 bytes.
  if (socketPath.size() >= sizeof address.sun_path) return ServiceReach::kNotRunning;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
    return ServiceReach::kNoAnswer;
  // errno is still connect's here, since the probe is closed only on return. ECONNREFUSED means
  // that the socket file exists but nobody listens on it, so it belongs with the missing paths.
  switch (errno) {
    case EACCES:
    case EPERM:
      return ServiceReach::kNotPermitted;
    case ENOENT:
    case ECONNREFUSED:
    case ENOTDIR:
      return ServiceReach::kNotRunning;
    default:
      return ServiceReach::kNoAnswer;
  }
}

std::string ServiceReachText(ServiceReach reach, const std::string& socketPath) {
  switch (reach) {
    case ServiceReach::kAnswers:
      return "the protection service answers at " + socketPath;
    case ServiceReach::kNotRunning:
      return "the protection service is not running (nothing listens at " + socketPath + ")";
    case ServiceReach::kNotPermitted:
      return "not permitted to use the protection service at " + socketPath +
             ": it serves root and members of group \"disk\" only; add this user to group \"disk\" "
             "(usermod -aG disk USER, then log in again) or run as root";
    case ServiceReach::kNoAnswer:
      // Leaves the switch for the shared sentence at the end, which also serves a value without a
      // case.
      break;
  }
  return "the protection service at " + socketPath + " did not answer";
}

std::string ServiceStartFailureText(const std::string& cause) {
  std::string text = cause;
  if (!text.empty() && text.back() != '.') text += '.';
  // Tested before the user id, since root rights do not help when the program is absent. The match
  // is on the cause's wording, so rewording that message would lose this advice.
  if (cause.find("vaultd was found neither") != std::string::npos)
    return text +
           " Install vaultd with Quarnex (the package that installed QX, or \"cmake --install\" of a build), "
           "or put it in one of those places, then try again.";
  if (::geteuid() != 0)
    return text +
           " Starting the service needs the administrator: run \"vaultd --install\" as root once (it then "
           "starts with the system), or start Quarnex as root.";
  return text +
         " Start it by hand as root with \"vaultd --console\" to see why it does not run; Quarnex's log has "
         "the details.";
}

bool SystemdRuns() {
  // This directory exists only where systemd is the running init system; having systemd merely
  // installed is not enough. lstat does not follow links, so a link at this path does not count.
  struct stat info {};
  return ::lstat("/run/systemd/system", &info) == 0 && S_ISDIR(info.st_mode);
}

std::unique_ptr<platform::ServiceControl> MakeVaultServiceControl() {
  if (SystemdRuns()) {
    // Installed as a service ("vaultd --install" writes its unit), systemd
    // runs it. Without the unit (a build tree, a copy not installed) systemd
    // knows no vaultd, and it is started on its own, as where no service
    // manager runs.
    std::unique_ptr<platform::ServiceControl> systemd = platform::MakeSystemdServiceControl();
    if (systemd->UnitFileExists(kVaultdUnitName)) return systemd;
  }
  return MakeDetachedServiceControl(DetachedServiceOptions{});
}

}  // namespace qx
