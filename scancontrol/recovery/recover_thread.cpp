#include "scancontrol/recovery/recover_thread.h"

#include "common/error/log_sink.h"
#include "platform/text/text_codec.h"
#include "scancontrol/recovery/destination_check.h"
#include "scancontrol/recovery/recovery_callbacks.h"
#include "scancontrol/recovery/recovery_target.h"
#include "storage/engine/main_frame_state.h"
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
  MainFrameState* frame = TheMainFrame();
  return (frame && frame->recoveryCancelRequested.load()) || context.IsTerminating();
}

// Counts the file's error and adds its line to the report and the log.
void ReportError(CScannerRezult& result, const CAbstractFile& file, const std::u16string& where) {
  ++result.errorCount;
  result.errorReport += file.errorText + u" (" + where + u")\r\n";
  writeProgramRecord__log(stderr, "%s (%s)", Utf16ToUtf8(file.errorText).c_str(), Utf16ToUtf8(where).c_str());
}

void RecoverOne(CAbstractFileSystem& fs, CScannerRezult& result, CAbstractFile& file,
                const std::string& destination, const std::u16string& destinationProblem) {
  if (!destinationProblem.empty()) {
    file.errorText = destinationProblem;
    ReportError(result, file, file.GetPath());
    return;
  }
  RecoveryTarget target =
      PrepareRecoveryTarget(destination, RecoveryTargetComponents(destination, file.GetPath()));
  if (target.path.empty()) {
    file.errorText = target.error;
    ReportError(result, file, file.GetPath());
    return;
  }
  const bool ok = fs.RecoverFile(&file, target.path, &result, ExistingTarget::kKeep);
  file.recovered = ok ? 1 : 0;
  const std::u16string targetText = Utf8ToUtf16(target.path);
  if (ok) {
    file.checked = 0;
    file.recoveredPath = targetText;
    ++result.filesRecovered;
  }
  if (!file.errorText.empty()) ReportError(result, file, targetText);
}

}  // namespace

bool RecoverThread(UPWorkerContext* context) {
  auto* request = static_cast<RecoveryRequest*>(context ? context->parameter : nullptr);
  if (!request || !request->result || !request->fileSystem) return false;
  CScannerRezult& result = *request->result;
  CAbstractFileSystem& fs = *request->fileSystem;
  MainFrameState* frame = TheMainFrame();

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

  // Checked once: nothing is written, not even a folder, on the device the
  // files come from.
  const std::u16string destinationProblem = RecoveryDestinationProblem(fs, request->destination);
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
    RecoverOne(fs, result, *file, request->destination, destinationProblem);
  }

  result.recovering = 0;
  if (frame)
    if (UiBridge* bridge = frame->Bridge()) bridge->Post(UiNotifyRecoveryFinished());
  return false;
}

}  // namespace qx
