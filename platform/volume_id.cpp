/*
 * Prefers the by-uuid link; an empty fsUuid gives the device node back unchanged.
 */
#include "platform/volume_id.h"

namespace qx::platform {

std::string VolumeInterfacePath(std::string_view fsUuid, std::string_view devNode) {
  if (fsUuid.empty()) return std::string(devNode);
  return "/dev/disk/by-uuid/" + std::string(fsUuid);
}

}  // namespace qx::platform
