// Iterators over the clusters of a file or folder: along its FAT chain
// (`Fat32ClusterIterator`), or, for a deleted folder whose chain is gone,
// over the clusters the FAT marks free from its first cluster on, or, with
// no FAT to ask, over consecutive clusters until one that a live entry
// starts at (`Fat32DeletedFileClusterIterator`).
//
// Every walk is bounded by the volume's cluster count, so a FAT that loops
// ends the walk with a line on standard error instead of running forever.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "storage/fat/fat32_volume.h"

namespace qx {

class Fat32FreeClusters;

class ClusterIterator {
 public:
  virtual ~ClusterIterator() = default;
  virtual void Next() = 0;
  virtual bool IsEnd() const = 0;
  virtual uint32_t GetCluster() const = 0;
};

class Fat32ClusterIterator : public ClusterIterator {
 public:
  Fat32ClusterIterator(const Fat32Volume& volume, uint32_t firstCluster);

  void Next() override;
  bool IsEnd() const override { return !valid_; }
  uint32_t GetCluster() const override;

  // The FAT entry of cluster n (first FAT only); 0 outside the FAT.
  uint32_t readFatEntry(uint32_t cluster);

 private:
  bool Usable(uint32_t cluster) const;

  const Fat32Volume& volume_;
  std::vector<uint8_t> buffer_;  // two FAT sectors
  uint32_t heldSector_ = 0;      // absolute sector number of the first half; 0 = none
  uint32_t cluster_;
  bool valid_;
  // Loop detection (Brent): the cluster saved at the last power-of-two step;
  // meeting it again means the chain loops.
  uint32_t savedCluster_;
  uint64_t sinceSaved_ = 0;
  uint64_t power_ = 1;
  uint64_t steps_ = 0;
};

// first cluster of a live entry -> start cluster of the folder holding it.
using Fat32OwnerMap = std::map<uint32_t, uint32_t>;

class Fat32DeletedFileClusterIterator : public ClusterIterator {
 public:
  // `maxCluster` is the highest cluster number of the volume. With `free`,
  // the clusters are the first one and the next ones the FAT marks free
  // (each ends the walk unless it is free itself).
  Fat32DeletedFileClusterIterator(const Fat32OwnerMap& owners, uint32_t firstCluster, uint32_t maxCluster,
                                  Fat32FreeClusters* free = nullptr);

  void Next() override;
  bool IsEnd() const override { return !valid_; }
  uint32_t GetCluster() const override;

 private:
  bool Usable(uint32_t cluster) const;

  const Fat32OwnerMap& owners_;
  Fat32FreeClusters* free_;
  uint32_t cluster_;
  uint32_t maxCluster_;
  bool valid_;
};

}  // namespace qx
