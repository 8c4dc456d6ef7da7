/*
 * Builds the two callbacks that carry the start and the end of a recovery to the main window's
 * state.
 */
#include "scancontrol/recovery/recovery_callbacks.h"

#include <chrono>

#include "session/main_frame_state.h"

namespace qx {

UiCallback UiBeginRecovery(uint64_t bytesToRecover) {
  // The total is captured by value, because the callback runs after this function has returned.
  return [bytesToRecover](MainFrameState& frame) {
    // The recovery's start time, shown as its elapsed time.
    frame.scanStartTime =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    frame.progressPos = 0;
    frame.busy = 0;
    frame.progressTotal = bytesToRecover;
    frame.SetUiMode(kModeRefresh);
  };
}

UiCallback UiNotifyRecoveryFinished() {
  return [](MainFrameState& frame) { frame.NotifyRecoveryFinished(); };
}

}  // namespace qx
