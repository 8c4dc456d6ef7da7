#include "tools/qxscan/recover_rows.h"

#include <cstdio>

#include "common/thread/end_progress.h"
#include "platform/text/text_codec.h"
#include "scancontrol/recovery/recover_thread.h"
#include "storage/fsscan/content_verification.h"
#include "storage/model/abstract_file.h"
#include "tools/qxscan/cancelling_signals.h"

namespace qxscan {
std::string RowText(const std::u16string& text) {
  std::string row = qx::Utf16ToUtf8(text);
  for (char& c : row)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return row;
}

bool RecoverFiles(qx::MainFrameState& frame, qx::CScannerRezult& result, qx::CAbstractFileSystem& fileSystem,
                  const std::vector<qx::CAbstractFile*>& files, const std::string& destination) {
  qx::RecoveryRequest request;
  request.result = &result;
  request.fileSystem = &fileSystem;
  request.destination = destination;
  for (qx::CAbstractFile* file : files) {
    file->checked = 1;
    request.files.push_back(file);
  }

  // The copy reports nothing to a window here.
  qx::UiBridge* bridge = frame.Bridge();
  frame.SetBridge(nullptr);
  {
    CancellingSignals cancel(frame,
                             "the file being copied and the copies that waited for their batch's sync "
                             "are left under hidden pending names below " +
                                 destination + " (the next recovery into it removes them); no rows");
    qx::UPWorkerContext context;
    context.parameter = &request;
    context.frame = &frame;
    result.recovering = 1;
    qx::RecoverThread(&context);
  }
  frame.SetBridge(bridge);
  std::fprintf(stderr, "qxscan recover: %llu of %llu files, %llu of %llu bytes, %llu error(s)\n",
               static_cast<unsigned long long>(result.filesRecovered.load()),
               static_cast<unsigned long long>(result.filesToRecover.load()),
               static_cast<unsigned long long>(result.bytesRecovered.load()),
               static_cast<unsigned long long>(result.bytesToRecover.load()),
               static_cast<unsigned long long>(result.errorCount.load()));
  if (!result.destinationProblem.empty())
    std::fprintf(stderr, "qxscan recover: %s\n", RowText(result.destinationProblem).c_str());
  bool whole = result.destinationProblem.empty();
  for (const qx::CAbstractFile* file : files) whole = whole && file->recovered && file->errorText.empty();
  return whole;
}

bool RecoverAndPrintRows(qx::MainFrameState& frame, qx::CScannerRezult& result,
                         qx::CAbstractFileSystem& fileSystem, const std::vector<qx::CAbstractFile*>& files,
                         const std::string& destination) {
  const bool whole = RecoverFiles(frame, result, fileSystem, files, destination);
  std::printf("%s\n", kRecoveryRowHeader);
  for (const qx::CAbstractFile* file : files) {
    // After a signal the rows are the end's last step: each one is progress.
    qx::NoteEndProgress();
    const char* outcome = !file->recovered ? "failed" : file->errorText.empty() ? "recovered" : "partial";
    // A whole copy's note: what its content was compared with, when it was.
    const std::u16string note = qx::RecoveredFileNote(*file);
    std::printf("%s\t%llu\t%s\t%s\t%s\n", RowText(file->GetPath()).c_str(),
                static_cast<unsigned long long>(file->size), outcome, RowText(file->recoveredPath).c_str(),
                RowText(note).c_str());
  }
  return whole;
}

}  // namespace qxscan
