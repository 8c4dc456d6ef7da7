// Hand-built exFAT structures for the rebuild tests: boot sectors, directory
// entry sets (file, stream extension and name entries with their checksum,
// live or deleted) and 512-byte sectors holding them, written field by field
// from the published layout.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/byte_order.h"

namespace qx::test {

using ExfatSector = std::array<uint8_t, 512>;
using ExfatEntry = std::array<uint8_t, 32>;

struct ExfatBootSpec {
  uint8_t sectorShift = 9;
  uint8_t clusterShift = 3;  // 4 KiB clusters with 512-byte sectors
  uint64_t volumeSectors = 0x10000;
  uint32_t fatOffset = 2048;  // sectors
  uint32_t fatLength = 64;
  uint32_t heapOffset = 4096;
  uint32_t clusterCount = 7680;
  uint32_t rootCluster = 5;
};

inline ExfatSector MakeExfatBootSector(const ExfatBootSpec& s) {
  ExfatSector b{};
  b[0] = 0xEB;
  b[1] = 0x76;
  b[2] = 0x90;
  std::memcpy(b.data() + 3, "EXFAT   ", 8);
  StoreLe64(&b[72], s.volumeSectors);
  StoreLe32(&b[80], s.fatOffset);
  StoreLe32(&b[84], s.fatLength);
  StoreLe32(&b[88], s.heapOffset);
  StoreLe32(&b[92], s.clusterCount);
  StoreLe32(&b[96], s.rootCluster);
  b[108] = s.sectorShift;
  b[109] = s.clusterShift;
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

struct ExfatFileSpec {
  std::u16string name;
  uint64_t dataLength = 0;
  uint32_t firstCluster = 0;
  bool folder = false;
  bool deleted = false;
  uint16_t date = (44u << 9) | (6u << 5) | 15u;    // 2024-06-15
  uint16_t time = (12u << 11) | (30u << 5) | 10u;  // 12:30:20
  uint8_t tenMs = 0;
};

// The file entry, the stream extension and ceil(name / 15) name entries.
inline std::vector<ExfatEntry> MakeExfatEntrySet(const ExfatFileSpec& s) {
  const size_t nameEntries = (s.name.size() + 14) / 15;
  std::vector<ExfatEntry> set(2 + nameEntries);
  const uint8_t live = s.deleted ? 0x00 : 0x80;
  ExfatEntry& file = set[0];
  file[0] = 0x05 | live;
  file[1] = static_cast<uint8_t>(1 + nameEntries);
  StoreLe16(&file[4], s.folder ? 0x10 : 0x20);
  StoreLe16(&file[12], s.time);
  StoreLe16(&file[14], s.date);
  file[21] = s.tenMs;
  ExfatEntry& stream = set[1];
  stream[0] = 0x40 | live;
  stream[1] = 0x03;  // allocation possible, contiguous
  stream[3] = static_cast<uint8_t>(s.name.size());
  StoreLe64(&stream[8], s.dataLength);
  StoreLe32(&stream[20], s.firstCluster);
  StoreLe64(&stream[24], s.dataLength);
  for (size_t i = 0; i < nameEntries; ++i) {
    ExfatEntry& name = set[2 + i];
    name[0] = 0x41 | live;
    for (size_t c = 0; c < 15 && i * 15 + c < s.name.size(); ++c)
      StoreLe16(&name[2 + 2 * c], s.name[i * 15 + c]);
  }
  uint16_t checksum = 0;
  for (size_t e = 0; e < set.size(); ++e) {
    for (size_t b = 0; b < 32; ++b) {
      if (e == 0 && (b == 2 || b == 3)) continue;
      checksum = static_cast<uint16_t>(((checksum & 1) ? 0x8000 : 0) + (checksum >> 1) + set[e][b]);
    }
  }
  StoreLe16(&file[2], checksum);
  return set;
}

// Entries laid out one after another from slot `first` of consecutive
// sectors (as many as they need).
inline std::vector<ExfatSector> ExfatSectorsOf(const std::vector<ExfatEntry>& entries, size_t first = 0) {
  std::vector<ExfatSector> sectors((first + entries.size() + 15) / 16);
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t slot = first + i;
    std::memcpy(sectors[slot / 16].data() + (slot % 16) * 32, entries[i].data(), 32);
  }
  return sectors;
}

inline std::vector<ExfatEntry> Concat(std::vector<std::vector<ExfatEntry>> sets) {
  std::vector<ExfatEntry> all;
  for (auto& set : sets) all.insert(all.end(), set.begin(), set.end());
  return all;
}

// The up-case directory entry naming `cluster`.
inline ExfatEntry MakeExfatUpcaseEntry(uint32_t cluster) {
  ExfatEntry e{};
  e[0] = 0x82;
  StoreLe32(&e[20], cluster);
  StoreLe32(&e[24], 5836);
  return e;
}

// The first sector of the recommended up-case table, uncompressed.
inline ExfatSector MakeUncompressedUpcaseSector() {
  ExfatSector s{};
  for (uint32_t c = 0; c < 128; ++c)
    StoreLe16(&s[2 * c], static_cast<uint16_t>(c >= 'a' && c <= 'z' ? c - 32 : c));
  return s;
}

}  // namespace qx::test
