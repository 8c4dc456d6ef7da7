// Little-endian field access for FAT on-disk structures. Every FAT field is
// little-endian and may sit at an unaligned offset, so fields are assembled
// byte by byte.
#pragma once

#include <cstdint>

namespace qx {

inline uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace qx
