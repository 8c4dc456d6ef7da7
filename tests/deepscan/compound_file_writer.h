// A small writer of compound files (structured storage), from the public
// description of the format: a header, stream data in whole sectors, one
// directory of a root entry and its streams chained as right siblings, the
// allocation table and, when the table needs more than 109 sectors, a chain
// of index sectors. Streams never use the mini stream: the compound-file
// carver reads only the header, the table, the directory and the first sector
// of a stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qx::test {

using Bytes = std::vector<uint8_t>;

struct CompoundStream {
  std::u16string name;
  Bytes data;
  bool storage = false;  // a storage entry (no data) instead of a stream
};

struct CompoundFile {
  Bytes bytes;
  uint32_t sectorSize = 512;
  uint32_t directorySector = 0;         // first sector of the directory
  std::vector<uint32_t> tableSectors;   // sectors of the allocation table
  std::vector<uint32_t> indexSectors;   // sectors of the table's index chain
  std::vector<uint32_t> streamSectors;  // first sector of each stream (UINT32_MAX for a storage)
};

// Version 3 files have 512-byte sectors, version 4 files 4096-byte ones.
CompoundFile WriteCompoundFile(const std::vector<CompoundStream>& streams, uint16_t majorVersion = 3);

}  // namespace qx::test
