/*
 * Converts between cluster numbers and byte offsets of a FAT volume, counting data clusters from
 * 2. One layout works from a given or guessed cluster size and a data start that is 0 until set.
 * The other decodes the boot sector again on each call and caches nothing. In both, an offset
 * before the data area maps to 0, which is no data cluster's number.
 */
#include "storage/fat/fat_layout.h"

#include "storage/fat/fat_boot_sector.h"

namespace qx {

// The bounds are exclusive: a length of exactly 64 MiB (0x4000000) already gets 1024. The result
// is never 0, so the constructor may divide by it.
uint64_t Fat32Layout::GuessClusterSize(uint64_t length) {
  if (length < 0x4000000ULL) return 512;
  if (length < 0x8000000ULL) return 1024;
  if (length < 0x10000000ULL) return 2048;
  if (length < 0x200000000ULL) return 4096;
  if (length < 0x400000000ULL) return 8192;
  if (length < 0x800000000ULL) return 16384;
  return 32768;
}

// The count divides by the member, not the parameter, which may be 0; clusterSize_ must therefore
// stay declared before clusterCount_.
Fat32Layout::Fat32Layout(uint64_t length, uint64_t clusterSize)
    : length_(length),
      clusterSize_(clusterSize != 0 ? clusterSize : GuessClusterSize(length)),
      clusterCount_(length / clusterSize_) {}

uint64_t Fat32Layout::ClusterToOffset(uint64_t cluster) const {
  if (cluster < 2) return 0;
  return (cluster - 2) * clusterSize_ + dataStart_;
}

uint64_t Fat32Layout::OffsetToCluster(uint64_t offset) const {
  if (offset < dataStart_) return 0;
  return (offset - dataStart_) / clusterSize_ + 2;
}

uint64_t Fat32BootSectorLayout::GetLength() const {
  BootSectorFields f = ReadBootSectorFields(bootSector_);
  return f.bytesPerSector * f.totalSectors;
}

uint16_t Fat32BootSectorLayout::GetSectorSize() const {
  return static_cast<uint16_t>(ReadBootSectorFields(bootSector_).bytesPerSector);
}

uint64_t Fat32BootSectorLayout::GetClusterSize() const {
  BootSectorFields f = ReadBootSectorFields(bootSector_);
  return f.sectorsPerCluster * f.bytesPerSector;
}

uint64_t Fat32BootSectorLayout::GetClusterCount() const {
  BootSectorFields f = ReadBootSectorFields(bootSector_);
  return f.sectorsPerCluster == 0 ? 0 : f.totalSectors / f.sectorsPerCluster;
}

uint64_t Fat32BootSectorLayout::ClusterToOffset(uint64_t cluster) const {
  BootSectorFields f = ReadBootSectorFields(bootSector_);
  // With 8 sectors of 512 bytes per cluster and data from sector 100, cluster 5 starts at (100 + 3
  // * 8) * 512 = 63488.
  if (cluster >= 2) return (f.FirstDataSector() + (cluster - 2) * f.sectorsPerCluster) * f.bytesPerSector;
  // Cluster 0 stands for the fixed root folder of FAT12/16, which follows
  // the FATs (only the 16-bit FAT size counts there).
  return (f.numberOfFats * f.sectorsPerFat16 + f.reservedSectors) * f.bytesPerSector +
         f.sectorsPerCluster * cluster;
}

uint64_t Fat32BootSectorLayout::OffsetToCluster(uint64_t offset) const {
  BootSectorFields f = ReadBootSectorFields(bootSector_);
  // Both values are divisors below, and a damaged boot sector can hold zeros.
  if (f.bytesPerSector == 0 || f.sectorsPerCluster == 0) return 0;
  uint64_t sector = offset / f.bytesPerSector;
  uint64_t first = f.FirstDataSector();
  if (sector < first) return 0;
  return (sector - first) / f.sectorsPerCluster + 2;
}

}  // namespace qx
