// The one place where the tree turns bytes into integers and back.
//
// On-disk and on-wire integers sit at any offset and in either byte order, so
// they are never read by casting a pointer: loads and stores go through these
// functions, which assemble the value from bytes (unaligned-safe, no aliasing
// questions) and compile to a single move on a little-endian host.
//
// - LoadLe16/24/32/64, LoadBe16/24/32/64: a field of that width; Load16/32
//   with a flag for formats that say their order at run time (TIFF, Exif).
// - StoreLe*/StoreBe*: the inverse, for tests that build structures and for
//   writers of little-endian files.
// - LoadUnsigned: a field whose width (1, 2, 3, 4 or 8) is data, e.g. a
//   carver table's size field; nothing for any other width.
// - LoadHost/StoreHost, ReverseBytes, ReverseInPlace, LoadLittle/StoreLittle:
//   host-order pages (vaultd's page cache) and the byte-swapped files that must
//   be reversed field by field.
//
// The callers are responsible for bounds: every function reads or writes
// exactly the width it names starting at p.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace qx {

inline uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LoadLe24(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16);
}
inline uint32_t LoadLe32(const uint8_t* p) { return LoadLe24(p) | (static_cast<uint32_t>(p[3]) << 24); }
inline uint64_t LoadLe64(const uint8_t* p) {
  return static_cast<uint64_t>(LoadLe32(p)) | (static_cast<uint64_t>(LoadLe32(p + 4)) << 32);
}

inline uint16_t LoadBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t LoadBe24(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) |
         static_cast<uint32_t>(p[2]);
}
inline uint32_t LoadBe32(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 24) | LoadBe24(p + 1); }
inline uint64_t LoadBe64(const uint8_t* p) {
  return (static_cast<uint64_t>(LoadBe32(p)) << 32) | static_cast<uint64_t>(LoadBe32(p + 4));
}

inline uint16_t Load16(const uint8_t* p, bool bigEndian) { return bigEndian ? LoadBe16(p) : LoadLe16(p); }
inline uint32_t Load32(const uint8_t* p, bool bigEndian) { return bigEndian ? LoadBe32(p) : LoadLe32(p); }
inline uint64_t Load64(const uint8_t* p, bool bigEndian) { return bigEndian ? LoadBe64(p) : LoadLe64(p); }

inline void StoreLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLe24(uint8_t* p, uint32_t v) {
  StoreLe16(p, static_cast<uint16_t>(v));
  p[2] = static_cast<uint8_t>(v >> 16);
}
inline void StoreLe32(uint8_t* p, uint32_t v) {
  StoreLe16(p, static_cast<uint16_t>(v));
  StoreLe16(p + 2, static_cast<uint16_t>(v >> 16));
}
inline void StoreLe64(uint8_t* p, uint64_t v) {
  StoreLe32(p, static_cast<uint32_t>(v));
  StoreLe32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline void StoreBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void StoreBe24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  StoreBe16(p + 1, static_cast<uint16_t>(v));
}
inline void StoreBe32(uint8_t* p, uint32_t v) {
  StoreBe16(p, static_cast<uint16_t>(v >> 16));
  StoreBe16(p + 2, static_cast<uint16_t>(v));
}
inline void StoreBe64(uint8_t* p, uint64_t v) {
  StoreBe32(p, static_cast<uint32_t>(v >> 32));
  StoreBe32(p + 4, static_cast<uint32_t>(v));
}

// An unsigned field whose width is itself data.
inline std::optional<uint64_t> LoadUnsigned(const uint8_t* p, size_t width, bool bigEndian) {
  switch (width) {
    case 1:
      return p[0];
    case 2:
      return Load16(p, bigEndian);
    case 3:
      return bigEndian ? LoadBe24(p) : LoadLe24(p);
    case 4:
      return Load32(p, bigEndian);
    case 8:
      return Load64(p, bigEndian);
    default:
      return std::nullopt;
  }
}

template <typename T>
inline T LoadHost(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

template <typename T>
inline void StoreHost(uint8_t* p, T value) {
  std::memcpy(p, &value, sizeof value);
}

template <typename T>
inline T ReverseBytes(T v) {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
  if constexpr (sizeof(T) == 1) return v;
  if constexpr (sizeof(T) == 2) return static_cast<T>(__builtin_bswap16(static_cast<uint16_t>(v)));
  if constexpr (sizeof(T) == 4) return static_cast<T>(__builtin_bswap32(static_cast<uint32_t>(v)));
  if constexpr (sizeof(T) == 8) return static_cast<T>(__builtin_bswap64(static_cast<uint64_t>(v)));
}

// Reverses the integer of type T stored at p, in place.
template <typename T>
inline void ReverseInPlace(uint8_t* p) {
  StoreHost<T>(p, ReverseBytes(LoadHost<T>(p)));
}

template <typename T>
inline T LoadLittle(const uint8_t* p) {
  T value = LoadHost<T>(p);
  if constexpr (std::endian::native == std::endian::big) value = ReverseBytes(value);
  return value;
}

template <typename T>
inline void StoreLittle(uint8_t* p, T value) {
  if constexpr (std::endian::native == std::endian::big) value = ReverseBytes(value);
  StoreHost(p, value);
}

}  // namespace qx
