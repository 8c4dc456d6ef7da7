// A small writer of stored ZIP archives for carver tests that need exact
// control: member names that set marks, members whose data length puts the
// next header at a chosen offset, streamed members (flag bit 3, sizes 0 in
// the local header, data descriptor after the data), and the bytes of any
// record left open for a test to damage.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qx::test {

using Bytes = std::vector<uint8_t>;

struct ZipMember {
  std::string name;
  Bytes data;
  bool streamed = false;  // bit 3 with a 16-byte data descriptor
};

struct ZipArchive {
  Bytes bytes;
  std::vector<size_t> localHeaders;  // offset of each member's local header
  size_t centralDirectory = 0;
  size_t endRecord = 0;
};

ZipArchive BuildZip(const std::vector<ZipMember>& members, const std::string& comment = "");

// `size` bytes of text that hold no "PK".
Bytes ZipData(size_t size, uint64_t seed = 1);

}  // namespace qx::test
