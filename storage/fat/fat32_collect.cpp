#include "storage/fat/fat32_collect.h"

#include <algorithm>
#include <cstdio>

#include "platform/text/text_codec.h"
#include "storage/fat/disk_reader.h"
#include "storage/fat/fat32_quick_scanner.h"
#include "storage/fat/fat_naming.h"

namespace qx {

std::unique_ptr<CAbstractFile> MakeFileFromFat32Entry(const Fat32FileInfo& info, bool byPieces,
                                                      const Fat32DiskArea& area) {
  if (area.sectorSize == 0) return nullptr;
  if (info.size != 0 && info.firstCluster < 2 && !byPieces) {
    std::fprintf(stderr, "No cluster for %s\n", info.path.c_str());
    return nullptr;
  }
  auto file = std::make_unique<CAbstractFile>();
  file->SetPath(Utf8ToUtf16(info.path));
  file->size = info.size;
  file->time = static_cast<int64_t>(info.writeTime);
  auto place = std::make_unique<CAbstractFilePlace>();
  place->unit = DeviceSectors;
  const uint64_t sector = area.sectorSize;
  // Extents never reach past the partition: a damaged entry must not make
  // recovery read the next partition's data.
  const uint64_t areaEnd = (area.baseOffset + area.size) / sector;
  auto addExtent = [&](uint64_t start, uint64_t length) {
    if (start >= areaEnd) return;
    place->extents.push_back({start, std::min(length, areaEnd - start)});
  };
  if (byPieces) {
    for (const Fat32Piece& piece : info.pieces)
      addExtent((area.baseOffset + piece.offset) / sector, info.clusterSize / sector);
  } else if (info.size != 0) {
    addExtent((area.baseOffset + info.firstClusterOffset) / sector, (info.size + sector - 1) / sector);
  }
  file->SetPlace(std::move(place));
  return file;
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
                    std::vector<std::unique_ptr<CAbstractFile>>& out, bool listExisting) {
  if (image == nullptr) return false;
  TskDiskReader reader(image, baseOffset, size);
  Fat32QuickScanner quick(reader, DefaultFat32NamingOptions(), /*collectDeleted=*/true);
  quick.Start();
  Fat32DiskArea area{baseOffset, size, image->sector_size != 0 ? image->sector_size : 512};
  CollectFat32Files(area, quick, out, listExisting ? kCollectByPieces : kCollectWalkOnly);
  Fat32DeletedFilesScanner* deleted = quick.DeletedFilesScanner();
  if (deleted == nullptr) return false;
  deleted->Start();
  const size_t firstDeleted = out.size();
  CollectFat32Files(area, *deleted, out, kCollectFromFirstCluster);
  // What the deleted-files walk yields is gone from the volume (a deleted
  // entry, or an entry of a deleted folder): marked so like every quick scan's
  // deleted files.
  for (size_t i = firstDeleted; i < out.size(); ++i) out[i]->deleted = 1;
  return true;
}

}  // namespace qx
