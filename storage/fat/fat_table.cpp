/*
 * Locates and decodes single FAT entries. A chain is followed by taking an entry's offset, reading
 * its width in bytes there, decoding them and testing the value for the end.
 */
#include "storage/fat/fat_table.h"

#include <cstdio>
#include <stdexcept>

#include "storage/fat/fat_boot_sector.h"
#include "common/byte_order.h"

namespace qx {

uint32_t fatEntryOffset(int32_t fatType, uint32_t cluster) {
  switch (fatType) {
    case kFat12: return cluster + cluster / 2;
    case kFat16: return cluster * 2;
    case kFat32: return cluster * 4;
    default: throw std::runtime_error("Unknown FS");
  }
}

uint32_t FatEntryWidth(int32_t fatType) { return fatType == kFat32 ? 4 : 2; }

uint32_t FatEntryValue(int32_t fatType, const uint8_t* bytes, uint32_t cluster) {
  switch (fatType) {
    case kFat12: {
      uint16_t pair = LoadLe16(bytes);
      // Two FAT12 entries share three bytes: clusters 2 and 3 start at offsets 3 and 4, so the
      // even one takes the low 12 bits of its pair and the odd one the high 12.
      return (cluster & 1) ? pair >> 4 : pair & 0x0FFF;
    }
    case kFat16: return LoadLe16(bytes);
    case kFat32: return LoadLe32(bytes) & 0x0FFFFFFF;
    default: return 0;
  }
}

bool isEndOfChain(int32_t fatType, uint32_t value) {
  uint32_t max;
  switch (fatType) {
    case kFat12: max = 0xFFF; break;
    case kFat16: max = 0xFFFF; break;
    case kFat32: max = 0x0FFFFFFF; break;
    default:
      std::fputs("Unknown FS\n", stderr);
      return true;
  }
  // For FAT12 this accepts 0xFF8 to 0xFFF.
  return (max & 0x0FFFFFF8) <= value && value <= max;
}

}  // namespace qx
