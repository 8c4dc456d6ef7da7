/*
 * Assembles JPEG segments and Exif/TIFF blocks as plain byte vectors. Builder calls append in the
 * order they are made and return the builder, so a chain reads like the layout of the picture,
 * with the scan call writing the end marker. The TIFF side lays out a directory of fixed size
 * first and puts values too long for their entry behind it. Entry data is copied as it stands, so
 * it must already be in the block's byte order.
 */
#include "common/byte_order.h"
#include "tests/deepscan/jpeg_builder.h"

#include <random>

namespace qx::test {

JpegBuilder::JpegBuilder() : bytes_{0xFF, 0xD8} {}

JpegBuilder& JpegBuilder::Segment(uint8_t code, const Bytes& payload) {
  // The length counts its own two bytes but not FF and the code: 16 payload bytes give 18, stored
  // as 00 12. Above 65533 payload bytes the 16-bit field would wrap.
  const size_t length = payload.size() + 2;
  bytes_.insert(bytes_.end(), {0xFF, code, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
  bytes_.insert(bytes_.end(), payload.begin(), payload.end());
  return *this;
}

JpegBuilder& JpegBuilder::Padding(uint8_t code, size_t totalBytes) {
  // The subtraction is unsigned, so totalBytes must be at least 4.
  Bytes payload(totalBytes - 4, 0x11);
  return Segment(code, payload);
}

JpegBuilder& JpegBuilder::ScanAndEnd(size_t dataBytes, uint64_t seed) {
  Segment(0xDA, {0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
  std::mt19937_64 random(seed);
  size_t written = 0;
  while (written < dataBytes) {
    uint8_t value = static_cast<uint8_t>(random());
    if (value == 0xFF) {
      // A stuffed FF takes two bytes; with room for only one, a plain 0x12 keeps the data at
      // exactly dataBytes.
      if (written + 2 > dataBytes) value = 0x12;
      else {
        bytes_.push_back(0xFF);
        bytes_.push_back(0x00);
        written += 2;
        continue;
      }
    }
    bytes_.push_back(value);
    ++written;
  }
  bytes_.insert(bytes_.end(), {0xFF, 0xD9});
  return *this;
}

JpegBuilder& JpegBuilder::Raw(const Bytes& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

namespace {

void Put16(Bytes& out, size_t at, uint16_t value, bool be) {
  be ? StoreBe16(out.data() + at, value) : StoreLe16(out.data() + at, value);
}
void Put32(Bytes& out, size_t at, uint32_t value, bool be) {
  be ? StoreBe32(out.data() + at, value) : StoreLe32(out.data() + at, value);
}

}  // namespace

Bytes TiffBlock(const std::vector<ExifEntry>& entries, bool be, uint32_t nextIfd) {
  const size_t ifdSize = 2 + 12 * entries.size() + 4;
  Bytes out(8 + ifdSize, 0);
  out[0] = out[1] = be ? 'M' : 'I';
  Put16(out, 2, 42, be);
  Put32(out, 4, 8, be);
  Put16(out, 8, static_cast<uint16_t>(entries.size()), be);
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t at = 10 + 12 * i;
    Put16(out, at, entries[i].tag, be);
    Put16(out, at + 2, entries[i].type, be);
    Put32(out, at + 4, entries[i].count, be);
    if (entries[i].data.size() <= 4) {
      for (size_t j = 0; j < entries[i].data.size(); ++j) out[at + 8 + j] = entries[i].data[j];
    } else {
      // The size before the append is the value's offset from the TIFF header: with two entries
      // the first long value lands at 38.
      Put32(out, at + 8, static_cast<uint32_t>(out.size()), be);
      out.insert(out.end(), entries[i].data.begin(), entries[i].data.end());
    }
  }
  Put32(out, 10 + 12 * entries.size(), nextIfd, be);
  // Slack so the directory's bounds test (offset + 12 * count + 8) passes.
  out.insert(out.end(), 8, 0);
  return out;
}

Bytes ExifPayload(const std::vector<ExifEntry>& entries, bool be, uint32_t nextIfd) {
  Bytes out = {'E', 'x', 'i', 'f', 0, 0};
  const Bytes tiff = TiffBlock(entries, be, nextIfd);
  out.insert(out.end(), tiff.begin(), tiff.end());
  return out;
}

ExifEntry AsciiEntry(uint16_t tag, const std::string& text) {
  Bytes data(text.begin(), text.end());
  // The terminating zero is part of the count, so up to three characters stay inline.
  data.push_back(0);
  return {tag, 2, static_cast<uint32_t>(data.size()), data};
}

ExifEntry LongEntry(uint16_t tag, uint32_t value, bool be) {
  Bytes data(4);
  // 640 becomes 80 02 00 00 in little-endian and 00 00 02 80 in big-endian.
  for (int i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(value >> (be ? 24 - 8 * i : 8 * i));
  return {tag, 4, 1, data};
}

}  // namespace qx::test
