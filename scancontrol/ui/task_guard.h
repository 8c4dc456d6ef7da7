// One modal task at a time. While a progress dialog's worker runs (a
// recovery, an image, a save or a load over the current result and disks),
// a command that would start another task or change the disk list (from
// the tray, a menu, a second start of the program) is refused with a log
// record, never nested inside it.
//
// GUI thread only.
#pragma once

namespace qx {

// True (and logged, naming `command`) when a dialog's worker runs now.
bool RefusedWhileTaskRuns(const char* command);

}  // namespace qx
