// SampleWriter: builds a sample file field by field (the formats no Debian
// tool writes, and small stand-ins for the ones that do), with seeded random
// bytes for the parts a carver never looks at.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string_view>

#include "common/byte_order.h"
#include "tests/deepscan/carver_samples.h"

namespace qx::test {

class SampleWriter {
 public:
  explicit SampleWriter(uint64_t seed = 1) : random_(seed) {}

  SampleWriter& Raw(std::initializer_list<uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  SampleWriter& Text(std::string_view text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  SampleWriter& Append(const Bytes& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  SampleWriter& Le16(uint16_t v) { return Put(v, 2, false); }
  SampleWriter& Le32(uint32_t v) { return Put(v, 4, false); }
  SampleWriter& Le64(uint64_t v) { return Put(v, 8, false); }
  SampleWriter& Be16(uint16_t v) { return Put(v, 2, true); }
  SampleWriter& Be32(uint32_t v) { return Put(v, 4, true); }
  SampleWriter& Be64(uint64_t v) { return Put(v, 8, true); }
  SampleWriter& Zeros(size_t count) {
    bytes_.resize(bytes_.size() + count, 0);
    return *this;
  }
  // `count` seeded random bytes; with `avoid`, never that byte (so a body
  // cannot hold a marker that starts with it).
  SampleWriter& Random(size_t count, int avoid = -1) {
    for (size_t i = 0; i < count; ++i) {
      uint8_t b = static_cast<uint8_t>(random_());
      if (avoid >= 0 && b == avoid) b ^= 0x01;
      bytes_.push_back(b);
    }
    return *this;
  }
  // Random bytes up to `size` bytes in all.
  SampleWriter& RandomTo(size_t size, int avoid = -1) {
    return size > bytes_.size() ? Random(size - bytes_.size(), avoid) : *this;
  }
  // Overwrites bytes at `offset` (which must lie inside).
  SampleWriter& PatchLe32(size_t offset, uint32_t v) {
    StoreLe32(bytes_.data() + offset, v);
    return *this;
  }
  SampleWriter& PatchBe64(size_t offset, uint64_t v) {
    StoreBe64(bytes_.data() + offset, v);
    return *this;
  }
  SampleWriter& PatchText(size_t offset, std::string_view text) {
    std::memcpy(bytes_.data() + offset, text.data(), text.size());
    return *this;
  }

  size_t size() const { return bytes_.size(); }
  const Bytes& bytes() const { return bytes_; }

 private:
  SampleWriter& Put(uint64_t v, int width, bool bigEndian) {
    for (int i = 0; i < width; ++i) {
      const int shift = 8 * (bigEndian ? width - 1 - i : i);
      bytes_.push_back(static_cast<uint8_t>(v >> shift));
    }
    return *this;
  }

  std::mt19937_64 random_;
  Bytes bytes_;
};

}  // namespace qx::test
