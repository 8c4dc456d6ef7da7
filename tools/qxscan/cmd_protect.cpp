// qxscan protect MOUNTPOINT [--off]
//
// Turns the protection of the volume mounted at MOUNTPOINT on (or off with
// --off) in the running protection service, as the protection screen does,
// and prints what was stored:
//
//   volume   <the service's name of the volume>
//   isActive 1|0
//   folder   <folder>            (one row each)
//   pattern  <pattern> <flags>   (one row each)
//
// Exit 1 when the service does not answer or refuses the volume (it
// protects only volumes it watches). The work is protection/'s.
#include <cstdio>

#include "platform/text/text_codec.h"
#include "protection/protect_volume.h"
#include "scancontrol/scan/headless_scan.h"
#include "storage/disks/part.h"
#include "tools/qxscan/command.h"
#include "tools/qxscan/recover_rows.h"

namespace qxscan {
namespace {

constexpr char kUsage[] = "MOUNTPOINT [--off]";

int RunProtect(const std::vector<std::string>& args) {
  std::string mountPoint;
  bool on = true;
  for (const std::string& arg : args) {
    if (arg == "--off") {
      on = false;
    } else if (!arg.empty() && arg[0] == '-') {
      return Fail("unknown option " + arg);
    } else if (mountPoint.empty()) {
      mountPoint = arg;
    } else {
      return Fail("only one mount point can be given");
    }
  }
  if (mountPoint.empty()) return FailUsage("protect");
  qx::CService service;
  qx::HeadlessScan scan(&service);
  const std::string opened = scan.OpenMounted(mountPoint);
  if (!opened.empty()) return Fail(opened);
  const std::string volume = scan.Partition()->volumeInterfacePath;
  if (volume.empty()) return Fail(mountPoint + ": the volume has no name the service knows");
  qx::VolumeConfArrays stored;
  std::string error;
  if (!qx::ProtectVolume(service, volume, on, &stored, &error)) {
    std::fprintf(stderr, "qxscan: %s\n", error.c_str());
    return 1;
  }
  std::printf("volume\t%s\nisActive\t%d\n", volume.c_str(), stored.isActive);
  for (const qx::CVarObj& folder : stored.folders) std::printf("folder\t%s\n", RowText(folder.text).c_str());
  for (size_t i = 0; i < stored.patterns.size(); ++i)
    std::printf("pattern\t%s\t%llu\n", RowText(stored.patterns[i].text).c_str(),
                static_cast<unsigned long long>(i < stored.flags.size() ? stored.flags[i].value : 0));
  return std::fflush(stdout) == 0 ? 0 : Fail("cannot write the configuration");
}

const CommandRegistration registration({"protect", kUsage,
                                        "turn the protection of a mounted volume on (or off) in vaultd",
                                        false, RunProtect});

}  // namespace
}  // namespace qxscan
