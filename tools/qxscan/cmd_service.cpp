// qxscan service status|start|stop
//
// The protection service vaultd: status prints one row (the init system's
// state, whether it starts at boot, whether its socket answers, the
// service's global switch "isActive"); start turns protection on as the
// program does (start at boot, start, wait, switch on), stop turns it off
// (stop, wait, no start at boot). Without systemd, vaultd runs detached in
// console mode. A user the service does not serve (outside group "disk")
// sees "denied" in the socket column, the reason and its remedy on stderr,
// and a non-zero exit. The work is protection/'s; this file parses and prints.
#include <cstdio>

#include "common/mps/socket_access.h"
#include "protection/service.h"
#include "protection/vault_service_control.h"
#include "tools/qxscan/command.h"

namespace qxscan {
namespace {

constexpr char kUsage[] = "status|start|stop";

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
  return 0;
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
