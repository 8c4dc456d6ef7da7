// The disks of this machine as the kernel shows them in sysfs (/sys/block),
// with udev's properties where a udev database exists. The enumerator takes
// the sysfs root and the property source as parameters so that tests can
// hand it a fake tree.
//
// A disk's `stableId` names the disk across renames (/dev/sdb can come back
// as /dev/sdc): the serial where the device has one (with "-<lun>" for a
// SCSI logical unit other than 0, the further slots of a card reader), else
// its world-wide id, else for a loop device its backing file, else the
// hardware path of the device. The /dev name alone is never an id.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qx::platform {

struct BlockPartitionInfo {
  std::string name;     // kernel name: "sda1", "nvme0n1p2", "mmcblk0p1"
  std::string devNode;  // "/dev/sda1"
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t number = 0;      // the partition number from sysfs
  uint64_t startBytes = 0;  // sysfs counts in 512-byte units whatever the sector size
  uint64_t sizeBytes = 0;
  bool readOnly = false;
  std::string fsUuid;   // udev ID_FS_UUID; empty without a udev database
  std::string fsLabel;  // udev ID_FS_LABEL
  std::string fsType;   // udev ID_FS_TYPE ("vfat", "ext4", ...)
};

struct BlockDiskInfo {
  std::string name;     // kernel name: "sda", "nvme0n1", "mmcblk0", "loop3"
  std::string devNode;  // "/dev/sda"
  uint32_t major = 0;
  uint32_t minor = 0;
  uint64_t sizeBytes = 0;
  uint64_t diskSequence = 0;  // sysfs "diskseq": changes when media are swapped (0: not reported)
  uint32_t logicalSectorSize = 512;
  bool removable = false;
  bool readOnly = false;
  std::string vendor;
  std::string model;
  std::string serial;  // empty when the device reports none
  std::string wwid;
  std::string loopBackingFile;
  std::string hardwarePath;  // the device's path below the sysfs root, e.g. "devices/pci0000:00/..."
  std::string stableId;      // see the file comment
  std::string friendlyName;  // vendor and model, or a description of the kind of device
  std::string fsUuid;        // of a file system on the whole disk (no partition table), from udev
  std::string fsLabel;
  std::string fsType;
  std::vector<BlockPartitionInfo> partitions;  // in partition-number order
};

// udev properties of a device (ID_SERIAL_SHORT, ID_MODEL, ...), looked up by
// the device's sysfs path. Empty when there is no udev database.
class DevicePropertySource {
 public:
  virtual ~DevicePropertySource() = default;
  virtual std::map<std::string, std::string> PropertiesOf(const std::string& sysPath) const = 0;
};

// The udev database through libudev; works without udevd (answers only the
// kernel's own properties then).
std::unique_ptr<DevicePropertySource> MakeUdevPropertySource();

class BlockDeviceEnumerator {
 public:
  virtual ~BlockDeviceEnumerator() = default;
  // The disks present now, in kernel-name order. Devices that are not disks
  // a user can scan are left out: RAM disks, zram, device-mapper and md
  // stacks over other disks, optical drives, loop devices without a backing
  // file, eMMC boot areas and disks without media (size 0).
  //
  // nullopt when the list itself cannot be read: an empty list would read as
  // "every disk was unplugged", and the caller would drop them all.
  virtual std::optional<std::vector<BlockDiskInfo>> EnumerateDisks() const = 0;
};

class SysfsBlockDeviceEnumerator : public BlockDeviceEnumerator {
 public:
  // `properties` may be null (no udev); it must outlive the enumerator.
  SysfsBlockDeviceEnumerator(std::string sysfsRoot, std::string devRoot,
                             const DevicePropertySource* properties);
  std::optional<std::vector<BlockDiskInfo>> EnumerateDisks() const override;

 private:
  std::string sysfsRoot_;
  std::string devRoot_;
  const DevicePropertySource* properties_;
};

// The enumerator of the real machine: /sys, /dev and libudev.
std::unique_ptr<BlockDeviceEnumerator> MakeSystemBlockDeviceEnumerator();

// The block device with these numbers (sysfs "dev/block/MAJ:MIN"): its
// kernel name, its node below `devRoot` and udev's file-system UUID, cleaned
// as the disk list cleans it. nullopt when no block device has them.
struct BlockDeviceByNumber {
  std::string name;
  std::string devNode;
  std::string fsUuid;
};
std::optional<BlockDeviceByNumber> FindBlockDeviceByNumber(uint32_t major, uint32_t minor,
                                                           const std::string& sysfsRoot,
                                                           const std::string& devRoot,
                                                           const DevicePropertySource* properties);

// Size and logical sector size of an open descriptor: BLKGETSIZE64 and
// BLKSSZGET for a block device, the file size and 512 for a regular file.
struct DeviceGeometry {
  uint64_t sizeBytes = 0;
  uint32_t sectorSize = 512;
};
bool ReadDeviceGeometry(int fd, DeviceGeometry& geometry);

// Opens a device or image for reading only (O_RDONLY | O_CLOEXEC): a
// regular file or a block device, never blocking on a FIFO (see
// OpenRegularFileOrBlockDevice); -1 with errno set on failure. Nothing in the
// program opens a scanned device any other way.
int OpenDeviceReadOnly(const std::string& path);

}  // namespace qx::platform
