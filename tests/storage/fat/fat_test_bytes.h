// Hand-built FAT structures for the format tests: boot sectors and 32-byte
// directory entries written field by field from the published layouts.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/byte_order.h"

namespace qx::test {

struct BootSectorSpec {
  uint16_t bytesPerSector = 512;
  uint8_t sectorsPerCluster = 1;
  uint16_t reservedSectors = 32;
  uint8_t numberOfFats = 2;
  uint16_t rootEntries = 0;
  uint32_t totalSectors = 0;  // written to the u16 field when it fits and `small` is set
  bool small = false;
  uint8_t media = 0xF8;
  uint32_t sectorsPerFat = 0;  // written to the u32 field unless `fat16Size`
  bool fat16Size = false;
  uint32_t rootCluster = 2;
};

// A boot sector with `shape`'s geometry, a short jump and the 0x55AA signature.
inline std::array<uint8_t, 512> MakeBootSector(const BootSectorSpec& s) {
  std::array<uint8_t, 512> b{};
  b[0] = 0xEB;
  b[1] = 0x58;
  b[2] = 0x90;
  std::memcpy(b.data() + 3, "MSWIN4.1", 8);
  StoreLe16(&b[11], s.bytesPerSector);
  b[13] = s.sectorsPerCluster;
  StoreLe16(&b[14], s.reservedSectors);
  b[16] = s.numberOfFats;
  StoreLe16(&b[17], s.rootEntries);
  if (s.small)
    StoreLe16(&b[19], static_cast<uint16_t>(s.totalSectors));
  else
    StoreLe32(&b[32], s.totalSectors);
  b[21] = s.media;
  if (s.fat16Size)
    StoreLe16(&b[22], static_cast<uint16_t>(s.sectorsPerFat));
  else
    StoreLe32(&b[36], s.sectorsPerFat);
  StoreLe32(&b[44], s.rootCluster);
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

// A FAT32 boot sector whose data area holds exactly `clusters` clusters of
// one 512-byte sector.
inline BootSectorSpec Fat32WithClusters(uint32_t clusters) {
  BootSectorSpec s;
  s.sectorsPerFat = (clusters + 2) * 4 / 512 + 1;
  s.totalSectors = s.reservedSectors + s.numberOfFats * s.sectorsPerFat + clusters;
  return s;
}

struct EntrySpec {
  std::string name = "FILE    TXT";  // the 11 name bytes
  uint8_t attributes = 0x20;
  uint8_t caseBits = 0;
  uint8_t hundredths = 0;
  uint16_t creationTime = 0x6000;  // 12:00:00
  uint16_t creationDate = 0x5A21;  // 2025-01-01
  uint16_t accessDate = 0x5A21;
  uint32_t firstCluster = 5;
  uint16_t writeTime = 0x6000;
  uint16_t writeDate = 0x5A21;
  uint32_t size = 100;
};

inline std::array<uint8_t, 32> MakeEntry(const EntrySpec& s) {
  std::array<uint8_t, 32> e{};
  std::string name = s.name;
  name.resize(11, ' ');  // a short literal is padded, never read past
  std::memcpy(e.data(), name.data(), 11);
  e[11] = s.attributes;
  e[12] = s.caseBits;
  e[13] = s.hundredths;
  StoreLe16(&e[14], s.creationTime);
  StoreLe16(&e[16], s.creationDate);
  StoreLe16(&e[18], s.accessDate);
  StoreLe16(&e[20], static_cast<uint16_t>(s.firstCluster >> 16));
  StoreLe16(&e[22], s.writeTime);
  StoreLe16(&e[24], s.writeDate);
  StoreLe16(&e[26], static_cast<uint16_t>(s.firstCluster));
  StoreLe32(&e[28], s.size);
  return e;
}

// The checksum long-name entries carry for an 11-byte short name.
inline uint8_t ChecksumOf(const std::string& name11) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i)
    sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<uint8_t>(name11[i]));
  return sum;
}

// One long-name slot with sequence byte `sequence` holding characters
// [13*part, 13*part+13) of `name` (0x0000 after the end, then 0xFFFF).
inline std::array<uint8_t, 32> MakeLfnEntry(uint8_t sequence, const std::u16string& name, int part,
                                            uint8_t checksum) {
  std::array<uint8_t, 32> e{};
  e[0] = sequence;
  e[11] = 0x0F;
  e[13] = checksum;
  static constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (int i = 0; i < 13; ++i) {
    size_t index = static_cast<size_t>(part) * 13 + i;
    char16_t c = index < name.size() ? name[index] : (index == name.size() ? u'\0' : u'\xFFFF');
    StoreLe16(&e[kOffsets[i]], static_cast<uint16_t>(c));
  }
  return e;
}

}  // namespace qx::test
