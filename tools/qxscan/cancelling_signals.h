// The signals that cancel a long copy of qxscan (recover, image): the first
// interrupt (Ctrl-C), SIGTERM (a shutdown, `kill`) or SIGHUP (the terminal
// closed) asks the copy to cancel as the program's Cancel does, so that the
// file being written is removed, not left under its pending name, and what
// is whole keeps its name; a second one ends the program at once. From the
// first one EndWatchdog bounds the end: a copy whose last batch waits for a
// slow destination's sync is waited for while the end makes progress, up to
// its overall bound; a read that never returns ends the program after the
// grace. Either way the record on stderr says what is left and why.
//
//   {
//     CancellingSignals cancel(frame, "copies ... are left under hidden names");
//     RunTheCopy(frame);               // sees frame.recoveryCancelRequested
//   }                                  // the signals' default actions again
#pragma once

#include <string>

namespace qx {
class MainFrameState;
}

namespace qxscan {

class CancellingSignals {
 public:
  // `leftBehind`: what an end cut short by the watchdog leaves, for its
  // record. A file-size limit (SIGXFSZ) is ignored from here on: the write
  // fails and the file with it, instead of the program.
  CancellingSignals(qx::MainFrameState& frame, const std::string& leftBehind);
  ~CancellingSignals();
  CancellingSignals(const CancellingSignals&) = delete;
  CancellingSignals& operator=(const CancellingSignals&) = delete;
};

}  // namespace qxscan
