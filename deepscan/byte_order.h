// Fixed-width reads of on-disk integers at a position inside a byte range.
// Every carver reads headers through these instead of casting pointers, so
// reads are unaligned-safe and (with the checked variants) bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace qx::bytes {

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Le64(const uint8_t* p) {
  return static_cast<uint64_t>(Le32(p)) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
}
inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline uint16_t U16(const uint8_t* p, bool bigEndian) { return bigEndian ? Be16(p) : Le16(p); }
inline uint32_t U32(const uint8_t* p, bool bigEndian) { return bigEndian ? Be32(p) : Le32(p); }

// A little-endian unsigned field of 2, 4 or 8 bytes; nothing for any other width.
inline std::optional<uint64_t> LeField(const uint8_t* p, size_t width) {
  switch (width) {
    case 2: return Le16(p);
    case 4: return Le32(p);
    case 8: return Le64(p);
    default: return std::nullopt;
  }
}

}  // namespace qx::bytes
