/*
 * Decodes a raw boot sector, derives the volume's geometry and decides whether it describes a
 * FAT32 volume. The check reads the fields in one go, throws out impossible values and then lets
 * the cluster count alone pick the FAT type. The derived values build on each other:
 * root-directory sectors feed the first data sector, which feeds the cluster count.
 */
#include "storage/fat/fat_boot_sector.h"

#include "common/byte_order.h"

namespace qx {

uint64_t BootSectorFields::RootDirectorySectors() const {
  if (bytesPerSector == 0) return 0;
  // Rounds up, so a partly filled sector counts whole: at 512 bytes per sector, 512 entries give
  // 32 sectors and 513 give 33.
  return (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector;
}

uint64_t BootSectorFields::FirstDataSector() const {
  return reservedSectors + numberOfFats * sectorsPerFat + RootDirectorySectors();
}

uint64_t BootSectorFields::ClusterCount() const {
  uint64_t metadata = FirstDataSector();
  if (sectorsPerCluster == 0 || totalSectors <= metadata) return 0;
  return (totalSectors - metadata) / sectorsPerCluster;
}

BootSectorFields ReadBootSectorFields(const uint8_t* s) {
  BootSectorFields f;
  f.bytesPerSector = LoadLe16(s + 11);
  f.sectorsPerCluster = s[13];
  f.reservedSectors = LoadLe16(s + 14);
  f.numberOfFats = s[16];
  f.rootEntries = LoadLe16(s + 17);
  uint16_t total16 = LoadLe16(s + 19);
  f.totalSectors = total16 != 0 ? total16 : LoadLe32(s + 32);
  f.media = s[21];
  f.sectorsPerFat16 = LoadLe16(s + 22);
  f.sectorsPerFat = f.sectorsPerFat16 != 0 ? f.sectorsPerFat16 : LoadLe32(s + 36);
  f.rootCluster = LoadLe32(s + 44);
  f.volumeIdFat16 = LoadLe32(s + 39);
  f.volumeIdFat32 = LoadLe32(s + 67);
  return f;
}

int32_t FatTypeForClusterCount(uint64_t clusterCount) {
  if (clusterCount < 4085) return kFat12;
  if (clusterCount < 65525) return kFat16;
  return kFat32;
}

bool detectFatType(const uint8_t* s, int32_t& fatType) {
  fatType = kNotFat;
  if (s[510] != 0x55 || s[511] != 0xAA) return false;
  if (!((s[0] == 0xEB && s[2] == 0x90) || s[0] == 0xE9)) return false;
  BootSectorFields f = ReadBootSectorFields(s);
  switch (f.bytesPerSector) {
    case 512: case 1024: case 2048: case 4096: break;
    default: return false;
  }
  switch (f.sectorsPerCluster) {
    case 1: case 2: case 4: case 8: case 16: case 32: case 64: case 128: break;
    default: return false;
  }
  if (f.reservedSectors == 0 || f.numberOfFats == 0 || f.sectorsPerFat == 0) return false;
  // A volume whose metadata does not even fit in it is not a FAT volume; the
  // unchecked subtraction would make garbage look like a huge FAT32.
  if (f.totalSectors <= f.FirstDataSector()) return false;
  uint64_t clusters = f.ClusterCount();
  // The cluster count says FAT32 here, and a FAT32 root folder is a cluster chain, so fixed root
  // entries contradict it.
  if (clusters >= 65525 && f.rootEntries != 0) return false;
  if (f.media != 0xF0 && f.media < 0xF8) return false;
  // Cluster numbers are 28 bits wide: a FAT32 with more clusters cannot be
  // addressed by its own FAT.
  if (clusters > 0x0FFFFFF5) return false;
  // FAT12 and FAT16 leave their type in `fatType` even though the result is false.
  fatType = FatTypeForClusterCount(clusters);
  return fatType == kFat32;
}

}  // namespace qx
