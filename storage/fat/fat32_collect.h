// Turns what a FAT32 file iterator yields into found files whose extents are
// absolute sectors of the disk image, and runs the whole quick FAT32 scan of
// one partition.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <tsk/libtsk.h>

#include "storage/fat/disk_reader.h"
#include "storage/fat/fat32_file_info.h"
#include "storage/model/abstract_file.h"

namespace qx {

// The disk area a FAT volume lies in: its byte offset in the image, its size
// and the image's sector size, the unit of the extents built.
struct Fat32DiskArea {
  uint64_t baseOffset = 0;
  uint64_t size = 0;
  uint32_t sectorSize = 512;
};

// What CollectFat32Files builds: 0 walks only, 1 the clusters of every item
// (clusters that follow each other on disk as one extent), 2 one extent from
// the first cluster for every item without children. The mode is also the
// found files' result group.
enum Fat32CollectMode : int { kCollectWalkOnly = 0, kCollectByPieces = 1, kCollectFromFirstCluster = 2 };

// A found file for one record; null (with a line on stderr) when the record
// has data but no cluster to find it at (its first cluster is 0 or 1: its
// extent would point into the FAT area), or when its data does not start on
// a sector of the image.
std::unique_ptr<CAbstractFile> MakeFileFromFat32Entry(const Fat32FileInfo& info, bool byPieces,
                                                      const Fat32DiskArea& area);

// A found file whose data lies in `runs` of clusters of `layout`, in file
// order (runs that follow each other on disk as one extent); the part of
// its size they do not cover is one extent of missing data at the end, so
// that its copy says how much could not be located. Null (with a line on
// stderr) when a run does not start on a sector of the image.
std::unique_ptr<CAbstractFile> MakeFileFromClusterRuns(const Fat32FileInfo& info, std::span<const Fat32ClusterRun> runs,
                                                       const Fat32LayoutBase& layout, const Fat32DiskArea& area);

// Why extents in the area's sectors cannot name the clusters of the FAT32
// volume `volume` reads (its boot sector's sectors are not whole image
// sectors, or it does not start on one); empty when they can, or when the
// boot sector cannot be read.
std::string Fat32SectorSizeProblem(DiskReader& volume, const Fat32DiskArea& area);

void CollectFat32Files(const Fat32DiskArea& area, Fat32FileSystemIteratorBase& files,
                       std::vector<std::unique_ptr<CAbstractFile>>& out, int mode);

// The quick FAT32 scan of the partition at `baseOffset` (`size` bytes) of an
// image: the live walk and then the deleted files, appended to `out` as found
// files of group 2 marked deleted. The live walk builds nothing unless
// `listExisting` asks for the existing files too (group 1, its clusters as
// extents). False, with nothing found, when the area holds no FAT32 volume
// or one whose sectors the image's sectors cannot name (a line on stderr).
// `rootProblem`, when given, receives why the root folder cannot be read
// (empty when it can): the scan then lists only what reaches it otherwise.
bool QuickScanFat32(TSK_IMG_INFO* image, uint64_t baseOffset, uint64_t size,
                    std::vector<std::unique_ptr<CAbstractFile>>& out, bool listExisting = false,
                    std::string* rootProblem = nullptr);

}  // namespace qx
