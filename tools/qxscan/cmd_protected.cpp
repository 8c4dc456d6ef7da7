// qxscan protected MOUNTPOINT [--out DIR]
//
// The protected-data scan of the volume mounted at MOUNTPOINT: the files
// the protection service recorded as deleted there, as `qxscan quick` rows;
// with --out every one is recovered below DIR with the rows and exit codes
// of `qxscan recover` (a destination on the scanned volume's storage is
// refused, exit 2). A list the service did not finish (it fell silent or
// failed) is printed as far as it came, said "incomplete" on stderr, and
// exits 1. The work is scancontrol's ProtectedDataThread.
#include <cstdio>

#include "protection/service.h"
#include "scancontrol/recovery/destination_check.h"
#include "scancontrol/scan/headless_scan.h"
#include "storage/disks/part.h"
#include "tools/qxscan/command.h"
#include "tools/qxscan/heap_for_many_files.h"
#include "tools/qxscan/result_output.h"

namespace qxscan {
namespace {

constexpr char kUsage[] = "MOUNTPOINT [--out DIR]";

int RunProtected(const std::vector<std::string>& args) {
  std::string mountPoint, out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--out") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return Fail(arg + " needs a value");
      out = args[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      return Fail("unknown option " + arg);
    } else if (mountPoint.empty()) {
      mountPoint = arg;
    } else {
      return Fail("only one mount point can be given");
    }
  }
  if (mountPoint.empty()) return FailUsage("protected");
  PrepareHeapForManyFiles();
  qx::CService service;
  qx::HeadlessScan scan(&service);
  const std::string opened = scan.OpenMounted(mountPoint);
  if (!opened.empty()) return Fail(opened);
  qx::CPart& partition = *scan.Partition();
  if (!out.empty()) {
    const std::string problem = qx::MakeDestinationFolder(qx::SourceStorage(partition.fileSystem), out);
    if (!problem.empty()) return Fail(problem);
  }
  scan.RunProtectedData();
  const int listed = ListOrRecoverResult(scan, partition, out);
  const std::string& problem = scan.Environment().protectedDataProblem;
  if (!problem.empty()) {
    // The rows above are what came; a script must not take them for all.
    std::fprintf(stderr, "qxscan: the list of protected files is incomplete: %s\n", problem.c_str());
    return listed == 0 ? 1 : listed;
  }
  return listed;
}

const CommandRegistration registration({"protected", kUsage,
                                        "list (or recover below DIR) the files vaultd recorded as deleted "
                                        "on a mounted volume",
                                        false, RunProtected});

}  // namespace
}  // namespace qxscan
