// Where the device watcher reads the mount table and learns that it changed:
// /proc/self/mountinfo, which polls POLLPRI after every mount and unmount in
// the process's namespace (no udevd needed, so it works in containers).
// Tests hand the watcher a fake with text of their own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error/error_state.h"
#include "service/devices/volume_events.h"

namespace qx::service {

class MountTableSource {
 public:
  virtual ~MountTableSource() = default;
  // The whole table as it is now; nullopt (errno set) when it cannot be read.
  virtual std::optional<std::string> Read() = 0;
  // A descriptor that polls `ChangeEvents()` when the table may have changed.
  virtual int ChangeDescriptor() const = 0;
  virtual short ChangeEvents() const = 0;
  // Called after a change was seen and before the table is read again.
  virtual void Acknowledge() {}
};

// /proc/self/mountinfo (or another mountinfo file); null with the state filled
// when it cannot be opened.
std::unique_ptr<MountTableSource> OpenMountInfo(ErrorState* state,
                                                const std::string& path = "/proc/self/mountinfo");

// The shared name and device node of a block device.
struct BlockVolumeIdentity {
  std::string id;
  std::string devNode;
};

class VolumeIdentityResolver {
 public:
  virtual ~VolumeIdentityResolver() = default;
  // nullopt when the numbers name no block device (tmpfs, proc, overlay...).
  virtual std::optional<BlockVolumeIdentity> Resolve(uint32_t major, uint32_t minor) const = 0;
};

// sysfs and udev's database, as the disk list reads them.
std::unique_ptr<VolumeIdentityResolver> MakeSystemVolumeIdentityResolver();

using VolumeMap = std::map<uint64_t, WatchedVolume>;  // by (major << 32 | minor)

// The volumes of a mountinfo text: one per block device, at its first entry
// whose root is "/". A last line without its newline was cut off and is
// left out.
VolumeMap VolumesOfMountTable(std::string_view text, const VolumeIdentityResolver& resolver);

struct VolumeChange {
  enum class Kind { kArrived, kRemoved, kMountMoved };
  Kind kind;
  WatchedVolume volume;
};

// What changed from `before` to `after`: removals first, then arrivals and
// moves, each in device-number order. A device that now holds another file
// system (another id or type) is a removal and an arrival.
std::vector<VolumeChange> DiffVolumes(const VolumeMap& before, const VolumeMap& after);

}  // namespace qx::service
