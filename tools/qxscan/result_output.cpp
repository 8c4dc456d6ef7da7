/*
 * Takes a snapshot of the session's files and either lists them or hands them to the recovery,
 * depending on whether a destination is given.
 */
#include "tools/qxscan/result_output.h"

#include <cstdio>

#include "storage/model/scanner_rezult.h"
#include "tools/qxscan/command.h"
#include "tools/qxscan/found_file_rows.h"
#include "tools/qxscan/recover_rows.h"

namespace qxscan {

int ListOrRecoverResult(qx::HeadlessScan& scan, qx::CPart& partition, const std::string& destination) {
  qx::CScannerRezult* result = scan.Result();
  std::vector<qx::CAbstractFile*> files;
  if (result) files = result->SnapshotFiles();
  if (destination.empty()) {
    PrintFoundFileHeader(stdout);
    for (const qx::CAbstractFile* file : files) std::printf("%s\n", FoundFileRow(*file).c_str());
    if (std::fflush(stdout) != 0) return Fail("cannot write the listing");
    return 0;
  }
  // The recovery needs a result to work on; without one the heading alone is printed, and the
  // status is 0 once it is flushed.
  if (!result) {
    std::printf("%s\n", kRecoveryRowHeader);
    return std::fflush(stdout) == 0 ? 0 : Fail("cannot write the listing");
  }
  return RecoverAndPrintRows(scan.Frame(), *result, partition.fileSystem, files, destination);
}

}  // namespace qxscan
