/*
 * Builds a TIFF-like file in memory by appending blocks and handing back their offsets. Values too
 * long for an entry are written first, and the field made from them carries their offset into a
 * directory. Offsets not known until later are filled in by patching bytes already written. The
 * header points at no directory until First is called.
 */
#include "tests/deepscan/tiff_writer.h"

#include <algorithm>
#include <random>

#include "common/byte_order.h"

namespace qx::test {

TiffField ShortField(uint16_t tag, uint16_t value) { return {tag, 3, 1, value}; }
TiffField LongField(uint16_t tag, uint32_t value) { return {tag, 4, 1, value}; }

TiffWriter::TiffWriter(bool bigEndian, Bytes magic) : bigEndian_(bigEndian) {
  // The magic doesn't set the byte order; bigEndian alone decides how later numbers are stored.
  if (magic.empty()) magic = bigEndian ? Bytes{'M', 'M', 0, 42} : Bytes{'I', 'I', 42, 0};
  bytes_ = magic;
  bytes_.resize(8, 0);
}

void TiffWriter::Put16(uint8_t* p, uint16_t v) const {
  if (bigEndian_) {
    StoreBe16(p, v);
  } else {
    StoreLe16(p, v);
  }
}

void TiffWriter::Put32(uint8_t* p, uint32_t v) const {
  if (bigEndian_) {
    StoreBe32(p, v);
  } else {
    StoreLe32(p, v);
  }
}

uint32_t TiffWriter::Data(const Bytes& data) {
  // TIFF wants even offsets, so a 13-byte buffer is padded and the block starts at 14.
  if (bytes_.size() % 2 != 0) bytes_.push_back(0);
  const uint32_t at = End();
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  return at;
}

void TiffWriter::Append(const Bytes& data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }

TiffField TiffWriter::Text(uint16_t tag, const std::string& text) {
  Bytes data(text.begin(), text.end());
  data.push_back(0);
  const uint32_t count = static_cast<uint32_t>(data.size());
  // The count includes the terminating zero: "abc" counts 4 and stays inline, while "Canon" counts
  // 6 and is stored as a block.
  if (count <= 4) {
    data.resize(4, 0);
    return {tag, 2, count, bigEndian_ ? LoadBe32(data.data()) : LoadLe32(data.data())};
  }
  return {tag, 2, count, Data(data)};
}

TiffField TiffWriter::Shorts(uint16_t tag, const std::vector<uint16_t>& values) {
  Bytes data(values.size() * 2);
  for (size_t i = 0; i < values.size(); ++i) Put16(data.data() + 2 * i, values[i]);
  if (data.size() <= 4) {
    data.resize(4, 0);
    return {tag, 3, static_cast<uint32_t>(values.size()), bigEndian_ ? LoadBe32(data.data()) : LoadLe32(data.data())};
  }
  return {tag, 3, static_cast<uint32_t>(values.size()), Data(data)};
}

TiffField TiffWriter::Longs(uint16_t tag, const std::vector<uint32_t>& values) {
  if (values.size() == 1) return LongField(tag, values[0]);
  Bytes data(values.size() * 4);
  for (size_t i = 0; i < values.size(); ++i) Put32(data.data() + 4 * i, values[i]);
  return {tag, 4, static_cast<uint32_t>(values.size()), Data(data)};
}

uint32_t TiffWriter::Directory(std::vector<TiffField> fields, uint32_t next) {
  // TIFF requires ascending tags. Callers that patch an entry by position must count in this
  // sorted order.
  std::stable_sort(fields.begin(), fields.end(), [](const TiffField& a, const TiffField& b) { return a.tag < b.tag; });
  Bytes directory(2 + 12 * fields.size() + 4, 0);
  Put16(directory.data(), static_cast<uint16_t>(fields.size()));
  for (size_t i = 0; i < fields.size(); ++i) {
    uint8_t* entry = directory.data() + 2 + 12 * i;
    const TiffField& f = fields[i];
    Put16(entry, f.tag);
    Put16(entry + 2, f.type);
    Put32(entry + 4, f.count);
    // A single short sits in the value field's first two bytes.
    if (f.type == 3 && f.count == 1) {
      // A 32-bit store in a big-endian file would put 0x8799 in the last two bytes, and a reader
      // of the short would see 0.
      Put16(entry + 8, static_cast<uint16_t>(f.value));
    } else if ((f.type == 2 || f.type == 3) && f.count * (f.type == 3 ? 2u : 1u) <= 4) {
      // Already laid out in file order by Text/Shorts.
      if (bigEndian_) {
        StoreBe32(entry + 8, f.value);
      } else {
        StoreLe32(entry + 8, f.value);
      }
    } else {
      Put32(entry + 8, f.value);
    }
  }
  Put32(directory.data() + 2 + 12 * fields.size(), next);
  return Data(directory);
}

void TiffWriter::Link(uint32_t directory, uint32_t next) {
  // The entry count is read back to find the next-directory field: with one entry at offset 8,
  // that is 8 + 2 + 12 = 22.
  const uint16_t count = bigEndian_ ? LoadBe16(bytes_.data() + directory) : LoadLe16(bytes_.data() + directory);
  Patch32(directory + 2 + 12u * count, next);
}

void TiffWriter::First(uint32_t directory) { Patch32(4, directory); }

// The four bytes must already exist. Entry i's value field is at directory + 2 + 12 * i + 8.
void TiffWriter::Patch32(uint32_t offset, uint32_t value) { Put32(bytes_.data() + offset, value); }

// The same seed gives the same bytes on every run, so expected sizes and contents are repeatable.
Bytes SeededBytes(size_t size, uint64_t seed) {
  std::mt19937_64 random(seed);
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

}  // namespace qx::test
