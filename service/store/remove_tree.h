// Removing the hidden folder with everything in it ("removeVault"). The
// folder lies where any user may write, and the service runs as root: a
// link in it (or in place of it) is removed as a link, never followed, each
// level is opened relative to the one above it, and nothing on another file
// system mounted below is touched.
#pragma once

#include <string>

#include "common/error/error_state.h"
#include "platform/file/file.h"

namespace qx::service {

// A missing folder is success. Fails (leaving what it could not remove)
// on a mount point below, a tree deeper than 256 levels or an error other
// than "not found".
[[nodiscard]] bool RemoveFolderTree(platform::FileSystem& fs, const std::string& path, ErrorState* state);
// The same with the system's file system.
[[nodiscard]] bool RemoveFolderTree(const std::string& path, ErrorState* state);

}  // namespace qx::service
