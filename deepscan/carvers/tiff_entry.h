// The directory entries of TIFF-structured data, shared by the JPEG carver's
// Exif walk and the TIFF carver: 12-byte entries of tag, type, value count
// and a 4-byte value (or the position of the data when it does not fit).
#pragma once

#include <cstdint>

#include "common/byte_order.h"

namespace qx {

// Bytes per value of the TIFF field types; 0 for types that carry nothing we read.
inline uint32_t TiffTypeWidth(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

// Tags whose value names further directories (sub-images, Exif, GPS,
// interoperability, maker notes...).
inline bool IsTiffDirectoryPointer(uint16_t tag) {
  switch (tag) {
    case 0x014A: case 0x0190: case 0x8290: case 0x8769: case 0x8825:
    case 0x888A: case 0xA005: case 0xC6F5: case 0xFE00: return true;
    default: return false;
  }
}

struct TiffEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  // The value field read whole as a 32-bit number in the file's byte order (a
  // short of a big-endian file lands in the upper half).
  uint32_t raw = 0;
  // The same field read as the type's own first value: a short as its 16 bits.
  uint32_t scalar = 0;
  // count x type width, saturated at UINT32_MAX.
  uint32_t dataLength = 0;
  const uint8_t* field = nullptr;  // the 4 value bytes inside the entry
};

inline TiffEntry DecodeTiffEntry(const uint8_t* entry, bool bigEndian) {
  TiffEntry e;
  e.tag = Load16(entry, bigEndian);
  e.type = Load16(entry + 2, bigEndian);
  e.count = Load32(entry + 4, bigEndian);
  e.raw = Load32(entry + 8, bigEndian);
  e.scalar = TiffTypeWidth(e.type) == 2 ? Load16(entry + 8, bigEndian) : e.raw;
  const uint64_t length = static_cast<uint64_t>(e.count) * TiffTypeWidth(e.type);
  e.dataLength = length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length);
  e.field = entry + 8;
  return e;
}

}  // namespace qx
