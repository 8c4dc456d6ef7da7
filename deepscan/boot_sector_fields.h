#pragma once
// The boot-sector fields that FAT and NTFS share: the 0xAA55 signature, bytes
// per sector at 11 and sectors per cluster at 13.

#include <cstdint>

#include "common/byte_order.h"

namespace qx::boot_sector {

struct Geometry {
  uint32_t bytesPerSector = 0;
  uint32_t sectorsPerCluster = 0;
};

// The sector's geometry when it carries the signature, a sector size that
// equals the scan's block size, and sectors per cluster that are a power of
// two up to 128; false otherwise.
inline bool ReadGeometry(const uint8_t* sector, uint32_t blockSize, Geometry* geometry) {
  if (LoadLe16(sector + 510) != 0xAA55) return false;
  const uint32_t bytesPerSector = LoadLe16(sector + 11);
  const bool sectorSize =
      bytesPerSector == 512 || bytesPerSector == 1024 || bytesPerSector == 2048 || bytesPerSector == 4096;
  if (!sectorSize || bytesPerSector != blockSize) return false;
  const uint32_t sectorsPerCluster = sector[13];
  if (sectorsPerCluster == 0 || sectorsPerCluster > 128 || (sectorsPerCluster & (sectorsPerCluster - 1)) != 0)
    return false;
  *geometry = Geometry{bytesPerSector, sectorsPerCluster};
  return true;
}

}  // namespace qx::boot_sector
