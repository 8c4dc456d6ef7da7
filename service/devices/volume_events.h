// What the device watcher tells the vault manager: a mounted volume arrived,
// went away, or is now reached through another mount point. The manager
// implements it; tests record the calls.
//
// Calls come one at a time, in the order the mount table changed, from the
// watcher's serial queue.
#pragma once

#include <cstdint>
#include <string>

#include "common/error/error_state.h"

namespace qx::service {

// One mounted block-device file system.
struct WatchedVolume {
  // The name the program and the service share for it (a UUID link, or the
  // device node where udev keeps no UUID). Compared exactly, never folded.
  std::string id;
  std::string devNode;  // "/dev/<kernel name>"
  uint32_t major = 0;
  uint32_t minor = 0;
  std::string mountPoint;  // the access path: files are reached through it only
  std::string fileSystemType;
  std::string source;  // the mount source as the table names it
  bool readOnly = false;

  bool operator==(const WatchedVolume&) const = default;
};

class VolumeEvents {
 public:
  virtual ~VolumeEvents() = default;
  // A vault for the volume, unless one with that id exists. False (with the
  // cause in `state`) when the volume is not monitored.
  virtual bool VolumeArrived(const WatchedVolume& volume, ErrorState* state) = 0;
  // Closes the volume's vault when there is one.
  virtual void VolumeRemoved(const WatchedVolume& volume) = 0;
  // The volume's first whole mount went away while another stays: the vault
  // stays open and reaches its files through `volume.mountPoint` from now on.
  virtual void VolumeMountMoved(const WatchedVolume& volume) = 0;
};

}  // namespace qx::service
