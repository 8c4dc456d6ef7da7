// Runs the live and deleted-file walks of the FAT32 quick scan over a volume
// whose boot sector is valid and whose FAT and folders come from the input:
// the first 8 KiB of the input are the start of the FAT (clusters 0 to
// 2047), the rest is the data area from cluster 2 (the root folder) on.
// Every walk must end, whatever the chains and entries say.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "storage/fat/disk_reader.h"
#include "storage/fat/fat32_collect.h"
#include "storage/fat/fat32_quick_scanner.h"

namespace {

constexpr uint32_t kSector = 512;
constexpr uint32_t kSectorsPerCluster = 8;
constexpr uint32_t kClusters = 70000;
constexpr uint32_t kReserved = 32;
constexpr uint32_t kSectorsPerFat = (kClusters + 2) * 4 / kSector + 1;
constexpr uint64_t kFatOffset = uint64_t{kReserved} * kSector;
constexpr uint64_t kDataOffset = uint64_t{kReserved + 2 * kSectorsPerFat} * kSector;
constexpr uint32_t kTotalSectors = kReserved + 2 * kSectorsPerFat + kClusters * kSectorsPerCluster;
constexpr size_t kFatBytes = 8192;

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

class FuzzVolume : public qx::DiskReader {
 public:
  FuzzVolume(const uint8_t* data, size_t size) {
    boot_[0] = 0xEB;
    boot_[2] = 0x90;
    Put16(&boot_[11], kSector);
    boot_[13] = kSectorsPerCluster;
    Put16(&boot_[14], kReserved);
    boot_[16] = 2;
    boot_[21] = 0xF8;
    Put32(&boot_[32], kTotalSectors);
    Put32(&boot_[36], kSectorsPerFat);
    Put32(&boot_[44], 2);
    boot_[510] = 0x55;
    boot_[511] = 0xAA;
    size_t fat = std::min(size, kFatBytes);
    fat_.assign(data, data + fat);
    data_.assign(data + fat, data + size);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzVolume volume(data, size);
  qx::Fat32QuickScanner quick(volume, qx::DefaultFat32NamingOptions(), true);
  quick.Start();
  std::vector<std::unique_ptr<qx::CAbstractFile>> files;
  qx::Fat32DiskArea area{0, volume.GetSize(), 512};
  qx::CollectFat32Files(area, quick, files, qx::kCollectByPieces);
  if (qx::Fat32DeletedFilesScanner* deleted = quick.DeletedFilesScanner()) {
    deleted->Start();
    qx::CollectFat32Files(area, *deleted, files, qx::kCollectFromFirstCluster);
  }
  return 0;
}
