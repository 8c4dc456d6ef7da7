// vaultd: the protection service. One argument chooses what it does (see
// command_line.h); none runs the service as systemd starts it.
#include <cstdio>
#include <string>

#include "common/error/library_flavour.h"
#include "platform/service_control.h"
#include "service/program/command_line.h"
#include "service/program/install.h"
#include "service/program/service_context.h"
#include "service/program/service_modes.h"
#include "service/program/systemd_notify.h"

using namespace qx;
using namespace qx::service;

namespace {

// Help, version, invalid command lines and console mode end with 0 whatever
// happened; a service that could not start, and an installation or removal
// that failed, end with 1 so that systemd and scripts see the failure.
int RunAction(ServiceAction action, ServiceContext& context, ErrorState* state) {
  switch (action) {
    case ServiceAction::kInvalid:
      return 0;
    case ServiceAction::kHelp:
      std::fputs("No help!\n", stderr);
      return 0;
    case ServiceAction::kVersion:
      std::fputs("studio version.\n", stderr);
      return 0;
    case ServiceAction::kInstall: {
      std::string programPath;
      auto control = platform::MakeSystemdServiceControl();
      return OwnProgramPath(&programPath, state) && installService__service(*control, programPath, state) ? 0
                                                                                                          : 1;
    }
    case ServiceAction::kUninstall: {
      auto control = platform::MakeSystemdServiceControl();
      return uninstallService__service(*control, state) ? 0 : 1;
    }
    case ServiceAction::kConsole:
      if (BlockStopSignals(state)) runConsole__service(context, state);
      return 0;
    case ServiceAction::kRunService:
      if (!BlockStopSignals(state)) return 1;
      // Started by hand it only explains itself; under systemd a failed
      // start must show as a failure so that Restart=on-failure applies.
      if (!RunServiceMode(context, state)) return StartedBySystemd() ? 1 : 0;
      return 0;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setLibraryFlavour(LibraryFlavour::Service);
  ServiceContext context;
  context.argc = argc;
  context.argv = argv;
  context.parts = PrepareServiceParts();
  context.globalSwitch = std::make_unique<GlobalSwitch>();

  ErrorState state;
  const ServiceAction action =
      SelectServiceAction(argc > 0 ? argc - 1 : 0, argc > 0 ? argv + 1 : argv, &state);
  const int exitCode = RunAction(action, context, &state);
  if (state.failed()) consoleSink__log()->spellCause(LogLevel::Error, state.cause);
  context.BindLog(consoleSink__log(), false);
  return exitCode;
}
