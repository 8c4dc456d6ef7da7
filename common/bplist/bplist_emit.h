// The byte-level pieces of writing a binary property list, shared by the
// dictionary writer (bplist_writer.cpp) and the flat writer
// (bplist_flat_writer.h), so that both lay out markers, strings, integers and
// the trailer the same way. Internal to common/bplist.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx::bplist_emit {

// The width of a reference or an offset that can hold `value`.
inline int sizeClass(uint64_t value) { return value < 256 ? 1 : value < 65536 ? 2 : 4; }

// Collects the list's bytes in the caller's buffer (which a writer may keep
// from list to list) and hands them on at once: a stream write per byte made
// the writer the main cost of every message the service sends.
class Emitter {
 public:
  explicit Emitter(std::vector<uint8_t>& out) : out_(out) { out_.clear(); }

  bool ok() const { return ok_; }
  uint32_t position() const { return static_cast<uint32_t>(out_.size()); }

  void bytes(const void* data, size_t count) {
    if (!ok_) return;
    if (count > UINT32_MAX - out_.size()) {
      ok_ = false;
      return;
    }
    const auto* first = static_cast<const uint8_t*>(data);
    out_.insert(out_.end(), first, first + count);
  }
  void byte(uint8_t value) {
    if (ok_) out_.push_back(value);
  }
  void bigEndian(uint64_t value, int width) {
    uint8_t out[8];
    for (int i = 0; i < width; ++i) out[i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
    bytes(out, static_cast<size_t>(width));
  }
  // A marker with its count in the low nibble, or 0xF and an integer object.
  void marker(uint8_t kind, uint64_t count) {
    if (count < 15) {
      byte(static_cast<uint8_t>(kind | count));
      return;
    }
    byte(static_cast<uint8_t>(kind | 0x0F));
    int width = sizeClass(count);
    byte(static_cast<uint8_t>(0x10 | (width == 1 ? 0 : width == 2 ? 1 : 2)));
    bigEndian(count, width);
  }
  // An integer object of 1, 2, 4 or 8 bytes holding the low `width` bytes of
  // `raw`.
  void integer(uint64_t raw, int width) {
    byte(static_cast<uint8_t>(0x10 | (width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3)));
    bigEndian(raw, width);
  }
  // A string object: ASCII as it stands, anything else as UTF-16 (`units`
  // is scratch space).
  void string(const char* text, uint32_t length, std::vector<uint16_t>& units);
  // "bplist00".
  void header() { bytes("bplist00", 8); }
  // The offset table of the objects (their positions, in object order) and
  // the trailer; the top object is the first.
  void trailer(const std::vector<uint32_t>& offsets, int refSize);

 private:
  std::vector<uint8_t>& out_;
  bool ok_ = true;
};

}  // namespace qx::bplist_emit
