/*
 * Builds a ZIP archive in memory, byte by byte, and notes where its parts start. Local headers
 * with their data come first, then the central directory, then the end record. Each offset is
 * taken from the buffer's size just before the part is appended, so the order of the writes is
 * what makes the recorded offsets right.
 */
#include "tests/deepscan/zip_builder.h"

#include <random>

#include "common/byte_order.h"

namespace qx::test {
namespace {

void Put16(Bytes& out, uint16_t v) {
  uint8_t b[2];
  StoreLe16(b, v);
  out.insert(out.end(), b, b + 2);
}

void Put32(Bytes& out, uint32_t v) {
  uint8_t b[4];
  StoreLe32(b, v);
  out.insert(out.end(), b, b + 4);
}

}  // namespace

// Only lowercase letters, so no record signature, which begins with "PK", can turn up inside the
// data; one seed gives the same bytes each time.
Bytes ZipData(size_t size, uint64_t seed) {
  std::mt19937_64 random(seed);
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>('a' + random() % 26);
  return bytes;
}

ZipArchive BuildZip(const std::vector<ZipMember>& members, const std::string& comment) {
  ZipArchive zip;
  Bytes& out = zip.bytes;
  for (const ZipMember& m : members) {
    zip.localHeaders.push_back(out.size());
    // A streamed member has zero sizes here and flag bit 3 set: its real sizes follow the data.
    const uint32_t size = m.streamed ? 0 : static_cast<uint32_t>(m.data.size());
    Put32(out, 0x04034b50);
    Put16(out, 20);
    Put16(out, m.streamed ? 8 : 0);
    Put16(out, 0);  // stored
    Put32(out, 0);  // time and date
    Put32(out, 0);  // CRC (the carver does not check it)
    Put32(out, size);
    Put32(out, size);
    Put16(out, static_cast<uint16_t>(m.name.size()));
    Put16(out, 0);
    out.insert(out.end(), m.name.begin(), m.name.end());
    out.insert(out.end(), m.data.begin(), m.data.end());
    if (m.streamed) {
      Put32(out, 0x08074b50);
      Put32(out, 0);
      Put32(out, static_cast<uint32_t>(m.data.size()));
      Put32(out, static_cast<uint32_t>(m.data.size()));
    }
  }
  zip.centralDirectory = out.size();
  for (size_t i = 0; i < members.size(); ++i) {
    const ZipMember& m = members[i];
    Put32(out, 0x02014b50);
    Put16(out, 20);
    Put16(out, 20);
    Put16(out, m.streamed ? 8 : 0);
    Put16(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    // The real sizes, for streamed members too.
    Put32(out, static_cast<uint32_t>(m.data.size()));
    Put32(out, static_cast<uint32_t>(m.data.size()));
    Put16(out, static_cast<uint16_t>(m.name.size()));
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, 0);
    Put32(out, static_cast<uint32_t>(zip.localHeaders[i]));
    out.insert(out.end(), m.name.begin(), m.name.end());
  }
  zip.endRecord = out.size();
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint16_t>(members.size()));
  Put16(out, static_cast<uint16_t>(members.size()));
  // One unstreamed member "a" with 5 data bytes: the directory starts at 30 + 1 + 5 = 36, the end
  // record at 36 + 46 + 1 = 83, so 47 is stored.
  Put32(out, static_cast<uint32_t>(zip.endRecord - zip.centralDirectory));
  Put32(out, static_cast<uint32_t>(zip.centralDirectory));
  Put16(out, static_cast<uint16_t>(comment.size()));
  out.insert(out.end(), comment.begin(), comment.end());
  return zip;
}

}  // namespace qx::test
