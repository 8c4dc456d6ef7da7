// qxscan all IMAGE [--offset B | --part N] [--out DIR] [--save FILE]
//
// Runs "All recovery methods" on IMAGE: without a partition named, on the
// whole disk (the lost-partition search, every partition's quick scan, the
// deep scan of the joined free space); with --part N or --offset B, on that
// partition (quick scan, then deep scan of its free space). The work is
// scancontrol's AllMethodsThread; this file parses and prints.
//
// Prints one found-file row per file (the rows of `qxscan quick`). With
// --out each file is recovered below DIR at its results path and the rows
// are those of `qxscan recover`, with its exit codes (0 all whole, 1 some
// not, 2 usage errors and a refused destination). --save FILE receives the
// automatic saves; without it nothing is saved.
#include <cstdio>

#include "scancontrol/recovery/destination_check.h"
#include "scancontrol/scan/headless_scan.h"
#include "scancontrol/session/save_session.h"
#include "storage/disks/part.h"
#include "tools/qxscan/command.h"
#include "tools/qxscan/heap_for_many_files.h"
#include "tools/qxscan/result_output.h"

namespace qxscan {
namespace {

constexpr char kUsage[] = "IMAGE [--offset BYTES | --part N] [--out DIR] [--save FILE]";

bool ParseCount(const std::string& text, uint64_t& value) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  value = std::stoull(text);
  return true;
}

int RunAll(const std::vector<std::string>& args) {
  qx::ScanSourceChoice choice;
  std::string out, savePath;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--offset" || arg == "--part" || arg == "--out" || arg == "--save") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return Fail(arg + " needs a value");
      const std::string& value = args[++i];
      uint64_t number = 0;
      if ((arg == "--offset" || arg == "--part") && !ParseCount(value, number))
        return Fail("bad number for " + arg + ": " + value);
      if (arg == "--offset") choice.offset = number;
      if (arg == "--part") choice.part = number;
      if (arg == "--out") out = value;
      if (arg == "--save") savePath = value;
    } else if (!arg.empty() && arg[0] == '-') {
      return Fail("unknown option " + arg);
    } else if (choice.image.empty()) {
      choice.image = arg;
    } else {
      return Fail("only one image can be given");
    }
  }
  if (choice.image.empty()) return FailUsage("all");
  PrepareHeapForManyFiles();

  qx::HeadlessScan scan;
  const std::string opened = scan.Open(choice);
  if (!opened.empty()) return Fail(opened);
  qx::CPart& partition = *scan.Partition();
  const std::vector<qx::platform::StoragePiece> storage = qx::SourceStorage(partition.fileSystem);
  if (!out.empty()) {
    const std::string problem = qx::MakeDestinationFolder(storage, out);
    if (!problem.empty()) return Fail(problem);
  }
  if (!savePath.empty()) {
    const std::string problem = qx::OutputFileProblem(storage, savePath);
    if (!problem.empty()) return Fail("cannot save " + savePath + ": " + problem);
    scan.Environment().autoSave = [savePath](qx::MainFrameState& frame) {
      qx::AutoSaveSession(frame, savePath);
    };
  } else {
    scan.Environment().autoSave = [](qx::MainFrameState&) {};
  }
  // The program's default exclusion list belongs to its profile; the
  // driver excludes nothing.
  scan.Environment().excludeListSetting = [] { return std::optional<std::u16string>(u""); };

  scan.RunAllMethods();
  return ListOrRecoverResult(scan, partition, out);
}

const CommandRegistration registration({"all", kUsage,
                                        "all recovery methods on a disk image or one of its partitions "
                                        "(and recover every file found below DIR)",
                                        false, RunAll});

}  // namespace
}  // namespace qxscan
