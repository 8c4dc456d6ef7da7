// A test-side writer of TIFF-structured files (after the public TIFF 6.0
// description): a header, directories of 12-byte entries, and data blocks
// laid one after another in the order they are added, so a test decides what
// ends the file. Camera raw files are such files with telling tags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qx::test {

using Bytes = std::vector<uint8_t>;

struct TiffField {
  uint16_t tag = 0;
  uint16_t type = 0;   // 1 byte, 2 ascii, 3 short, 4 long, 5 rational, 7 undefined
  uint32_t count = 0;
  uint32_t value = 0;  // the value itself (fits in 4 bytes) or the data's offset
};

// Fields of one value.
TiffField ShortField(uint16_t tag, uint16_t value);
TiffField LongField(uint16_t tag, uint32_t value);

class TiffWriter {
 public:
  // `magic` is the 4 header bytes; empty for "II*\0" or "MM\0*" by `bigEndian`.
  explicit TiffWriter(bool bigEndian, Bytes magic = {});

  bool BigEndian() const { return bigEndian_; }
  uint32_t End() const { return static_cast<uint32_t>(bytes_.size()); }

  // Appends bytes (at an even offset) and returns where they start.
  uint32_t Data(const Bytes& data);
  // Data fields: the bytes appended, the field pointing at them.
  TiffField Text(uint16_t tag, const std::string& text);  // NUL added
  TiffField Shorts(uint16_t tag, const std::vector<uint16_t>& values);
  TiffField Longs(uint16_t tag, const std::vector<uint32_t>& values);
  // Appends a directory; `next` is the next directory's offset (0: none).
  uint32_t Directory(std::vector<TiffField> fields, uint32_t next = 0);
  // Sets the next-directory link of the directory at `directory`.
  void Link(uint32_t directory, uint32_t next);
  // Sets the header's first-directory offset.
  void First(uint32_t directory);
  // Writes 32 bits at `offset` in the file's byte order.
  void Patch32(uint32_t offset, uint32_t value);
  // Appends raw bytes with no alignment.
  void Append(const Bytes& data);

  const Bytes& bytes() const { return bytes_; }

 private:
  void Put16(uint8_t* p, uint16_t v) const;
  void Put32(uint8_t* p, uint32_t v) const;

  bool bigEndian_;
  Bytes bytes_;
};

// `size` seeded random bytes (strip data, raw data).
Bytes SeededBytes(size_t size, uint64_t seed);

}  // namespace qx::test
