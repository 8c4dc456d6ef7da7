// Small helpers for hand-built sample files: byte strings joined from parts,
// numbers in either byte order, text, and seeded random bodies.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string_view>

#include "common/byte_order.h"
#include "tests/deepscan/carver_samples.h"

namespace qx::test {

inline Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// `file` with `part` written over it at `at`, grown with zeros to hold it.
inline Bytes Put(Bytes file, size_t at, const Bytes& part) {
  if (file.size() < at + part.size()) file.resize(at + part.size(), 0);
  std::copy(part.begin(), part.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
  return file;
}

inline Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes Le16(uint16_t value) {
  Bytes out(2);
  StoreLe16(out.data(), value);
  return out;
}
inline Bytes Le32(uint32_t value) {
  Bytes out(4);
  StoreLe32(out.data(), value);
  return out;
}
inline Bytes Le64(uint64_t value) {
  Bytes out(8);
  StoreLe64(out.data(), value);
  return out;
}
inline Bytes Be16(uint16_t value) {
  Bytes out(2);
  StoreBe16(out.data(), value);
  return out;
}
inline Bytes Be24(uint32_t value) {
  Bytes out(3);
  StoreBe24(out.data(), value);
  return out;
}
inline Bytes Be32(uint32_t value) {
  Bytes out(4);
  StoreBe32(out.data(), value);
  return out;
}
inline Bytes Be64(uint64_t value) {
  Bytes out(8);
  StoreBe64(out.data(), value);
  return out;
}

// `size` random bytes from `seed`; with `noZero`, none is 0.
inline Bytes Body(size_t size, uint64_t seed, bool noZero = false) {
  std::mt19937_64 random(seed);
  Bytes bytes(size);
  for (uint8_t& b : bytes) {
    b = static_cast<uint8_t>(random());
    if (noZero && b == 0) b = 0x20;
  }
  return bytes;
}

inline Bytes Zeros(size_t count) { return Bytes(count, 0); }

}  // namespace qx::test
