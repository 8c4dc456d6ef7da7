// Decoding of FAT entries for FAT12, FAT16 and FAT32. Reading the FAT
// sectors is the cluster iterator's job; these functions only know where an
// entry lies and what its value means.
#pragma once

#include <cstdint>

namespace qx {

// Byte offset of cluster n's entry in the FAT: n + n/2 for FAT12, 2n for
// FAT16, 4n for FAT32. Throws std::runtime_error("Unknown FS") for any other
// type.
uint32_t fatEntryOffset(int32_t fatType, uint32_t cluster);

// Bytes an entry occupies at its offset (FAT12 entries are read as a u16).
uint32_t FatEntryWidth(int32_t fatType);

// The value of cluster n's entry, decoded from the FAT bytes at its offset
// (at least FatEntryWidth bytes must be readable there). 0 for an unknown type.
uint32_t FatEntryValue(int32_t fatType, const uint8_t* entryBytes, uint32_t cluster);

// (max & 0x0FFFFFF8) <= value <= max with max = 0xFFF, 0xFFFF or 0x0FFFFFFF.
// For an unknown type writes "Unknown FS" to standard error and answers true,
// so that no chain is followed on a volume of unknown type.
bool isEndOfChain(int32_t fatType, uint32_t value);

}  // namespace qx
