// Small builders for the catalog-rebuild tests: directory sectors made of
// 32-byte entries, and entries as the parser would hand them over.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/fat/fat_dir_entry.h"
#include "tests/storage/fat/planted_volume.h"

namespace qx::test {

using RawEntry = std::array<uint8_t, 32>;

// 512 bytes: `entries` from the start, zeros (free entries) after them.
inline std::vector<uint8_t> Sector(const std::vector<RawEntry>& entries) {
  std::vector<uint8_t> sector(512, 0);
  for (size_t i = 0; i < entries.size() && i < 16; ++i)
    std::copy(entries[i].begin(), entries[i].end(), sector.begin() + static_cast<ptrdiff_t>(i * 32));
  return sector;
}

// An 11-byte short name "Fnnnnnnn TXT" for file number n.
inline std::string NumberedName11(int n) {
  std::string digits = std::to_string(n);
  return "F" + std::string(7 - digits.size(), '0') + digits + "TXT";
}

// An entry that fails validation: its first cluster marks the end of a chain.
inline RawEntry InvalidEntry() {
  RawEntry entry = FileEntry("BAD     BIN", 0x0FFFFFFF, 10);
  return entry;
}

struct ParsedEntry {
  std::string name;  // short and long name
  uint32_t firstCluster = 0;
  uint32_t folderCluster = 0xFFFFFFFF;
  uint32_t parentCluster = 0xFFFFFFFF;
  bool directory = false;
  bool deleted = false;
  uint32_t size = 0;
  uint64_t position = 0;
};

inline std::unique_ptr<Fat32DirEntry> MakeParsed(const ParsedEntry& p) {
  auto entry = std::make_unique<Fat32DirEntry>(p.firstCluster);
  entry->shortName = p.name;
  entry->longName = p.name;
  entry->folderCluster = p.folderCluster;
  entry->parentCluster = p.parentCluster;
  entry->directory = p.directory;
  entry->attributes = p.directory ? kAttrDirectory : 0x20;
  entry->deleted = p.deleted;
  entry->size = p.size;
  entry->position = p.position;
  return entry;
}

}  // namespace qx::test
