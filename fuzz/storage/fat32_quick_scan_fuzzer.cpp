// Runs the live and deleted-file walks of the FAT32 quick scan over a volume
// whose boot sector is valid and whose FAT and folders come from the input:
// the first 8 KiB of the input are the start of the FAT (clusters 0 to
// 2047), the rest is the data area from cluster 2 (the root folder) on.
// Every walk must end, whatever the chains and entries say, and the deleted
// files' runs (as the quick scan collects them) never share a cluster nor
// take one the FAT gives to anything.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include "fuzz/storage/fat32_fuzz_volume.h"
#include "storage/fat/fat32_collect.h"
#include "storage/fat/fat32_deleted_runs.h"
#include "storage/fat/fat32_free_clusters.h"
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
  qx::Fat32DeletedFilesScanner* deleted = quick.DeletedFilesScanner();
  if (!deleted) return 0;
  const size_t live = files.size();
  qx::CollectDeletedFat32Files(area, *deleted, quick.FolderClusters(), files);
  qx::Fat32FreeClusters free(deleted->Volume());
  const qx::Fat32LayoutBase& layout = deleted->Volume().Layout();
  const uint64_t clusterSize = layout.GetClusterSize();
  std::set<uint64_t> taken;
  for (size_t i = live; i < files.size(); ++i) {
    for (const qx::FileExtent& extent : files[i]->place->extents) {
      if (qx::HasNoPlace(extent)) continue;
      for (uint64_t sector = extent.start; sector < extent.start + extent.length; ++sector) {
        const uint64_t cluster = (sector * 512 - layout.ClusterToOffset(2)) / clusterSize + 2;
        if (!free.IsFree(static_cast<uint32_t>(cluster))) {
          std::fprintf(stderr, "FAT32: a deleted file's run takes cluster %llu, which the FAT gives out\n",
                       static_cast<unsigned long long>(cluster));
          std::abort();
        }
        if (!taken.insert(sector).second) {
          std::fprintf(stderr, "FAT32: two deleted files share sector %llu\n", static_cast<unsigned long long>(sector));
          std::abort();
        }
      }
    }
  }
  return 0;
}
