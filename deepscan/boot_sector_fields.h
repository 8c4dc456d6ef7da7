#pragma once
// Plausibility of the geometry fields that FAT and NTFS boot sectors share.

#include <cstdint>

namespace qx::boot_sector {

inline bool IsSectorSize(uint32_t value) {
  return value == 512 || value == 1024 || value == 2048 || value == 4096;
}

// Sectors per cluster: a power of two up to 128.
inline bool IsClusterFactor(uint32_t value) {
  return value != 0 && value <= 128 && (value & (value - 1)) == 0;
}

}  // namespace qx::boot_sector
