// Which folder of a mounted volume a chosen path is, in the form the
// service's configuration stores it: "/" followed by the path below the
// mount point ("/" for the mount point itself). A path is inside only when,
// after resolving links, it lies at or below the mount point by whole path
// components and on the same file system: a folder beside the mount point
// whose name merely begins with the mount point's name is outside, and so
// is a volume mounted somewhere inside the protected one.
//
// Thread-safe: reads the file system only.
#pragma once

#include <string>

namespace qx {

enum class VolumeFolderPlace {
  kInside,
  kOutside,          // not below the mount point
  kOtherFileSystem,  // below it, but on another mounted volume
  kMissing,          // the path or the mount point cannot be resolved
};

struct VolumeFolder {
  VolumeFolderPlace place = VolumeFolderPlace::kMissing;
  std::string folder;  // with kInside: "/" or "/a/b"
};

VolumeFolder VolumeFolderOf(const std::string& mountPath, const std::string& chosen);

}  // namespace qx
