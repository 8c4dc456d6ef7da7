// A FAT32 volume made in memory for edge cases that real tools cannot be
// asked to produce: a large virtual volume that reads as zeros except for the
// boot sector, the FAT entries and the folder clusters a test plants.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>

#include "storage/fat/disk_reader.h"
#include "tests/storage/fat/fat_test_bytes.h"

namespace qx::test {

class PlantedVolume : public DiskReader {
 public:
  static constexpr uint32_t kSectorSize = 512;
  static constexpr uint32_t kSectorsPerCluster = 8;  // 4096-byte clusters
  static constexpr uint32_t kClusterSize = kSectorSize * kSectorsPerCluster;
  static constexpr uint32_t kClusters = 70000;
  static constexpr uint32_t kEndOfChain = 0x0FFFFFFF;

  PlantedVolume() {
    spec_.sectorsPerCluster = kSectorsPerCluster;
    spec_.sectorsPerFat = (kClusters + 2) * 4 / kSectorSize + 1;
    spec_.totalSectors = spec_.reservedSectors + spec_.numberOfFats * spec_.sectorsPerFat + kClusters * kSectorsPerCluster;
    auto boot = MakeBootSector(spec_);
    Plant(0, std::string(reinterpret_cast<const char*>(boot.data()), boot.size()));
    SetFat(0, 0x0FFFFFF8);
    SetFat(1, kEndOfChain);
    SetFat(2, kEndOfChain);  // the root folder: one cluster
  }

  uint64_t ClusterOffset(uint32_t cluster) const {
    uint64_t firstData = spec_.reservedSectors + spec_.numberOfFats * spec_.sectorsPerFat;
    return (firstData + static_cast<uint64_t>(cluster - 2) * kSectorsPerCluster) * kSectorSize;
  }
  void SetFat(uint32_t cluster, uint32_t value) {
    std::string bytes(4, '\0');
    StoreLe32(reinterpret_cast<uint8_t*>(bytes.data()), value);
    Plant(static_cast<uint64_t>(spec_.reservedSectors) * kSectorSize + cluster * 4ULL, bytes);
  }
  // Writes 32-byte entries at the start of a cluster.
  void SetFolder(uint32_t cluster, const std::vector<std::array<uint8_t, 32>>& entries) {
    std::string bytes;
    for (const auto& e : entries) bytes.append(reinterpret_cast<const char*>(e.data()), e.size());
    Plant(ClusterOffset(cluster), bytes);
  }
  void Plant(uint64_t offset, const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) bytes_[offset + i] = bytes[i];
  }

  uint64_t GetSize() const override { return static_cast<uint64_t>(spec_.totalSectors) * kSectorSize; }
  int32_t Read(uint64_t offset, void* buffer, uint32_t length) override {
    if (offset >= GetSize()) return -1;
    length = static_cast<uint32_t>(std::min<uint64_t>(length, GetSize() - offset));
    auto* out = static_cast<char*>(buffer);
    std::memset(out, 0, length);
    for (auto it = bytes_.lower_bound(offset); it != bytes_.end() && it->first < offset + length; ++it)
      out[it->first - offset] = it->second;
    return static_cast<int32_t>(length);
  }

 private:
  BootSectorSpec spec_;
  std::map<uint64_t, char> bytes_;
};

// Entries of a folder's first cluster: "." and "..".
inline std::array<uint8_t, 32> DotEntry(bool dotDot, uint32_t cluster) {
  EntrySpec shape;
  shape.name = dotDot ? "..         " : ".          ";
  shape.attributes = 0x10;
  shape.firstCluster = cluster;
  shape.size = 0;
  return MakeEntry(shape);
}

inline std::array<uint8_t, 32> FileEntry(const std::string& name11, uint32_t cluster, uint32_t size,
                                         uint8_t attributes = 0x20) {
  EntrySpec shape;
  shape.name = name11;
  shape.firstCluster = cluster;
  shape.size = size;
  shape.attributes = attributes;
  return MakeEntry(shape);
}

}  // namespace qx::test
