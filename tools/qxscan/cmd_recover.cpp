// qxscan recover IMAGE [--offset B | --disk IMAGE --part N] [--sector-size N]
//                --out DIR [--deleted-only] [--path GLOB]
//
// Runs the quick scan (existing files included, as on an unmounted
// partition, unless --deleted-only) and recovers the files whose results
// path ("\DOCS\a.txt", as every command prints it; GLOB may write '/' for
// '\') matches GLOB (fnmatch, '*' crosses folders) into DIR, which is made when missing and refused when it
// lies on the device being read.
//
// Rows: path, size, result (recovered, partial: copied with unreadable or
// missing parts, failed), target, error text. A file is recovered only once
// its bytes are on the destination's disk; one the destination reports an
// error for while it is written or finished is failed with the reason. Exit
// 0 when every file was recovered whole, 1 when some were not, 2 for usage
// errors and a refused destination. A file-size limit (ulimit -f) fails the
// file being written instead of killing the program; the first interrupt
// (Ctrl-C), SIGTERM or SIGHUP cancels: the copies already whole are still
// synced and named, and every row is printed (one that comes while the
// rows are printed lets them be printed to the end), for as long as that
// end makes progress (no step for 3 s or 85 s in all end the program with
// a line on stderr saying what is left and how many rows were printed; see
// cancelling_signals.h). Rows are never cut. Exit 128 + the signal's
// number (143 for SIGTERM) after a signal.
#include <fnmatch.h>

#include <cstdio>

#include "platform/text/text_codec.h"
#include "scancontrol/recovery/destination_check.h"
#include "storage/model/abstract_file.h"
#include "tools/qxscan/command.h"
#include "tools/qxscan/quick_scan_session.h"
#include "tools/qxscan/recover_rows.h"

namespace qxscan {
namespace {

constexpr char kUsage[] =
    "(IMAGE | --disk IMAGE) [--offset BYTES | --part N] [--sector-size N] --out DIR [--deleted-only] "
    "[--path GLOB] [--verbose]";

// A --path glob in the results paths' own form: '/' may stand for '\'.
std::string ResultsGlob(const std::string& glob) {
  std::string text = glob;
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

int RunRecover(const std::vector<std::string>& args) {
  ScanSource source;
  std::string out, glob;
  bool deletedOnly = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const int taken = TakeSourceOption(args, i, source);
    if (taken < 0) return 2;
    if (taken > 0) continue;
    if (args[i] == "--deleted-only") {
      deletedOnly = true;
    } else if (args[i] == "--out" || args[i] == "--path") {
      if (i + 1 >= args.size()) return Fail(args[i] + " needs a value");
      (args[i] == "--out" ? out : glob) = args[i + 1];
      ++i;
    } else {
      return Fail("unknown option " + args[i]);
    }
  }
  if (source.image.empty() || out.empty()) return FailUsage("recover");

  std::unique_ptr<QuickScanSession> session = QuickScanSession::Open(source);
  if (!session) return 2;
  const std::string problem = qx::MakeDestinationFolder(qx::SourceStorage(session->FileSystem()), out);
  if (!problem.empty()) return Fail(problem);
  session->Run(/*all=*/!deletedOnly);

  std::vector<qx::CAbstractFile*> chosen;
  for (const auto& file : session->Result().files) {
    if (deletedOnly && !file->deleted) continue;
    // FNM_NOESCAPE: the backslash separates folders here, it escapes nothing.
    if (!glob.empty() &&
        fnmatch(ResultsGlob(glob).c_str(), RowText(file->GetPath()).c_str(), FNM_NOESCAPE) != 0)
      continue;
    chosen.push_back(file.get());
  }
  return RecoverAndPrintRows(session->Frame(), session->Result(), session->FileSystem(), chosen, out);
}

const CommandRegistration registration({"recover", kUsage,
                                        "quick scan an image and recover its files below DIR", false,
                                        RunRecover});

}  // namespace
}  // namespace qxscan
