// Reads the entries of one folder, cluster by cluster, with the one-entry
// parser. A folder ends at its first free entry, its first invalid entry or
// the end of its cluster chain; "." and ".." are not entries.
//
// Not thread-safe; lives on the quick-scan thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "storage/fat/fat32_cluster_iterator.h"
#include "storage/fat/fat32_volume.h"
#include "storage/fat/fat_dir_parser.h"

namespace qx {

class Fat32DirIterator {
 public:
  // Start cluster 0 is the fixed root folder of FAT12/16. A cluster iterator
  // handed in is used instead of the folder's FAT chain.
  Fat32DirIterator(const Fat32Volume& volume, uint32_t startCluster,
                   std::unique_ptr<ClusterIterator> clusters = nullptr);

  // Sizes the buffer and reads the first entry.
  void Init();
  ParserState ReadNextEntry();
  bool LoadNextCluster();
  // Moves to the next entry.
  void Next();
  bool IsEnd() const;

  const Fat32DirEntry& Current() const { return *current_; }
  uint32_t StartCluster() const { return startCluster_; }

 private:
  const Fat32Volume& volume_;
  uint32_t startCluster_;
  std::vector<uint8_t> buffer_;
  uint32_t index_ = 0;
  uint32_t entriesLeft_ = 0;
  uint32_t heldCluster_ = 0;
  std::unique_ptr<Fat32DirEntry> current_;
  std::unique_ptr<ClusterIterator> clusters_;
  Fat32DirEntryParser parser_;
  bool valid_ = false;
  bool fixedRoot_ = false;        // reading the fixed root folder of FAT12/16
  bool fixedRootLoaded_ = false;
};

}  // namespace qx
