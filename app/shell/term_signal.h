// The program's end on SIGTERM (a logout, a shutdown, `kill`): the event
// loop quits as the tray's Quit ends it, and the window and its workers go
// as at any end. A worker stuck in a read of a failing disk or a hung mount
// cannot be joined, and nothing can kill a thread; so a watchdog of its own,
// woken by the signal, ends the process kGraceMs later if it still runs,
// leaving such threads behind, as the free-space reader leaves a hung
// statvfs. Without it a SIGTERM would end the process with no log record at
// once, or, once caught, never.
//
//   TermSignalEnding::Install(&error);   // GUI thread, once the application exists
//
// The handler only writes to two pipes (async-signal-safe): one read on the
// GUI thread, which quits the event loop; one read by the watchdog thread,
// which touches nothing of Qt or the program but its own pipe, the standard
// error stream and _exit.
#pragma once

#include <string>

namespace qx {

class TermSignalEnding {
 public:
  // How long the ordinary end may take after SIGTERM.
  static constexpr int kGraceMs = 3000;
  // The exit status the watchdog gives: that of a process ended by SIGTERM.
  static constexpr int kWatchdogStatus = 128 + 15;

  // Installs the handler; false with the reason when the pipes, the
  // watchdog's thread or the handler cannot be had (SIGTERM then ends the
  // process at once, as before).
  static bool Install(std::string* error);
};

}  // namespace qx
