/*
 * Queues a callback that refreshes the protection screen if the window has one when it runs.
 */
#include "session/protection_screen_notice.h"

#include "session/main_frame_state.h"
#include "session/ui_bridge.h"

namespace qx {

void PostProtectionScreenRefresh(UiBridge& bridge) {
  bridge.Post([](MainFrameState& window) {
    if (window.protectionScreen) window.RefreshProtectionScreen();
  });
}

}  // namespace qx
