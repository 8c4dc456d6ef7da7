#include "storage/fat/fat32_free_clusters.h"

#include <algorithm>

#include "storage/fat/fat_boot_sector.h"
#include "storage/fat/fat_table.h"

namespace qx {

namespace {

// The last cluster whose FAT entry lies wholly inside a FAT of `fatBytes`
// bytes (1 when none). Entries take 4, 2 or 1.5 bytes: start at the last one
// that fits by that measure, then step down past any that would not.
uint64_t LastClusterInFat(int32_t type, uint64_t fatBytes) {
  if (type != kFat12 && type != kFat16 && type != kFat32) return 1;
  const uint64_t width = FatEntryWidth(type);
  if (fatBytes < width) return 1;
  uint64_t last = type == kFat32 ? fatBytes / 4 - 1 : type == kFat16 ? fatBytes / 2 - 1 : (fatBytes - width) * 2 / 3;
  last = std::min<uint64_t>(last, 0x0FFFFFF6);  // the highest cluster number FAT32 has
  while (last >= 2 && fatEntryOffset(type, static_cast<uint32_t>(last)) + width > fatBytes) --last;
  return last < 2 ? 1 : last;
}

}  // namespace

Fat32FreeClusters::Fat32FreeClusters(const Fat32Volume& volume) : fat_(volume, 0) {
  // A cluster whose entry lies past the FAT (a boot sector that claims more
  // clusters than its FAT describes) is never taken as free.
  const uint64_t fatBytes = static_cast<uint64_t>(volume.sectorsPerFat()) * volume.bytesPerSector();
  maxCluster_ = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(volume.clusterCount()) + 1,
                                                         LastClusterInFat(volume.fatType(), fatBytes)));
  const uint64_t stretches = static_cast<uint64_t>(maxCluster_) / kStretch + 1;
  free_.assign(stretches * kStretch / 64, 0);
  freeInStretch_.assign(stretches, 0);
  loaded_.assign(stretches, false);
}

void Fat32FreeClusters::Load(uint64_t stretch) {
  loaded_[stretch] = true;
  const uint64_t first = stretch * kStretch;
  const uint64_t end = std::min<uint64_t>(first + kStretch, static_cast<uint64_t>(maxCluster_) + 1);
  uint16_t count = 0;
  // Clusters 0 and 1 are no data clusters.
  for (uint64_t cluster = std::max<uint64_t>(first, 2); cluster < end; ++cluster) {
    if (fat_.readFatEntry(static_cast<uint32_t>(cluster)) != 0) continue;
    free_[cluster >> 6] |= uint64_t{1} << (cluster & 63);
    ++count;
  }
  freeInStretch_[stretch] = count;
}

bool Fat32FreeClusters::IsFree(uint32_t cluster) {
  if (cluster < 2 || cluster > maxCluster_) return false;
  const uint64_t stretch = cluster / kStretch;
  if (!loaded_[stretch]) Load(stretch);
  return (free_[cluster >> 6] >> (cluster & 63) & 1) != 0;
}

uint64_t Fat32FreeClusters::NextFree(uint64_t from) {
  const uint64_t none = static_cast<uint64_t>(maxCluster_) + 1;
  if (from < 2) from = 2;
  // Every step moves on by a word or a whole stretch: the search never
  // passes more than the volume's clusters.
  while (from < none) {
    const uint64_t stretch = from / kStretch;
    if (!loaded_[stretch]) Load(stretch);
    const uint64_t stretchEnd = (stretch + 1) * kStretch;
    if (freeInStretch_[stretch] == 0) {
      from = stretchEnd;
      continue;
    }
    for (uint64_t word = from >> 6; word < stretchEnd >> 6; ++word) {
      uint64_t bits = free_[word];
      if (word == from >> 6) bits &= ~uint64_t{0} << (from & 63);
      if (bits != 0) {
        const uint64_t cluster = (word << 6) + static_cast<uint64_t>(__builtin_ctzll(bits));
        return cluster < none ? cluster : none;
      }
    }
    from = stretchEnd;
  }
  return none;
}

}  // namespace qx
