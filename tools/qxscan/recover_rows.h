// Copies found files below a destination through the recovery worker and
// prints the rows `qxscan recover` prints:
//
//   path  size  result  target  note
//
// result is recovered, partial (copied with unreadable or missing parts) or
// failed. note is the error text of a file not recovered whole, and for a
// vault copy or a carved file recovered whole what its content was compared
// in: the whole file or samples of it (RecoveredFileNote). The first
// interrupt (Ctrl-C), SIGTERM or SIGHUP cancels the copy (the file being
// written is removed; those already whole are synced and keep their names,
// within the bounds of cancelling_signals.h); one that comes while the rows are printed lets
// them be printed to the end. Either way every row is printed whole, and
// the last line on stderr says when the signal came. A file-size limit
// fails the file being written instead of ending the program. A
// destination that failed as a whole (full, read-only, removed) is told
// once on stderr, with the files recovered, failed and not tried.
#pragma once

#include <string>
#include <vector>

#include "session/main_frame_state.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/model/scanner_rezult.h"

namespace qxscan {

// Copies `files` below `destination` through the recovery worker; true when
// every file was recovered whole. The destination must have been checked
// (MakeDestinationFolder) by the caller.
bool RecoverFiles(qx::MainFrameState& frame, qx::CScannerRezult& result, qx::CAbstractFileSystem& fileSystem,
                  const std::vector<qx::CAbstractFile*>& files, const std::string& destination);

// The rows' header line.
inline constexpr char kRecoveryRowHeader[] = "path\tsize\tresult\ttarget\tnote";

// RecoverFiles, then one row per file; the command's exit status: 0 when
// every file was recovered whole, 1 when some were not, 128 + the signal's
// number when a signal interrupted the copy or the rows, 2 when the rows
// could not be written.
int RecoverAndPrintRows(qx::MainFrameState& frame, qx::CScannerRezult& result,
                        qx::CAbstractFileSystem& fileSystem, const std::vector<qx::CAbstractFile*>& files,
                        const std::string& destination);

// A text for one tab-separated cell: tabs and line breaks become blanks.
std::string RowText(const std::u16string& text);

}  // namespace qxscan
