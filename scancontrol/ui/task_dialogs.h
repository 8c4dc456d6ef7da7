// The long tasks the main window starts in the progress dialog besides
// those of the engine's own commands: the lost-partition search of its
// command and the recovery.
//
// GUI thread only.
#pragma once

#include "session/progress_context.h"

namespace qx {

class ScanUiHost;
struct RecoveryRequest;
struct ScanEnvironment;

// The lost-partition search command: PartitionSearchThread in a dialog
// titled 11353 with the selected disk's name and size, cancel allowed; the
// drive list shows what it found. Refused while another task runs.
// Answers the dialog's UPDialogResult (0 when nothing ran).
int RunPartitionSearchDialog(ScanUiHost& host, ScanEnvironment& env);

// A recovery: RecoverThread in a dialog titled 10247 (the worker allows
// cancel itself), the result marked `recovering` meanwhile. The host's
// first status line and progress band repeat the dialog's status line and
// bar while it runs. Refused while another task runs (the result's
// `recovering` then cleared). Answers the dialog's UPDialogResult (0 when
// nothing ran).
int RunRecoveryDialog(ScanUiHost& host, RecoveryRequest& request);

}  // namespace qx
