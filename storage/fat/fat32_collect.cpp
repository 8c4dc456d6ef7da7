#include "storage/fat/fat32_collect.h"

#include <algorithm>
#include <cstdio>

#include "platform/text/text_codec.h"
#include "storage/fat/disk_reader.h"
#include "storage/fat/fat32_deleted_runs.h"
#include "storage/fat/fat32_quick_scanner.h"
#include "storage/fat/fat_boot_sector.h"
#include "storage/fat/fat_naming.h"

namespace qx {
namespace {

// A found file of `info`'s path, size and time whose extents will be
// absolute sectors of the image.
std::unique_ptr<CAbstractFile> NewFoundFileInSectors(const Fat32FileInfo& info) {
  auto file = std::make_unique<CAbstractFile>();
  file->SetPath(Utf8ToUtf16(info.path));
  file->size = info.size;
  file->time = static_cast<int64_t>(info.writeTime);
  auto place = std::make_unique<CAbstractFilePlace>();
  place->unit = DeviceSectors;
  file->SetPlace(std::move(place));
  return file;
}

// Clusters that follow each other on disk are one extent: a large file on
// small clusters would otherwise carry one record per cluster.
void AppendSectors(std::vector<FileExtent>& extents, uint64_t start, uint64_t length) {
  if (!extents.empty() && extents.back().start + extents.back().length == start)
    extents.back().length += length;
  else
    extents.push_back({start, length});
}

}  // namespace

std::unique_ptr<CAbstractFile> MakeFileFromFat32Entry(const Fat32FileInfo& info, bool byPieces,
                                                      const Fat32DiskArea& area) {
  if (area.sectorSize == 0) return nullptr;
  if (info.size != 0 && info.firstCluster < 2 && !byPieces) {
    std::fprintf(stderr, "No cluster for %s\n", info.path.c_str());
    return nullptr;
  }
  const uint64_t sector = area.sectorSize;
  // Extents name whole sectors of the image: data that starts inside one
  // would be read from the sector's start, so the file would get other bytes.
  auto onSector = [&](uint64_t offset) { return (area.baseOffset + offset) % sector == 0; };
  bool placeable = true;
  if (byPieces) {
    placeable = info.pieces.empty() || info.clusterSize % sector == 0;
    for (const Fat32Piece& piece : info.pieces) placeable = placeable && onSector(piece.offset);
  } else if (info.size != 0) {
    placeable = onSector(info.firstClusterOffset);
  }
  if (!placeable) {
    std::fprintf(stderr, "The data of %s does not start on a sector of the image\n", info.path.c_str());
    return nullptr;
  }
  auto file = NewFoundFileInSectors(info);
  // Extents never reach past the partition: a damaged entry must not make
  // recovery read the next partition's data.
  const uint64_t areaEnd = (area.baseOffset + area.size) / sector;
  auto addExtent = [&](uint64_t start, uint64_t length) {
    if (start >= areaEnd) return;
    AppendSectors(file->place->extents, start, std::min(length, areaEnd - start));
  };
  if (byPieces) {
    for (const Fat32Piece& piece : info.pieces)
      addExtent((area.baseOffset + piece.offset) / sector, info.clusterSize / sector);
  } else if (info.size != 0) {
    addExtent((area.baseOffset + info.firstClusterOffset) / sector, (info.size + sector - 1) / sector);
  }
  return file;
}

std::unique_ptr<CAbstractFile> MakeFileFromClusterRuns(const Fat32FileInfo& info, std::span<const Fat32ClusterRun> runs,
                                                       const Fat32LayoutBase& layout, const Fat32DiskArea& area) {
  if (area.sectorSize == 0) return nullptr;
  const uint64_t sector = area.sectorSize;
  bool placeable = runs.empty() || info.clusterSize % sector == 0;
  for (const Fat32ClusterRun& run : runs)
    placeable = placeable && (area.baseOffset + layout.ClusterToOffset(run.first)) % sector == 0;
  if (!placeable) {
    std::fprintf(stderr, "The data of %s does not start on a sector of the image\n", info.path.c_str());
    return nullptr;
  }
  auto file = NewFoundFileInSectors(info);
  std::vector<FileExtent>& extents = file->place->extents;
  // Extents never reach past the partition, nor past the file's last sector.
  const uint64_t areaEnd = (area.baseOffset + area.size) / sector;
  const uint64_t needed = (static_cast<uint64_t>(info.size) + sector - 1) / sector;
  uint64_t placed = 0;
  for (const Fat32ClusterRun& run : runs) {
    const uint64_t start = (area.baseOffset + layout.ClusterToOffset(run.first)) / sector;
    if (start >= areaEnd || placed >= needed) break;
    const uint64_t length =
        std::min({static_cast<uint64_t>(run.count) * (info.clusterSize / sector), areaEnd - start, needed - placed});
    AppendSectors(extents, start, length);
    placed += length;
  }
  if (placed < needed) extents.push_back({kMissingStart, needed - placed});
  return file;
}

std::string Fat32SectorSizeProblem(DiskReader& volume, const Fat32DiskArea& area) {
  uint8_t bootSector[kBootSectorSize] = {};
  if (volume.Read(0, bootSector, kBootSectorSize) != static_cast<int32_t>(kBootSectorSize)) return {};
  // Every cluster starts on a sector of the volume; those are sectors of the
  // image only when the image's sector divides the volume's and the volume
  // starts on one.
  const uint64_t volumeSector = ReadBootSectorFields(bootSector).bytesPerSector;
  if (area.sectorSize != 0 && volumeSector % area.sectorSize == 0 && area.baseOffset % area.sectorSize == 0)
    return {};
  char text[200];
  std::snprintf(text, sizeof text,
                "sectors of %u bytes do not fit the FAT32 volume at byte %llu, whose sectors are %llu bytes",
                area.sectorSize, static_cast<unsigned long long>(area.baseOffset),
                static_cast<unsigned long long>(volumeSector));
  return text;
}

void CollectFat32Files(const Fat32DiskArea& area, Fat32FileSystemIteratorBase& files,
                       std::vector<std::unique_ptr<CAbstractFile>>& out, int mode) {
  Fat32FileInfo info;
  while (!files.IsEnd()) {
    // The walk-only mode never looks at the records, so their chains are not
    // followed for nothing.
    if (mode == kCollectByPieces || mode == kCollectFromFirstCluster) {
      files.GetCurrent(info);
      if (mode == kCollectByPieces || info.children.empty()) {
        auto file = MakeFileFromFat32Entry(info, mode == kCollectByPieces, area);
        if (file) {
          file->group = static_cast<uint8_t>(mode);
          out.push_back(std::move(file));
        }
      }
    }
    files.Next();
  }
}

bool QuickScanFat32(TSK_IMG_INFO* image, uint64_t baseOffset, uint64_t size,
                    std::vector<std::unique_ptr<CAbstractFile>>& out, bool listExisting,
                    std::string* rootProblem) {
  if (image == nullptr) return false;
  TskDiskReader reader(image, baseOffset, size);
  Fat32DiskArea area{baseOffset, size, image->sector_size != 0 ? image->sector_size : 512};
  const std::string problem = Fat32SectorSizeProblem(reader, area);
  if (!problem.empty()) {
    std::fprintf(stderr, "Not scanned: %s\n", problem.c_str());
    return false;
  }
  Fat32QuickScanner quick(reader, DefaultFat32NamingOptions(), /*collectDeleted=*/true);
  quick.Start();
  if (rootProblem) *rootProblem = quick.RootProblem();
  if (listExisting) {
    // The chains are followed once every live file's first cluster is
    // known: a chain cut where it runs into another file must know all of
    // them, not only the files the walk met before it.
    quick.SetChainsAfterWalk(true);
    // What a live file's found file needs, kept small: a record with its
    // (empty) queue of pieces costs half a kilobyte more per file.
    struct LiveFile {
      std::string path;
      uint64_t writeTime;
      uint64_t firstClusterOffset;
      uint32_t size;
      uint32_t firstCluster;
      bool directory;
    };
    std::vector<LiveFile> live;
    Fat32FileInfo info;
    for (; !quick.IsEnd(); quick.Next()) {
      quick.GetCurrent(info);
      live.push_back({std::move(info.path), info.writeTime, info.firstClusterOffset, info.size,
                      info.firstCluster, info.directory});
    }
    const uint64_t clusterSize = quick.Volume() ? quick.Volume()->Layout().GetClusterSize() : 0;
    for (LiveFile& file : live) {
      info = Fat32FileInfo{};
      info.path = std::move(file.path);
      info.writeTime = file.writeTime;
      info.firstClusterOffset = file.firstClusterOffset;
      info.size = file.size;
      info.firstCluster = file.firstCluster;
      info.directory = file.directory;
      info.clusterSize = clusterSize;
      quick.AddLiveChain(info);
      if (auto found = MakeFileFromFat32Entry(info, /*byPieces=*/true, area)) {
        found->group = static_cast<uint8_t>(kCollectByPieces);
        out.push_back(std::move(found));
      }
    }
  } else {
    CollectFat32Files(area, quick, out, kCollectWalkOnly);
  }
  Fat32DeletedFilesScanner* deleted = quick.DeletedFilesScanner();
  if (deleted == nullptr) return false;
  // What the deleted-files walk yields is gone from the volume (a deleted
  // entry, or an entry of a deleted folder): marked so like every quick
  // scan's deleted files. Its data lies in the clusters the FAT marks free.
  CollectDeletedFat32Files(area, *deleted, quick.FolderClusters(), out);
  return true;
}

}  // namespace qx
