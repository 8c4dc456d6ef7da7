// qxscan load FILE.qxwscan [--disk IMAGE] [--out DIR] [--deleted-only] [--path GLOB]
//
// Loads a saved scan as the program's "Load scan" does: finds its disk by
// the saved key among --disk IMAGE, else this machine's disks and the
// images qxscan scanned before, and compares the disk with the scan's
// sample (an image at another path than the scanned one is taken only when
// it holds every sampled place as it was). Refused, exit 2, for a scan of
// another disk or one whose disk is not here.
//
// When the disk holds other bytes at any sampled place since the save, one
// line on stderr says so: "qxscan load: N of M sampled places hold other
// bytes since the scan"; every file recovered from it that has no check of
// its own is then written "unverified" (its row's note says so).
//
// Without --out: the found-file rows of `qxscan quick`. With --out: the
// files (the deleted ones only with --deleted-only; those whose results path
// matches GLOB with --path, as `qxscan recover` takes it) are recovered
// below DIR and the rows and exit codes are those of `qxscan recover`.
#include <fnmatch.h>

#include <cstdio>

#include "scancontrol/recovery/destination_check.h"
#include "scancontrol/scan/headless_scan.h"
#include "storage/disks/part.h"
#include "storage/model/scanner_rezult.h"
#include "tools/qxscan/command.h"
#include "tools/qxscan/found_file_rows.h"
#include "tools/qxscan/heap_for_many_files.h"
#include "tools/qxscan/recover_rows.h"

namespace qxscan {
namespace {

constexpr char kUsage[] = "FILE.qxwscan [--disk IMAGE] [--out DIR] [--deleted-only] [--path GLOB]";

int RunLoad(const std::vector<std::string>& args) {
  std::string saved, disk, out, glob;
  bool deletedOnly = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--disk" || arg == "--out" || arg == "--path") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return Fail(arg + " needs a value");
      std::string& into = arg == "--disk" ? disk : arg == "--out" ? out : glob;
      if (!into.empty()) return Fail(arg + " given twice");
      into = args[++i];
    } else if (arg == "--deleted-only") {
      deletedOnly = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return Fail("unknown option " + arg);
    } else if (saved.empty()) {
      saved = arg;
    } else {
      return Fail("more than one saved scan given");
    }
  }
  if (saved.empty()) return FailUsage("load");
  PrepareHeapForManyFiles();

  qx::HeadlessScan scan;
  const std::string opened = scan.OpenSavedScan(saved, disk, "loaded");
  if (!opened.empty()) return Fail(opened);
  qx::CScannerRezult& result = *scan.Result();
  qx::CPart& partition = *scan.Partition();
  if (!result.diskChangedSinceScan.empty())
    std::fprintf(stderr, "qxscan load: %s\n", result.diskChangedSinceScan.c_str());

  std::vector<qx::CAbstractFile*> chosen;
  for (qx::CAbstractFile* file : result.SnapshotFiles()) {
    if (deletedOnly && !file->deleted) continue;
    // FNM_NOESCAPE: the backslash separates folders here, it escapes nothing.
    if (!glob.empty()) {
      std::string pattern = glob;
      for (char& c : pattern)
        if (c == '/') c = '\\';
      if (fnmatch(pattern.c_str(), RowText(file->GetPath()).c_str(), FNM_NOESCAPE) != 0) continue;
    }
    chosen.push_back(file);
  }
  if (out.empty()) {
    PrintFoundFileHeader(stdout);
    for (const qx::CAbstractFile* file : chosen) std::printf("%s\n", FoundFileRow(*file).c_str());
    return std::fflush(stdout) == 0 ? 0 : Fail("cannot write the listing");
  }
  const std::string problem = qx::MakeDestinationFolder(qx::SourceStorage(partition.fileSystem), out);
  if (!problem.empty()) return Fail(problem);
  return RecoverAndPrintRows(scan.Frame(), result, partition.fileSystem, chosen, out);
}

const CommandRegistration registration({"load", kUsage,
                                        "load a saved scan on its disk (compared with its sample); list or "
                                        "recover its files below DIR",
                                        false, RunLoad});

}  // namespace
}  // namespace qxscan
