// What every FAT32 file iterator yields for one file, and the interface the
// three iterators share.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "storage/fat/fat_dir_entry.h"
#include "storage/fat/fat_layout.h"

namespace qx {

struct Fat32Piece {
  uint32_t cluster = 0;
  uint64_t offset = 0;  // byte offset of the cluster in the area
  bool operator==(const Fat32Piece&) const = default;
};

// Clusters that follow each other on disk: `count` clusters from `first`.
struct Fat32ClusterRun {
  uint32_t first = 0;
  uint32_t count = 0;
};

struct Fat32FileInfo {
  uint64_t creationTime = 0;
  uint64_t writeTime = 0;
  uint64_t accessTime = 0;
  uint8_t attributes = 0;
  uint32_t size = 0;
  std::string path;  // UTF-8, results path with the naming options' separator
  uint64_t firstClusterOffset = 0;
  std::deque<Fat32Piece> pieces;
  uint64_t clusterSize = 0;
  // For a deleted file: the live files that now start at its first cluster.
  std::vector<Fat32FileInfo> children;
  uint32_t firstCluster = 0;
  bool deleted = false;
  bool directory = false;
};

// The record of one entry at `path`, without pieces or children: its times,
// attributes, size, flags and where its first cluster lies in `layout`.
// Every scanner (the quick scan's walks and the catalog rebuild) makes its
// records here, so a record means the same whoever yields it.
Fat32FileInfo Fat32FileInfoOf(const Fat32DirEntry& entry, std::string path, const Fat32LayoutBase& layout);

class Fat32FileSystemIteratorBase {
 public:
  virtual ~Fat32FileSystemIteratorBase() = default;
  // Moves to the next item; true while an item is current.
  virtual bool Next() = 0;
  virtual bool IsEnd() const = 0;
  virtual void GetCurrent(Fat32FileInfo& info) = 0;
  // Not supported by any FAT32 iterator: writes a line and answers 0.
  virtual uint64_t Size() const;
  virtual void Start() = 0;
};

}  // namespace qx
