// How the program and the protection service name a volume to each other.
// Both sides derive the name with this one function from what udev reports,
// so the two compare equal byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace qx::platform {

// The file system's UUID link, "/dev/disk/by-uuid/<uuid>", when udev knows
// the UUID: it names the volume whatever the kernel calls its disk today.
// Without one (no udev database, no file system udev recognises) the
// partition's device node.
std::string VolumeInterfacePath(std::string_view fsUuid, std::string_view devNode);

}  // namespace qx::platform
