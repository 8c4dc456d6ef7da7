// The signals that cancel a long copy of qxscan (recover, image): the first
// interrupt (Ctrl-C), SIGTERM (a shutdown, `kill`) or SIGHUP (the terminal
// closed) asks the copy to cancel as the program's Cancel does, so that the
// file being written is removed, not left under its pending name, and what
// is whole keeps its name; a second one ends the program at once. One that
// comes while the rows are printed (the copies ended) lets them be printed
// to the end. The command ends with 128 + the signal's number, as a shell
// tells a program a signal ended (Interrupted).
//
// From the first one EndWatchdog bounds the end: a copy whose last batch
// waits for a slow destination's sync is waited for while the end makes
// progress, up to its overall bound; a read that never returns, or a
// standard output nobody reads, ends the program after the grace. Either
// way the record on stderr says what is true at that moment: how many
// files are left under pending names (only while some are: see
// common/thread/pending_files.h) and how many rows were printed.
//
//   {
//     CancellingSignals cancel(frame, "below " + dir + " (the next recovery into it removes them)");
//     RunTheCopy(frame);               // sees frame.recoveryCancelRequested
//     cancel.RowsBegin(rows, what);    // the copy ended; the rows follow
//     ... WholeRows told with cancel.RowsPrinted ...
//     if (CancellingSignals::Received()) return cancel.Interrupted();
//   }                                  // the signals' default actions again
//
// One lives at a time. QX_END_GRACE_MS (tests) shortens the grace.
#pragma once

#include <cstdint>
#include <string>

namespace qx {
class MainFrameState;
}

namespace qxscan {

class CancellingSignals {
 public:
  // `pendingWhere`: where files under pending names lie and what removes
  // them, for the record. A file-size limit (SIGXFSZ) is ignored from here
  // on: the write fails and the file with it, instead of the program.
  CancellingSignals(qx::MainFrameState& frame, const std::string& pendingWhere);
  ~CancellingSignals();
  CancellingSignals(const CancellingSignals&) = delete;
  CancellingSignals& operator=(const CancellingSignals&) = delete;

  // The copy has ended; `rows` rows follow. `copied` says, for the
  // record, what became of the copies.
  void RowsBegin(uint64_t rows, const std::string& copied);
  // `printed` rows are out: a step of the end.
  void RowsPrinted(uint64_t printed);

  // The first signal that came (SIGTERM, ...); 0 while none did.
  static int Received();
  // The exit status of a command the signal interrupted.
  static int Interrupted() { return 128 + Received(); }
  // "SIGTERM", "SIGHUP", "an interrupt (SIGINT)".
  static const char* ReceivedName();
};

}  // namespace qxscan
