/*
 * Both entry points put a CancellingSignals guard around one shared copy routine, which packs the
 * files into a request and calls the recovery worker's function directly. The outcome is then read
 * from the result's counters and from each file's recovered, errorText and recoveredPath. The
 * variant that prints keeps its guard while the rows go out through WholeRows, then settles the
 * exit status by looking at the write first, the signal next and the copy last.
 */
#include "tools/qxscan/recover_rows.h"

#include <cstdio>
#include <cstring>

#include "platform/text/text_codec.h"
#include "scancontrol/recovery/recover_thread.h"
#include "storage/fsscan/content_verification.h"
#include "storage/fsscan/recovery_texts.h"
#include "storage/model/abstract_file.h"
#include "tools/qxscan/cancelling_signals.h"
#include "tools/qxscan/command.h"
#include "tools/qxscan/whole_rows.h"

namespace qxscan {
// Replaces bytes after the conversion: in UTF-8 each byte of a multi-byte character is 0x80 or
// above, so none can be taken for a tab or line break. One blank stands for one byte, so a CR LF
// pair becomes two blanks.
std::string RowText(const std::u16string& text) {
  std::string row = qx::Utf16ToUtf8(text);
  for (char& c : row)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return row;
}

namespace {

// Where a recovery's files under pending names lie, for the record of an
// end cut short.
std::string PendingWhere(const std::string& destination) {
  return "below " + destination + " (the next recovery into it removes them)";
}

// Copies `files` through the recovery worker and tells the outcome on
// stderr; true when every file was recovered whole.
bool CopyFiles(qx::MainFrameState& frame, qx::CScannerRezult& result, qx::CAbstractFileSystem& fileSystem,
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
  qx::UPWorkerContext context;
  context.parameter = &request;
  context.frame = &frame;
  result.recovering = 1;
  qx::RecoverThread(&context);
  // The caller's bridge goes back as soon as the worker function returns, so later use of the
  // frame reaches it again.
  frame.SetBridge(bridge);
  std::fprintf(stderr, "qxscan recover: %llu of %llu files, %llu of %llu bytes, %llu error(s)\n",
               static_cast<unsigned long long>(result.filesRecovered.load()),
               static_cast<unsigned long long>(result.filesToRecover.load()),
               static_cast<unsigned long long>(result.bytesRecovered.load()),
               static_cast<unsigned long long>(result.bytesToRecover.load()),
               static_cast<unsigned long long>(result.errorCount.load()));
  if (!result.destinationProblem.empty())
    std::fprintf(stderr, "qxscan recover: %s\n", RowText(result.destinationProblem).c_str());
  // A problem with the destination is enough to make the copy not whole, and so is one file that
  // was not recovered or carries an error text. With no files and no destination problem the
  // answer is true.
  bool whole = result.destinationProblem.empty();
  for (const qx::CAbstractFile* file : files) whole = whole && file->recovered && file->errorText.empty();
  return whole;
}

std::string RecoveryRow(const qx::CAbstractFile& file) {
  // The recovered flag is asked first: a file without it is "failed" whatever its error text says,
  // and a recovered file with an error text is "partial".
  const char* outcome = !file.recovered ? "failed" : file.errorText.empty() ? "recovered" : "partial";
  // A whole copy's note: what its content was compared with, when it was.
  const std::u16string note = qx::RecoveredFileNote(file);
  // The free texts go through RowText, so the row keeps exactly four tabs and no line break of its
  // own.
  return RowText(file.GetPath()) + "\t" + std::to_string(file.size) + "\t" + outcome + "\t" +
         RowText(file.recoveredPath) + "\t" + RowText(note);
}

}  // namespace

bool RecoverFiles(qx::MainFrameState& frame, qx::CScannerRezult& result, qx::CAbstractFileSystem& fileSystem,
                  const std::vector<qx::CAbstractFile*>& files, const std::string& destination) {
  CancellingSignals cancel(frame, PendingWhere(destination));
  return CopyFiles(frame, result, fileSystem, files, destination);
}

int RecoverAndPrintRows(qx::MainFrameState& frame, qx::CScannerRezult& result,
                        qx::CAbstractFileSystem& fileSystem, const std::vector<qx::CAbstractFile*>& files,
                        const std::string& destination) {
  // Held through the rows: a signal while they are printed must not cut one.
  CancellingSignals cancel(frame, PendingWhere(destination));
  const bool whole = CopyFiles(frame, result, fileSystem, files, destination);
  // Read between the copy and the rows. Asked later, Received() would also be non-zero for a
  // signal that came during the printing, and the two closing messages could not be told apart.
  const bool signalledInTheCopy = CancellingSignals::Received() != 0;
  cancel.RowsBegin(files.size(), "the copies had ended before the rows began (" +
                                     std::to_string(result.filesRecovered.load()) + " of " +
                                     std::to_string(files.size()) + " files named at the destination)");
  // The callback holds a reference to the guard, so the guard must be declared before the rows and
  // outlive them.
  WholeRows rows([&cancel](uint64_t printed) { cancel.RowsPrinted(printed); });
  rows.Heading(kRecoveryRowHeader);
  for (const qx::CAbstractFile* file : files) rows.Add(RecoveryRow(*file));
  // A failed write is handled before the signal and the copy, so it decides the exit status even
  // when all files were recovered whole.
  if (!rows.Finish())
    return Fail(std::string("cannot write the listing: ") + std::strerror(rows.Error()) + " (" +
                std::to_string(rows.RowsOut()) + " of " + std::to_string(files.size()) + " rows written)");
  if (CancellingSignals::Received() == 0) return whole ? 0 : 1;
  if (signalledInTheCopy) {
    size_t notCopied = 0;
    // Counts just the files whose error text is the cancel text. One that failed for another
    // reason is not in this number, though it has its row.
    for (const qx::CAbstractFile* file : files)
      if (!file->recovered && file->errorText == qx::CanceledByUserText()) ++notCopied;
    std::fprintf(stderr,
                 "qxscan recover: stopped by %s while the files were copied: %zu of %zu files not copied "
                 "(their rows say canceled by user); all %zu rows printed\n",
                 CancellingSignals::ReceivedName(), notCopied, files.size(), files.size());
  } else {
    std::fprintf(stderr, "qxscan recover: %s came after the copies had ended; all %zu rows printed\n",
                 CancellingSignals::ReceivedName(), files.size());
  }
  return CancellingSignals::Interrupted();
}

}  // namespace qxscan
