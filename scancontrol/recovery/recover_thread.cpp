#include "scancontrol/recovery/recover_thread.h"

#include "common/error/log_sink.h"
#include "platform/text/text_codec.h"
#include "scancontrol/recovery/recovery_callbacks.h"
#include "scancontrol/recovery/recovery_destination.h"
#include "session/main_frame_state.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/fsscan/recovery_texts.h"
#include "storage/model/abstract_file.h"
#include "storage/model/scanner_rezult.h"

namespace qx {
namespace {

void SendStatus(UPWorkerContext& context, const CScannerRezult& result) {
  context.SetText(RecoveryStatusText(result));
  context.SetProgress(0);
}

bool CancelRequested(const UPWorkerContext& context) {
  return (context.frame && context.frame->recoveryCancelRequested.load()) || context.IsTerminating();
}

// Counts the file's error and adds its line to the report and the log.
void ReportError(CScannerRezult& result, const CAbstractFile& file, const std::u16string& where) {
  ++result.errorCount;
  result.errorReport += file.errorText + u" (" + where + u")\r\n";
  writeProgramRecord__log(stderr, "%s (%s)", Utf16ToUtf8(file.errorText).c_str(), Utf16ToUtf8(where).c_str());
}

void RecoverOne(RecoveryDestination& destination, CScannerRezult& result, CAbstractFile& file) {
  const bool ok = destination.Recover(file, &result);
  file.recovered = ok ? 1 : 0;
  if (ok) {
    file.checked = 0;
    ++result.filesRecovered;
  }
  if (!file.errorText.empty())
    ReportError(result, file, file.recoveredPath.empty() ? file.GetPath() : file.recoveredPath);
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
  // device the files come from.
  RecoveryDestination destination(fs, request->destination);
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
    RecoverOne(destination, result, *file);
  }

  result.recovering = 0;
  if (frame)
    if (UiBridge* bridge = frame->Bridge()) bridge->Post(UiNotifyRecoveryFinished());
  return false;
}

}  // namespace qx
