/*
 * Builds a compound file in memory in two stages. First it hands out sector numbers by growing the
 * allocation table, in the order stream data, directory, table sectors, index sectors; then it
 * sizes the byte buffer and fills in header, data, directory, table and index. A sector's number
 * is its position in the table, so the placing order fixes the layout, and nothing can be written
 * until the sector total is known. The returned struct carries the same sector numbers that were
 * written into the bytes.
 */
#include "tests/deepscan/compound_file_writer.h"

#include <algorithm>

#include "common/byte_order.h"

namespace qx::test {
namespace {

constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kTableSector = 0xFFFFFFFD;
constexpr uint32_t kIndexSector = 0xFFFFFFFC;
// Same value as kFree, but used for directory links and, in streamSectors, for storages.
constexpr uint32_t kNoEntry = 0xFFFFFFFF;

// Rounds up: 513 bytes take two 512-byte sectors, 0 bytes take none.
uint32_t SectorsFor(size_t bytes, uint32_t sectorSize) {
  return static_cast<uint32_t>((bytes + sectorSize - 1) / sectorSize);
}

// Fills one 128-byte directory entry, which must already be zeroed: the name's terminator and the
// skipped fields are never written. Names are cut to 31 units, and the stored length is in bytes
// with the terminator, so "Root Entry" gives 22.
void WriteEntry(uint8_t* entry, const std::u16string& name, uint8_t type, uint32_t rightSibling,
                uint32_t child, uint32_t start, uint64_t size) {
  const size_t chars = std::min<size_t>(name.size(), 31);
  for (size_t i = 0; i < chars; ++i) StoreLe16(entry + 2 * i, name[i]);
  StoreLe16(entry + 64, static_cast<uint16_t>(2 * (chars + 1)));
  entry[66] = type;
  entry[67] = 1;  // black
  StoreLe32(entry + 68, kNoEntry);
  StoreLe32(entry + 72, rightSibling);
  StoreLe32(entry + 76, child);
  StoreLe32(entry + 116, start);
  StoreLe64(entry + 120, size);
}

}  // namespace

CompoundFile WriteCompoundFile(const std::vector<CompoundStream>& streams, uint16_t majorVersion) {
  CompoundFile file;
  const uint32_t ss = majorVersion == 4 ? 4096 : 512;
  file.sectorSize = ss;
  const uint32_t perSector = ss / 4;

  std::vector<uint32_t> table;  // grows as sectors are placed
  // Appends a chain of consecutive sectors and returns its first number. Three sectors placed when
  // the table holds 5 entries add 6, 7 and the end mark, and 5 is returned.
  const auto placeChain = [&](uint32_t count) {
    const uint32_t first = static_cast<uint32_t>(table.size());
    for (uint32_t i = 0; i < count; ++i) table.push_back(i + 1 < count ? first + i + 1 : kEndOfChain);
    return count == 0 ? kEndOfChain : first;
  };
  for (const CompoundStream& stream : streams)
    file.streamSectors.push_back(stream.storage ? kNoEntry : placeChain(SectorsFor(stream.data.size(), ss)));
  const uint32_t entries = static_cast<uint32_t>(streams.size()) + 1;
  file.directorySector = placeChain(SectorsFor(entries * 128, ss));

  // Table and index sectors cover themselves too.
  uint32_t tableCount = 1, indexCount = 0;
  // Adding table sectors can itself call for more, so repeat until the counts suffice. With 128
  // sectors placed at 512 bytes, one table sector makes 129 entries, which need two; 130 entries
  // still fit in two. Counts only grow, so the loop settles.
  while (true) {
    const uint32_t total = static_cast<uint32_t>(table.size()) + tableCount + indexCount;
    const uint32_t neededTable = SectorsFor(total * 4ull, ss);
    const uint32_t neededIndex = neededTable > 109 ? SectorsFor((neededTable - 109) * 4ull, ss - 4) : 0;
    if (neededTable <= tableCount && neededIndex <= indexCount) break;
    tableCount = std::max(tableCount, neededTable);
    indexCount = std::max(indexCount, neededIndex);
  }
  for (uint32_t i = 0; i < tableCount; ++i) {
    file.tableSectors.push_back(static_cast<uint32_t>(table.size()));
    table.push_back(kTableSector);
  }
  for (uint32_t i = 0; i < indexCount; ++i) {
    file.indexSectors.push_back(static_cast<uint32_t>(table.size()));
    table.push_back(kIndexSector);
  }
  // Taken before the padding below, which fills the last table sector but stands for no sectors in
  // the file.
  const uint32_t sectors = static_cast<uint32_t>(table.size());
  table.resize(static_cast<size_t>(tableCount) * perSector, kFree);

  file.bytes.assign(static_cast<size_t>(sectors + 1) * ss, 0);
  uint8_t* header = file.bytes.data();
  const uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(signature, signature + 8, header);
  StoreLe16(header + 24, 0x3E);
  StoreLe16(header + 26, majorVersion);
  StoreLe16(header + 28, 0xFFFE);
  StoreLe16(header + 30, ss == 4096 ? 12 : 9);
  StoreLe16(header + 32, 6);
  StoreLe32(header + 40, ss == 4096 ? SectorsFor(entries * 128, ss) : 0);
  StoreLe32(header + 44, tableCount);
  StoreLe32(header + 48, file.directorySector);
  StoreLe32(header + 56, 4096);
  StoreLe32(header + 60, kEndOfChain);
  StoreLe32(header + 68, indexCount == 0 ? kEndOfChain : file.indexSectors[0]);
  StoreLe32(header + 72, indexCount);
  for (uint32_t i = 0; i < 109; ++i)
    StoreLe32(header + 76 + 4 * i, i < tableCount ? file.tableSectors[i] : kFree);

  // The header fills the slot before sector 0, hence the + 1. The pointers go into file.bytes,
  // which must not be resized from here on.
  const auto sectorAt = [&](uint32_t sector) {
    return file.bytes.data() + static_cast<size_t>(sector + 1) * ss;
  };
  for (size_t s = 0; s < streams.size(); ++s) {
    if (!streams[s].storage)
      std::copy(streams[s].data.begin(), streams[s].data.end(), sectorAt(file.streamSectors[s]));
  }
  uint8_t* directory = sectorAt(file.directorySector);
  WriteEntry(directory, u"Root Entry", 5, kNoEntry, streams.empty() ? kNoEntry : 1, kEndOfChain, 0);
  for (size_t s = 0; s < streams.size(); ++s) {
    // Stream s is entry s + 1, after the root, so its right sibling is s + 2; three streams link
    // 1, 2, 3.
    const uint32_t right = s + 1 < streams.size() ? static_cast<uint32_t>(s + 2) : kNoEntry;
    WriteEntry(directory + 128 * (s + 1), streams[s].name, streams[s].storage ? 1 : 2, right, kNoEntry,
               streams[s].storage ? 0 : file.streamSectors[s], streams[s].data.size());
  }
  for (uint32_t t = 0; t < tableCount; ++t)
    for (uint32_t e = 0; e < perSector; ++e)
      StoreLe32(sectorAt(file.tableSectors[t]) + 4 * e, table[t * perSector + e]);
  const uint32_t perIndex = perSector - 1;
  for (uint32_t i = 0; i < indexCount; ++i) {
    uint8_t* index = sectorAt(file.indexSectors[i]);
    for (uint32_t e = 0; e < perIndex; ++e) {
      // The header lists the first 109 table sectors. At 512 bytes an index sector lists 127 more,
      // so the second starts at 236; its last slot links to the next index sector.
      const uint32_t t = 109 + i * perIndex + e;
      StoreLe32(index + 4 * e, t < tableCount ? file.tableSectors[t] : kFree);
    }
    StoreLe32(index + 4 * perIndex, i + 1 < indexCount ? file.indexSectors[i + 1] : kEndOfChain);
  }
  return file;
}

}  // namespace qx::test
