// The main window's answer to news of the protected files' records (the
// protection service erased a volume's old records): the protection screen,
// when it shows, reads its counts again. The protection client knows no
// window; the window hands this to it (CService::SetRecordsErasedNotice).
//
// Thread-safe: posts through the window's bridge.
#pragma once

namespace qx {

class UiBridge;

// Posts to the window of `bridge` a refresh of its protection screen, done
// on the user-interface thread when the screen shows then. The caller makes
// sure that the bridge is there while this runs.
void PostProtectionScreenRefresh(UiBridge& bridge);

}  // namespace qx
