// Builds JPEG byte streams by hand, segment by segment, so tests can put a
// marker header or the end marker exactly where they want it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qx::test {

using Bytes = std::vector<uint8_t>;

class JpegBuilder {
 public:
  JpegBuilder();  // starts with FF D8
  // A segment FF <code> with a 16-bit length of 2 + payload size.
  JpegBuilder& Segment(uint8_t code, const Bytes& payload);
  // A segment whose total size (4 header bytes + payload) is `totalBytes`.
  JpegBuilder& Padding(uint8_t code, size_t totalBytes);
  // FF DA with a small header, then `dataBytes` of entropy-coded data that
  // hold no FF D9 (every FF is stuffed with 00), then FF D9.
  JpegBuilder& ScanAndEnd(size_t dataBytes, uint64_t seed = 7);
  // Raw bytes appended as they are.
  JpegBuilder& Raw(const Bytes& bytes);

  const Bytes& bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }

 private:
  Bytes bytes_;
};

// An APP1 Exif payload ("Exif\0\0" + TIFF block) built from one IFD whose
// entries are given, little- or big-endian. Entries with data longer than four
// bytes get it appended after the IFD.
struct ExifEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  Bytes data;  // the value's bytes in the block's byte order (inline when <= 4)
};
Bytes ExifPayload(const std::vector<ExifEntry>& entries, bool bigEndian, uint32_t nextIfd = 0);
// The TIFF block alone (what ParseExifIfd walks).
Bytes TiffBlock(const std::vector<ExifEntry>& entries, bool bigEndian, uint32_t nextIfd = 0);

ExifEntry AsciiEntry(uint16_t tag, const std::string& text);
ExifEntry LongEntry(uint16_t tag, uint32_t value, bool bigEndian);

}  // namespace qx::test
