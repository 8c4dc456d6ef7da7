// The FAT boot sector: its fields, the geometry derived from them and the
// check that decides whether 512 bytes are the boot sector of a FAT32 volume.
//
// Pure format logic over bytes; the caller reads the sector.
#pragma once

#include <cstdint>

namespace qx {

constexpr uint32_t kBootSectorSize = 512;

// FAT type codes as the FAT code passes them around.
enum FatType : int32_t { kNotFat = 0, kFat12 = 1, kFat16 = 2, kFat32 = 3 };

// The fields of a boot sector that the FAT code uses, widened to 64 bits so
// that the derived values below cannot overflow, whatever the bytes say.
struct BootSectorFields {
  uint64_t bytesPerSector = 0;     // offset 11
  uint64_t sectorsPerCluster = 0;  // offset 13
  uint64_t reservedSectors = 0;    // offset 14
  uint64_t numberOfFats = 0;       // offset 16
  uint64_t rootEntries = 0;        // offset 17
  uint64_t totalSectors = 0;       // u16 at 19, else u32 at 32
  uint8_t media = 0;               // offset 21
  uint64_t sectorsPerFat16 = 0;    // u16 at 22 (0 on FAT32)
  uint64_t sectorsPerFat = 0;      // u16 at 22, else u32 at 36
  uint32_t rootCluster = 0;        // offset 44, FAT32 only
  uint32_t volumeIdFat16 = 0;      // offset 39
  uint32_t volumeIdFat32 = 0;      // offset 67

  // (root entries × 32 + bytes per sector − 1) / bytes per sector; 0 without
  // a sector size.
  uint64_t RootDirectorySectors() const;
  // reserved + FATs × sectors per FAT + root-directory sectors.
  uint64_t FirstDataSector() const;
  // Data clusters; 0 when the metadata does not fit in the volume or there is
  // no cluster size (a garbage sector must not pass for a huge FAT32).
  uint64_t ClusterCount() const;
};

BootSectorFields ReadBootSectorFields(const uint8_t* sector);

// The FAT type a cluster count implies: below 4085 FAT12, below 65525 FAT16,
// otherwise FAT32.
int32_t FatTypeForClusterCount(uint64_t clusterCount);

// Checks the 512 bytes at offset 0 of an area. `fatType` is set to 0 first,
// then to the type the cluster count implies once every structural check has
// passed. True only for a valid FAT32 boot sector.
bool detectFatType(const uint8_t* sector, int32_t& fatType);

}  // namespace qx
