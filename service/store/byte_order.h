// Loads and stores of fixed-width integers at unaligned byte positions, in
// host order (pages in the cache) or little-endian (tags, journal), and the
// byte reversal that byte-swapped files need.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace qx::service {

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

inline uint16_t Reverse16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
inline uint32_t Reverse32(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t Reverse64(uint64_t v) { return __builtin_bswap64(v); }

template <typename T>
inline T ReverseBytes(T v) {
  if constexpr (sizeof(T) == 2) return Reverse16(v);
  if constexpr (sizeof(T) == 4) return Reverse32(v);
  if constexpr (sizeof(T) == 8) return Reverse64(v);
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

// Reverses the integer stored at p in place.
template <typename T>
inline void ReverseInPlace(uint8_t* p) {
  StoreHost<T>(p, ReverseBytes(LoadHost<T>(p)));
}

}  // namespace qx::service
