// The program's end on SIGTERM (a logout, a shutdown, `kill`): the end that
// the tray's Quit runs, without its questions. The GUI thread is told, runs
// `onSignal` (QX: cancel the work, leave every event loop, a modal box's
// too; after the loop the scan is saved as Quit saves it and the session
// ends), and the process ends as at any end. An end that stops making
// progress (a worker stuck in a read of a failing disk keeps a join
// waiting) is ended by EndWatchdog: kGraceMs without a step, kBoundMs at
// most. Without it a SIGTERM would end the process with no log record and
// nothing saved at once, or, once caught, never.
//
//   TermSignalEnding::Install([] { ... }, &error);   // GUI thread, once the application exists
//
// The handler only writes to a pipe read on the GUI thread and arms the
// watchdog (both async-signal-safe).
#pragma once

#include <functional>
#include <string>

#include "common/thread/end_watchdog.h"

namespace qx {

class TermSignalEnding {
 public:
  // How long the end may go without progress after SIGTERM, and at most.
  static constexpr int kGraceMs = EndWatchdog::kGraceMs;
  static constexpr int kBoundMs = EndWatchdog::kBoundMs;
  // The exit status the watchdog gives: that of a process ended by SIGTERM.
  static constexpr int kWatchdogStatus = EndWatchdog::kStatus;

  // Installs the handler; `onSignal` runs on the GUI thread once a SIGTERM
  // came (empty: the event loop quits); `boundMs`: the watchdog's overall
  // bound (tests shorten it). False with the reason when the pipes, the
  // watchdog's thread or the handler cannot be had (SIGTERM then ends the
  // process at once, as before).
  static bool Install(std::function<void()> onSignal, std::string* error, int boundMs = kBoundMs);
};

}  // namespace qx
