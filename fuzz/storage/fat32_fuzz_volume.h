// A FAT32 volume for the FAT fuzz targets: a valid boot sector of fixed
// geometry (4096-byte clusters, 70000 clusters, root at cluster 2) over a FAT
// and a data area that the target supplies. What the target leaves out reads
// as zeros.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "storage/fat/disk_reader.h"

namespace qx::fuzz {

class Fat32FuzzVolume : public DiskReader {
 public:
  static constexpr uint32_t kSector = 512;
  static constexpr uint32_t kSectorsPerCluster = 8;
  static constexpr uint32_t kClusterSize = kSector * kSectorsPerCluster;
  static constexpr uint32_t kClusters = 70000;
  static constexpr uint32_t kReserved = 32;
  static constexpr uint32_t kSectorsPerFat = (kClusters + 2) * 4 / kSector + 1;
  static constexpr uint64_t kFatOffset = uint64_t{kReserved} * kSector;
  static constexpr uint64_t kDataOffset = uint64_t{kReserved + 2 * kSectorsPerFat} * kSector;
  static constexpr uint32_t kTotalSectors = kReserved + 2 * kSectorsPerFat + kClusters * kSectorsPerCluster;

  // `fat`: the first bytes of the FAT (entry n at 4n); `data`: the data area
  // from cluster 2 on.
  Fat32FuzzVolume(std::vector<uint8_t> fat, std::vector<uint8_t> data) : fat_(std::move(fat)), data_(std::move(data)) {
    boot_[0] = 0xEB;
    boot_[2] = 0x90;
    StoreLe16(&boot_[11], kSector);
    boot_[13] = kSectorsPerCluster;
    StoreLe16(&boot_[14], kReserved);
    boot_[16] = 2;
    boot_[21] = 0xF8;
    StoreLe32(&boot_[32], kTotalSectors);
    StoreLe32(&boot_[36], kSectorsPerFat);
    StoreLe32(&boot_[44], 2);
    boot_[510] = 0x55;
    boot_[511] = 0xAA;
  }

  uint64_t GetSize() const override { return uint64_t{kTotalSectors} * kSector; }
  int32_t Read(uint64_t offset, void* buffer, uint32_t length) override {
    if (offset >= GetSize()) return -1;
    length = static_cast<uint32_t>(std::min<uint64_t>(length, GetSize() - offset));
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, length);
    Overlay(out, offset, length, 0, boot_, sizeof boot_);
    Overlay(out, offset, length, kFatOffset, fat_.data(), fat_.size());
    Overlay(out, offset, length, kDataOffset, data_.data(), data_.size());
    return static_cast<int32_t>(length);
  }

 private:
  static void Overlay(uint8_t* out, uint64_t offset, uint32_t length, uint64_t at, const uint8_t* bytes,
                      size_t count) {
    uint64_t from = std::max(offset, at);
    uint64_t to = std::min(offset + length, at + count);
    if (from < to) std::memcpy(out + (from - offset), bytes + (from - at), to - from);
  }

  uint8_t boot_[512] = {};
  std::vector<uint8_t> fat_;
  std::vector<uint8_t> data_;
};

}  // namespace qx::fuzz
