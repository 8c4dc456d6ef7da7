// Loop devices and FUSE mounts for fixtures that only a mounted file system
// can fill (NTFS via ntfs-3g, exFAT via exfat-fuse) and for tests that need a
// real block device. Both undo themselves on destruction.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fixture_status.h"
#include "tests/support/temp_dir.h"

namespace qx::test {

// Unavailable (with the reason) unless we are root and /dev/loop-control works.
FixtureStatus LoopDevicesAvailable();
// Unavailable unless we are root, /dev/fuse opens and `program` (the FUSE
// file-system driver) is installed.
FixtureStatus FuseAvailable(const std::string& program);

class LoopDevice {
 public:
  LoopDevice() = default;
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  // Attaches `image` (from byte `offset`, `sizeLimit` bytes or all when 0)
  // with the given logical sector size.
  FixtureStatus Attach(const std::string& image, uint64_t offset = 0, uint64_t sizeLimit = 0,
                       int sectorSize = 512, bool readOnly = false);
  void Detach();
  const std::string& Path() const { return device_; }

 private:
  std::string device_;
};

class Mount {
 public:
  Mount() = default;
  ~Mount();
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  // Runs `command` (for example {"ntfs-3g", image, mountPoint}), which must
  // mount at `mountPoint`; Unmount() or the destructor undoes it.
  FixtureStatus MountWith(const std::vector<std::string>& command, const std::string& mountPoint);
  // Flushes and unmounts; after it the image holds everything written.
  FixtureStatus Unmount();
  const std::string& MountPoint() const { return mountPoint_; }

 private:
  std::string mountPoint_;
  std::vector<pid_t> daemons_;
};

// Attaches `image` to a loop device and mounts it at `mountPoint` with the
// kernel's own driver, as a user's disk is: what is written into the mount is
// written into the image. Unavailable without loop devices.
FixtureStatus MountThroughLoop(const std::string& image, LoopDevice& loop, Mount& mount,
                               const std::string& mountPoint);

// An image file in a folder of its own, to be mounted through a loop device
// at "mnt" beside it; unmounted, detached and removed in that order.
struct LoopMountedImage {
  explicit LoopMountedImage(const std::string& prefix) : dir(prefix) {}
  // Mounts `image` once the test has made it.
  FixtureStatus MountImage() { return MountThroughLoop(image, loop, mount, mountPoint); }

  TempDir dir;
  std::string image = dir.File("disk.img");
  LoopDevice loop;
  Mount mount;
  std::string mountPoint = dir.MakeSubdir("mnt");
};

}  // namespace qx::test
