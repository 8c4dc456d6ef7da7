// qxscan service status|start|stop
//
// The protection service vaultd: status prints one row (the init system's
// state, whether it starts at boot, whether its socket answers, the
// service's global switch "isActive"); start turns protection on as the
// program does (start at boot, start, wait, switch on), stop turns it off
// (stop, wait, no start at boot). Without systemd, vaultd runs detached in
// console mode. A user the service does not serve (outside group "disk")
// sees "denied" in the socket column, the reason and its remedy on stderr,
// and a non-zero exit. When the socket answers, a second table follows with
// one row per mounted volume the service keeps records of:
//
//   volume mount recording deleted failing_since failed_writes failure
//
// recording is "yes" (protected and watched), "no", or "fails" when its
// record store does not take writes (deletions are not being recorded);
// failing_since is the UTC time the failure began. Any "fails" row is said
// on stderr and the exit is non-zero. The work is protection/'s; this file
// parses and prints.
#include <cstdio>
#include <ctime>

#include "common/mps/socket_access.h"
#include "platform/block_devices.h"
#include "protection/service.h"
#include "protection/vault_service_control.h"
#include "storage/disks/drive_route.h"
#include "tools/qxscan/command.h"

namespace qxscan {
namespace {

constexpr char kUsage[] = "status|start|stop";

// Tabs and line breaks would split a row.
std::string Cell(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return text.empty() ? "-" : text;
}

std::string UtcTime(int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  char text[32];
  if (gmtime_r(&time, &parts) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
    return std::to_string(seconds);
  return text;
}

// The vaults of the mounted volumes; a store that does not take writes is
// a failure of the service, said and never a clean exit.
int PrintVaults(const std::string& socket) {
  std::unique_ptr<qx::platform::BlockDeviceEnumerator> enumerator =
      qx::platform::MakeSystemBlockDeviceEnumerator();
  qx::CDriveRoute drives({.enumerator = enumerator.get()});
  std::vector<qx::MountedVolume> volumes;
  if (drives.RefreshDisks() && drives.RefreshVolumes())
    for (const auto& disk : drives.allDisks)
      for (const qx::CPart* part : disk->Partitions())
        if (!part->mountPath.empty() && !part->volumeInterfacePath.empty())
          volumes.push_back({part->volumeInterfacePath, part->mountPath});
  const std::vector<qx::VaultVolumeState> vaults = qx::ReadVaultVolumeStates(socket, volumes);
  std::printf("\nvolume\tmount\trecording\tdeleted\tfailing_since\tfailed_writes\tfailure\n");
  int failing = 0;
  for (const qx::VaultVolumeState& vault : vaults) {
    const qx::VaultInfo& info = vault.info;
    std::printf("%s\t%s\t%s\t%u\t%s\t%u\t%s\n", Cell(vault.volume).c_str(), Cell(vault.mountPath).c_str(),
                info.recordingFails ? "fails"
                : vault.recording   ? "yes"
                                    : "no",
                info.deletedFiles, info.recordingFails ? UtcTime(info.failingSince).c_str() : "-",
                info.failedWrites, Cell(info.recordingFailure).c_str());
  }
  if (std::fflush(stdout) != 0) return Fail("cannot write the status");
  for (const qx::VaultVolumeState& vault : vaults) {
    if (!vault.info.recordingFails) continue;
    ++failing;
    std::fprintf(stderr, "qxscan: deletions on %s are not being recorded since %s (%u failed writes): %s\n",
                 vault.mountPath.c_str(), UtcTime(vault.info.failingSince).c_str(), vault.info.failedWrites,
                 vault.info.recordingFailure.c_str());
  }
  return failing == 0 ? 0 : 1;
}

int PrintStatus() {
  std::unique_ptr<qx::platform::ServiceControl> control = qx::MakeVaultServiceControl();
  const std::string socket = qx::vaultdSocketPath();
  const qx::VaultServiceStatus status = qx::ReadVaultServiceStatus(*control, socket);
  const bool refused = status.reach == qx::ServiceReach::kNotPermitted;
  std::printf("state\tenabled\tsocket\tisActive\n");
  std::printf("%s\t%s\t%s\t%s\n", status.state.c_str(), status.enabledAtBoot ? "yes" : "no",
              status.socketAnswers ? "answers"
              : refused            ? "denied"
                                   : "silent",
              !status.globalActive   ? "-"
              : *status.globalActive ? "on"
                                     : "off");
  if (std::fflush(stdout) != 0) return Fail("cannot write the status");
  // The state a refused user sees says nothing of the service: never a
  // clean answer.
  if (refused) return Fail(qx::ServiceReachText(status.reach, socket));
  if (!status.socketAnswers) return 0;
  return PrintVaults(socket);
}

int RunService(const std::vector<std::string>& args) {
  if (args.size() != 1) return FailUsage("service");
  if (args[0] == "status") return PrintStatus();
  if (args[0] == "start") {
    qx::CService service;
    if (!service.activateService()) {
      std::fprintf(stderr, "qxscan: vaultd could not be started (see the log above)\n");
      return 1;
    }
    return PrintStatus();
  }
  if (args[0] == "stop") {
    qx::CService service;
    service.deactivateService();  // failures are logged
    return PrintStatus();
  }
  return FailUsage("service");
}

const CommandRegistration registration({"service", kUsage,
                                        "show, start or stop the protection service vaultd", false,
                                        RunService});

}  // namespace
}  // namespace qxscan
