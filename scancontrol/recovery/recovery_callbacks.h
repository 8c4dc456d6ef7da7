// The user-interface callbacks of the recovery worker (see UiBridge).
#pragma once

#include <cstdint>

#include "session/ui_bridge.h"

namespace qx {

// Sent when the copying starts: the start time is now, progress position 0
// of `bytesToRecover`, busy cleared, refresh.
UiCallback UiBeginRecovery(uint64_t bytesToRecover);
// Posted at the end: the main window's NotifyRecoveryFinished.
UiCallback UiNotifyRecoveryFinished();

}  // namespace qx
