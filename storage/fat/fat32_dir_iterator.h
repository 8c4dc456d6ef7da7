// Reads the entries of one folder, cluster by cluster, with the one-entry
// parser. A folder ends at its first free entry or the end of its cluster
// chain; "." and ".." are not entries.
//
// An entry the validator refuses, or one whose first cluster or size cannot
// exist on this volume, is skipped with a line on stderr (its folder, its
// byte position and why), so one damaged entry never hides its neighbours.
// Only in clusters guessed to follow a deleted folder's first one (handed in
// as a cluster iterator) does a refused entry end the folder: there it most
// likely means the folder's clusters are over and file data begins.
//
// With a set of claimed folder clusters, a cluster that some folder of the
// same scan has read already ends the folder instead: every folder cluster
// is listed once per scan, under the first folder that reached it.
//
// Not thread-safe; lives on the quick-scan thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/fat/fat32_cluster_claims.h"
#include "storage/fat/fat32_cluster_iterator.h"
#include "storage/fat/fat32_volume.h"
#include "storage/fat/fat_dir_parser.h"

namespace qx {

class Fat32DirIterator {
 public:
  // Start cluster 0 is the fixed root folder of FAT12/16. A cluster iterator
  // handed in is used instead of the folder's FAT chain. `folderPath` names
  // the folder in the lines about skipped entries; empty: no lines (a folder
  // read again after the walk reported it). `readOnce`: the folder clusters
  // the scan has read (claimed here as they are read); null: none kept.
  Fat32DirIterator(const Fat32Volume& volume, uint32_t startCluster,
                   std::unique_ptr<ClusterIterator> clusters = nullptr, std::string folderPath = {},
                   Fat32ClusterClaims* readOnce = nullptr);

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
  // Why an entry that passed the validator cannot belong to this volume;
  // null when it can.
  const char* ImpossibleForVolume(const Fat32DirEntry& entry) const;
  void ReportSkipped(uint64_t position, const std::string& reason);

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
  bool guessedClusters_ = false;  // clusters handed in, not the folder's FAT chain
  std::string folderPath_;
  Fat32ClusterClaims* readOnce_;
  uint32_t skipped_ = 0;  // entries skipped as invalid or impossible
};

}  // namespace qx
