// Which clusters of a FAT volume its FAT marks free (entry 0), for the runs
// of deleted files: their chains are gone, but every cluster the FAT still
// gives to something (a live file or folder, a bad-cluster or end-of-chain
// mark) holds no deleted data, so a deleted file's run takes only free ones.
//
// The FAT is read through the cluster iterator's two-sector cache, one
// stretch of 4096 entries at a time and only where a run looks, into one
// bit per cluster: a huge FAT is never held whole (its map is 1/32 of it).
//
// Not thread-safe; lives with the quick scan on its thread.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/fat/fat32_cluster_iterator.h"
#include "storage/fat/fat32_volume.h"

namespace qx {

class Fat32FreeClusters {
 public:
  explicit Fat32FreeClusters(const Fat32Volume& volume);

  // Highest cluster number of the volume.
  uint32_t MaxCluster() const { return maxCluster_; }
  bool IsFree(uint32_t cluster);
  // The first free cluster from `from` on; MaxCluster() + 1 when there is
  // none up to the volume's end.
  uint64_t NextFree(uint64_t from);

 private:
  static constexpr uint64_t kStretch = 4096;  // clusters per stretch read at once

  void Load(uint64_t stretch);

  Fat32ClusterIterator fat_;  // only its FAT reader
  uint32_t maxCluster_;
  std::vector<uint64_t> free_;             // one bit per cluster
  std::vector<uint16_t> freeInStretch_;    // free clusters of each stretch read
  std::vector<bool> loaded_;               // per stretch
};

}  // namespace qx
