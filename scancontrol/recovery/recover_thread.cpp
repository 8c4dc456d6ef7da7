#include "scancontrol/recovery/recover_thread.h"

#include <algorithm>

#include "common/error/log_sink.h"
#include "common/thread/end_progress.h"
#include "platform/text/text_codec.h"
#include "scancontrol/recovery/recovery_callbacks.h"
#include "scancontrol/recovery/recovery_destination.h"
#include "session/main_frame_state.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/fsscan/content_verification.h"
#include "storage/fsscan/recovery_texts.h"
#include "storage/model/abstract_file.h"
#include "storage/model/scanner_rezult.h"
#include "storage/text/format_string.h"

namespace qx {
namespace {

void SendStatus(UPWorkerContext& context, const CScannerRezult& result) {
  context.SetText(RecoveryStatusText(result));
  context.SetProgress(0);
}

bool CancelRequested(const UPWorkerContext& context) {
  return (context.frame && context.frame->recoveryCancelRequested.load()) || context.IsTerminating();
}

// Whether the file's copy is whole and its only word is that it could not be
// compared: the log says that once for the run (every carved file of a scan
// saved without checks would repeat it).
bool OnlyUnverifiedCarved(const CAbstractFile& file) {
  return IsUncheckedCarvedFile(file) && file.errorText == RecoveryErrorText(kCarvedUnverifiedText);
}

// The same for a file without a check of its own recovered from a disk that
// changed since the scan was saved: every such file of the run would repeat
// it.
bool OnlyUnverifiedOnChangedDisk(const CAbstractFile& file) {
  return file.errorText == RecoveryErrorText(kChangedDiskUnverifiedText);
}

// Counts the file's error and adds its line to the report and the log.
void ReportError(CScannerRezult& result, const CAbstractFile& file, const std::u16string& where) {
  ++result.errorCount;
  result.errorReport += file.errorText + u" (" + where + u")\r\n";
  if (OnlyUnverifiedCarved(file) || OnlyUnverifiedOnChangedDisk(file)) return;
  writeProgramRecord__log(stderr, "%s (%s)", Utf16ToUtf8(file.errorText).c_str(), Utf16ToUtf8(where).c_str());
}

// The counters and the report for a copy that waited for its name.
void CountOutcome(CScannerRezult& result, CAbstractFile& file, bool named) {
  // The program's end waits for the last batch: each outcome is progress.
  NoteEndProgress();
  file.recovered = named ? 1 : 0;
  if (named) {
    file.checked = 0;
  } else {
    // Counted when its copy ended; its bytes never reached the disk.
    --result.filesRecovered;
    result.bytesRecovered -= std::min<uint64_t>(result.bytesRecovered.load(), file.size);
  }
  if (!file.errorText.empty())
    ReportError(result, file, file.recoveredPath.empty() ? file.GetPath() : file.recoveredPath);
}

// The one account of a destination that failed as a whole, with what came
// of the files.
std::u16string DestinationFailureText(const std::u16string& failure, uint64_t recovered, uint64_t failed,
                                      uint64_t notTried) {
  return FormatString(u"%s. Files recovered: %llu, failed: %llu, not tried: %llu.", failure, recovered,
                      failed, notTried);
}

}  // namespace

bool RecoverThread(UPWorkerContext* context) {
  auto* request = static_cast<RecoveryRequest*>(context ? context->parameter : nullptr);
  if (!request || !request->result || !request->fileSystem) return false;
  CScannerRezult& result = *request->result;
  CAbstractFileSystem& fs = *request->fileSystem;
  MainFrameState* frame = context->frame;

  result.filesRecovered = 0;
  result.filesToRecover = 0;
  for (const CAbstractFile* file : request->files)
    if (file && file->checked) ++result.filesToRecover;
  result.errorCount = 0;
  result.bytesRecovered = 0;
  result.bytesToRecover = 0;
  result.errorReport.clear();
  result.destinationProblem.clear();

  ScopedProgressContext current(context);
  context->EnableCancel();
  SendStatus(*context, result);
  fs.cancelRequested = 0;
  for (CAbstractFile* file : request->files) {
    if (!file || !file->checked) continue;
    result.bytesToRecover += file->size;
    file->recovered = 0;
    file->errorText.clear();
    file->recoveredPath.clear();
  }
  SendStatus(*context, result);

  if (frame)
    if (UiBridge* bridge = frame->Bridge()) bridge->Send(UiBeginRecovery(result.bytesToRecover.load()));

  // Checked and opened once: nothing is written, not even a folder, on the
  // device the files come from. A copy counts as recovered while it waits
  // for its name (the progress shows it); one that then fails is taken
  // back.
  RecoveryDestination destination(fs, request->destination, [&result](CAbstractFile& file, bool named) {
    CountOutcome(result, file, named);
  });
  uint64_t notTried = 0;
  for (CAbstractFile* file : request->files) {
    if (!file) continue;
    if (CancelRequested(*context)) {
      if (file->checked) {
        file->errorText = CanceledByUserText();
        ReportError(result, *file, file->GetPath());
      }
      continue;
    }
    if (!file->checked) continue;
    if (!destination.Failure().empty()) {
      // Told once below, not once per file.
      file->errorText = RecoveryErrorText(u"not tried: " + destination.Failure());
      ++notTried;
      continue;
    }
    if (destination.Recover(*file, &result)) {
      ++result.filesRecovered;
      // May wait for the previous batch's sync, which the kernel runs.
      EndWaitOutOfSight sync;
      destination.FlushWhenFull();
      continue;
    }
    file->recovered = 0;
    if (!file->errorText.empty())
      ReportError(result, *file, file->recoveredPath.empty() ? file->GetPath() : file->recoveredPath);
  }
  std::u16string unsynced;
  {
    // The last batch's sync, its names and the folders' syncs: a program
    // ending on a signal waits for them (the copies are whole), bounded
    // only by its watchdog's overall limit.
    EndWaitOutOfSight sync;
    unsynced = destination.Finish();
  }
  uint64_t unverified = 0, unverifiedOnChangedDisk = 0;
  for (const CAbstractFile* file : request->files) {
    if (file && file->recovered && OnlyUnverifiedCarved(*file)) ++unverified;
    if (file && file->recovered && OnlyUnverifiedOnChangedDisk(*file)) ++unverifiedOnChangedDisk;
  }
  if (unverifiedOnChangedDisk > 0)
    writeProgramRecord__log(stderr,
                            "%llu file(s) recovered unverified: %s, and the scan holds no check of their bytes",
                            static_cast<unsigned long long>(unverifiedOnChangedDisk),
                            result.diskChangedSinceScan.c_str());
  if (unverified > 0)
    writeProgramRecord__log(
        stderr,
        "%llu carved file(s) recovered unverified: the scan holds no check of their bytes (saved by an "
        "earlier version, or its checks removed), so they could not be compared with those it found",
        static_cast<unsigned long long>(unverified));
  if (!destination.Failure().empty()) {
    uint64_t failed = 0;
    for (const CAbstractFile* file : request->files)
      if (file && file->checked && !file->recovered) ++failed;
    result.destinationProblem = DestinationFailureText(destination.Failure(), result.filesRecovered.load(),
                                                       failed - notTried, notTried);
  } else if (!unsynced.empty()) {
    result.destinationProblem = unsynced;
  }
  if (!result.destinationProblem.empty()) {
    ++result.errorCount;
    result.errorReport = result.destinationProblem + u"\r\n" + result.errorReport;
    writeProgramRecord__log(stderr, "%s", Utf16ToUtf8(result.destinationProblem).c_str());
  }
  SendStatus(*context, result);

  result.recovering = 0;
  if (frame)
    if (UiBridge* bridge = frame->Bridge()) bridge->Post(UiNotifyRecoveryFinished());
  return false;
}

}  // namespace qx
