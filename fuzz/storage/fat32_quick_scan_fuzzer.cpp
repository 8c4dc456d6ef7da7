// Runs the live and deleted-file walks of the FAT32 quick scan over a volume
// whose boot sector is valid and whose FAT and folders come from the input:
// the first 8 KiB of the input are the start of the FAT (clusters 0 to
// 2047), the rest is the data area from cluster 2 (the root folder) on.
// Every walk must end, whatever the chains and entries say.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/storage/fat32_fuzz_volume.h"
#include "storage/fat/fat32_collect.h"
#include "storage/fat/fat32_quick_scanner.h"

namespace {

// The first 8 KiB of the input are the start of the FAT (clusters 0 to 2047),
// the rest the data area.
constexpr size_t kFatBytes = 8192;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t fat = std::min(size, kFatBytes);
  qx::fuzz::Fat32FuzzVolume volume({data, data + fat}, {data + fat, data + size});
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
