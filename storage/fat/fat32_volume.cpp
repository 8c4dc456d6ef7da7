/*
 * Reads the boot sector once at construction and derives the volume's type and geometry from it,
 * with oversized values capped.
 */
#include "storage/fat/fat32_volume.h"

#include <algorithm>

namespace qx {

Fat32Volume::Fat32Volume(DiskReader& reader, const Fat32NamingOptions& options)
    : reader_(&reader), options_(&options) {
  reader.Read(0, bootSector_.data(), kBootSectorSize);
  bootLayout_ = std::make_unique<Fat32BootSectorLayout>(bootSector_.data());
  // The view takes the raw layout pointer, so the layout must be made first.
  dataView_ = std::make_unique<Fat32DataView>(Fat32DataView{reader_, bootLayout_.get()});
  const BootSectorFields f = ReadBootSectorFields(bootSector_.data());
  fatType_ = FatTypeForClusterCount(f.ClusterCount());
  volumeId_ = fatType_ == kFat32 ? f.volumeIdFat32 : f.volumeIdFat16;
  bytesPerSector_ = static_cast<uint32_t>(f.bytesPerSector);
  reservedSectors_ = static_cast<uint32_t>(f.reservedSectors);
  sectorsPerFat_ = static_cast<uint32_t>(std::min<uint64_t>(f.sectorsPerFat, UINT32_MAX));
  rootDirectorySectors_ = static_cast<uint16_t>(std::min<uint64_t>(f.RootDirectorySectors(), UINT16_MAX));
  // Before FAT32 the root directory directly follows the FATs: 1 reserved sector and 2 FATs of 9
  // put it at sector 19.
  if (fatType_ != kFat32)
    firstRootDirectorySector_ = static_cast<uint32_t>(f.reservedSectors + f.numberOfFats * f.sectorsPerFat);
  rootCluster_ = fatType_ == kFat32 ? f.rootCluster : 0;
  firstDataSector_ = static_cast<uint32_t>(std::min<uint64_t>(f.FirstDataSector(), UINT32_MAX));
  // Clusters count from 2, so the cap makes 0x0FFFFFF6 the last, just below the bad-cluster mark
  // 0x0FFFFFF7.
  clusterCount_ = static_cast<uint32_t>(std::min<uint64_t>(f.ClusterCount(), 0x0FFFFFF5));
}

}  // namespace qx
