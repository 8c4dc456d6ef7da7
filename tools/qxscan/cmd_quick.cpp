// qxscan quick IMAGE [--offset BYTES] [--sector-size N] [--all] [--save FILE]
// qxscan quick --disk IMAGE --part N [...]
//
// --part N picks the Nth partition that discovery finds on the disk image
// (the numbering of `qxscan disks`) in place of an offset.
//
// Walks the file system at BYTES in IMAGE (a disk, a partition or an image
// file, opened read-only) the way the quick scan does, and prints one row per
// found file. Without --all the partition counts as mounted and only deleted
// files are listed; with it existing files are listed too. --save writes the
// scan to FILE through SaveSession (nothing when it found no files), with
// the partition selected as in the window, so that the disk sample is the
// one the window's save takes.
#include <cstdio>

#include "scancontrol/recovery/destination_check.h"
#include "scancontrol/session/save_session.h"
#include "tools/qxscan/command.h"
#include "tools/qxscan/found_file_rows.h"
#include "tools/qxscan/quick_scan_session.h"

namespace qxscan {
namespace {

constexpr char kUsage[] =
    "(IMAGE | --disk IMAGE) [--offset BYTES | --part N] [--sector-size N] [--all] [--save FILE] [--verbose]";

int RunQuick(const std::vector<std::string>& args) {
  ScanSource source;
  bool all = false;
  std::string savePath;
  for (size_t i = 0; i < args.size(); ++i) {
    const int taken = TakeSourceOption(args, i, source);
    if (taken < 0) return 2;
    if (taken > 0) continue;
    if (args[i] == "--all") {
      all = true;
    } else if (args[i] == "--save") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return Fail("--save needs a file name");
      savePath = args[++i];
    } else {
      return Fail("unknown option " + args[i]);
    }
  }
  if (source.image.empty()) return FailUsage("quick");
  std::unique_ptr<QuickScanSession> session = QuickScanSession::Open(source);
  if (!session) return 2;
  // Refused before the scan: a saved scan must never land on the storage
  // being read, nor replace the image itself.
  if (!savePath.empty()) {
    const std::string problem = qx::OutputFileProblem(qx::SourceStorage(session->FileSystem()), savePath);
    if (!problem.empty()) return Fail("cannot save " + savePath + ": " + problem);
  }
  session->Run(all);

  qx::CScannerRezult& scan = session->Result();
  PrintFoundFileHeader(stdout);
  for (const auto& file : scan.files) std::printf("%s\n", FoundFileRow(*file).c_str());
  if (std::fflush(stdout) != 0) return Fail("cannot write the listing");
  // Saved as the program saves a scan: the folders on the way are made, and
  // a failed save leaves an earlier file at the path whole.
  // The partition selected as in the window: the save samples its disk as
  // the window's does (the scanned range and the found files' first bytes).
  if (!savePath.empty() && !session->SelectAsTheWindow())
    std::fprintf(stderr, "qxscan quick: %s is not listed as a disk: the saved scan holds no sample of it\n",
                 source.image.c_str());
  if (!savePath.empty() && !qx::SaveSession(session->Frame(), savePath))
    return Fail("cannot save " + savePath + " (see the line above)");
  return 0;
}

const CommandRegistration registration({"quick", kUsage,
                                        "quick scan of the file system at an offset of an image or device",
                                        false, RunQuick});

}  // namespace
}  // namespace qxscan
