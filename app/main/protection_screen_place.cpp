// The protection screen the program builds into its main window. The screen
// is a library of its own; until the program links one, the window runs
// without it: its place below the header stays empty and nothing opens it.
#include "app/main/main_frame_seams.h"

namespace qx {

ProtectionScreenFactory DefaultProtectionScreen() { return {}; }

}  // namespace qx
