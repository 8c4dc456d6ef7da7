#include "scancontrol/recovery/recovery_callbacks.h"

#include "storage/engine/main_frame_state.h"

namespace qx {

UiCallback UiBeginRecovery(uint64_t bytesToRecover) {
  return [bytesToRecover](MainFrameState& frame) {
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
