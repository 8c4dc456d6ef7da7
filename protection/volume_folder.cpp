/*
 * Resolves the links in both paths, compares them as text by whole components, and then compares
 * device numbers to notice another file system mounted below. The result starts as kMissing, so an
 * early return after a failed lookup reports that.
 */
#include "protection/volume_folder.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace qx {
namespace {

bool Resolve(const std::string& path, std::string* resolved) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return false;
  *resolved = real.get();
  return true;
}

}  // namespace

VolumeFolder VolumeFolderOf(const std::string& mountPath, const std::string& chosen) {
  VolumeFolder result;
  std::string mount, path;
  if (mountPath.empty() || chosen.empty() || !Resolve(mountPath, &mount) || !Resolve(chosen, &path)) return result;
  std::string below;
  if (path == mount) {
    below = "/";
  } else if (mount == "/") {
    // The root already ends in the slash that the next test expects after the mount point, so it
    // needs its own case.
    below = path;
  } else if (path.size() > mount.size() && path.compare(0, mount.size(), mount) == 0 && path[mount.size()] == '/') {
    // With mount "/mnt/a", "/mnt/a/b" gives "/b", while "/mnt/ab" fails the slash test.
    below = path.substr(mount.size());
  } else {
    result.place = VolumeFolderPlace::kOutside;
    return result;
  }
  struct stat mountStatus {}, pathStatus {};
  if (::stat(mount.c_str(), &mountStatus) != 0 || ::stat(path.c_str(), &pathStatus) != 0) return result;
  if (mountStatus.st_dev != pathStatus.st_dev) {
    result.place = VolumeFolderPlace::kOtherFileSystem;
    return result;
  }
  result.place = VolumeFolderPlace::kInside;
  result.folder = below;
  return result;
}

}  // namespace qx
