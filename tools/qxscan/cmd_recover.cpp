// qxscan recover IMAGE [--offset B | --disk IMAGE --part N] [--sector-size N]
//                --out DIR [--deleted-only] [--path GLOB]
//
// Runs the quick scan (existing files included, as on an unmounted
// partition, unless --deleted-only) and recovers the files whose results
// path ("\DOCS\a.txt", as every command prints it; GLOB may write '/' for
// '\') matches GLOB (fnmatch, '*' crosses folders) into DIR, which is made when missing and refused when it lies on
// the device being read.
//
// Rows: path, size, result (recovered, partial: copied with unreadable or
// missing parts, failed), target, error text. Exit 0 when every file was
// recovered whole, 1 when some were not, 2 for usage errors and a refused
// destination. A file-size limit (ulimit -f) fails the file being written
// instead of killing the program; the first interrupt (Ctrl-C) cancels.
#include <fnmatch.h>

#include <csignal>
#include <cstdio>

#include "platform/text/text_codec.h"
#include "scancontrol/recovery/destination_check.h"
#include "scancontrol/recovery/recover_thread.h"
#include "storage/model/abstract_file.h"
#include "tools/qxscan/command.h"
#include "tools/qxscan/quick_scan_session.h"

namespace qxscan {
namespace {

constexpr char kUsage[] =
    "(IMAGE | --disk IMAGE) [--offset BYTES | --part N] [--sector-size N] --out DIR [--deleted-only] "
    "[--path GLOB] [--verbose]";

std::atomic<qx::MainFrameState*> interruptedFrame{nullptr};

void CancelOnInterrupt(int) {
  if (qx::MainFrameState* frame = interruptedFrame.load()) frame->recoveryCancelRequested = 1;
  std::signal(SIGINT, SIG_DFL);  // a second interrupt ends the program at once
}

// A --path glob in the results paths' own form: '/' may stand for '\'.
std::string ResultsGlob(const std::string& glob) {
  std::string text = glob;
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

std::string RowText(const std::u16string& text) {
  std::string row = qx::Utf16ToUtf8(text);
  for (char& c : row)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return row;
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

  qx::RecoveryRequest request;
  request.result = &session->Result();
  request.fileSystem = &session->FileSystem();
  request.destination = out;
  for (const auto& file : session->Result().files) {
    if (deletedOnly && !file->deleted) continue;
    // FNM_NOESCAPE: the backslash separates folders here, it escapes nothing.
    if (!glob.empty() &&
        fnmatch(ResultsGlob(glob).c_str(), RowText(file->GetPath()).c_str(), FNM_NOESCAPE) != 0)
      continue;
    file->checked = 1;
    request.files.push_back(file.get());
  }

  // The copy reports nothing to a window here; the walk's bridge is done.
  session->Frame().SetBridge(nullptr);
  std::signal(SIGXFSZ, SIG_IGN);
  interruptedFrame = &session->Frame();
  std::signal(SIGINT, CancelOnInterrupt);
  qx::UPWorkerContext context;
  context.parameter = &request;
  session->Result().recovering = 1;
  qx::RecoverThread(&context);
  std::signal(SIGINT, SIG_DFL);
  interruptedFrame = nullptr;

  std::printf("path\tsize\tresult\ttarget\terror\n");
  bool whole = true;
  for (const qx::CAbstractFile* file : request.files) {
    const char* outcome = !file->recovered ? "failed" : file->errorText.empty() ? "recovered" : "partial";
    whole = whole && file->recovered && file->errorText.empty();
    std::printf("%s\t%llu\t%s\t%s\t%s\n", RowText(file->GetPath()).c_str(),
                static_cast<unsigned long long>(file->size), outcome, RowText(file->recoveredPath).c_str(),
                RowText(file->errorText).c_str());
  }
  const qx::CScannerRezult& result = session->Result();
  std::fprintf(stderr, "qxscan recover: %llu of %llu files, %llu of %llu bytes, %llu error(s)\n",
               static_cast<unsigned long long>(result.filesRecovered.load()),
               static_cast<unsigned long long>(result.filesToRecover.load()),
               static_cast<unsigned long long>(result.bytesRecovered.load()),
               static_cast<unsigned long long>(result.bytesToRecover.load()),
               static_cast<unsigned long long>(result.errorCount.load()));
  if (std::fflush(stdout) != 0) return Fail("cannot write the listing");
  return whole ? 0 : 1;
}

const CommandRegistration registration({"recover", kUsage,
                                        "quick scan an image and recover its files below DIR", false,
                                        RunRecover});

}  // namespace
}  // namespace qxscan
