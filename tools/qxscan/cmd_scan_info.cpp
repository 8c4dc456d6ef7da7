// qxscan scan-info FILE: loads a saved scan and prints its header fields and
// one row per found file (see scan_rows.h). A damaged file is refused with one
// line on stderr and a non-zero exit.
#include <cstdio>

#include "storage/model/saved_scan.h"
#include "tools/qxscan/command.h"
#include "tools/qxscan/scan_rows.h"

namespace qxscan {
namespace {

int RunScanInfo(const std::vector<std::string>& args) {
  if (args.size() != 1) return FailUsage("scan-info");
  qx::SavedScanLoad load = qx::LoadSavedScan(args[0]);
  if (!load.result) return Fail(args[0] + ": " + load.error);
  PrintScanRows(stdout, *load.result, load.schema);
  return std::fflush(stdout) == 0 ? 0 : Fail("cannot write the output");
}

const CommandRegistration registration({"scan-info", "FILE", "print a saved scan's fields and found files",
                                        false, RunScanInfo});

}  // namespace
}  // namespace qxscan
