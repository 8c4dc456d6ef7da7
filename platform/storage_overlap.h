// Which storage a read or a write reaches, so that recovery can refuse a
// destination that lies on the device it recovers from. Paths prove nothing
// (bind mounts, symlinks, /dev/disk/by-* names, loop devices), so storage is
// compared by device numbers and byte ranges of whole disks, and by the
// identity (st_dev, st_ino) of image files:
//
//  - reading a partition reads its byte range of the whole disk; reading a
//    device-mapper or md device reads the devices under it (sysfs "slaves");
//    reading a loop device reads its range of the backing file; reading an
//    image file reads that file only (a range of it when only a file system
//    inside it is read);
//  - writing into a folder writes the device of its file system (found in
//    mountinfo when the file system reports an anonymous device number, as
//    FUSE and btrfs subvolumes do) and everything under that device; writing
//    through a loop device also writes the file system holding its backing
//    file, since the file may grow.
//
// Thread-safe: reads sysfs and mountinfo on each call, keeps no state.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qx::platform {

struct StoragePiece {
  enum class Kind { kDiskRange, kFile };
  Kind kind = Kind::kDiskRange;
  uint64_t device = 0;  // kDiskRange: the whole disk's dev_t; kFile: the file's st_dev
  uint64_t inode = 0;   // kFile only
  uint64_t start = 0;   // byte range [start, end) of the whole disk or of the file
  uint64_t end = UINT64_MAX;
};

struct StorageLayout {
  std::string sysfsRoot = "/sys";
  std::string mountInfo = "/proc/self/mountinfo";
};

// What reading the open descriptor `fd` reads.
std::vector<StoragePiece> StorageReadThrough(int fd, const StorageLayout& layout = {});
// What reading bytes [start, end) of `fd` reads (a file system inside a
// disk image or on one partition of a disk): the range is carried through
// partitions and loop devices (their offset and size limit) to the disk or
// file below; under device-mapper and md the devices below count whole.
std::vector<StoragePiece> StorageReadThrough(int fd, uint64_t start, uint64_t end,
                                             const StorageLayout& layout = {});
// What writing files below `folder` (which must exist) may write; empty when
// the folder cannot be examined.
std::vector<StoragePiece> StorageWrittenBelow(const std::string& folder, const StorageLayout& layout = {});

// What reading (`writing` false) or writing through the block device
// `device` reaches; the two above use it.
std::vector<StoragePiece> StorageOfBlockDevice(dev_t device, bool writing, const StorageLayout& layout = {});

// True when a piece of `a` and a piece of `b` share bytes.
bool StorageOverlaps(const std::vector<StoragePiece>& a, const std::vector<StoragePiece>& b);

}  // namespace qx::platform
