// The clusters of one FAT volume that a scan has already given to a folder
// or a file: one bit per cluster, so a walk over a volume of N clusters
// reads at most N folder clusters and follows at most N chain links in all,
// however many entries of damaged or crafted metadata point at the same
// clusters (3000 deleted folders naming one cluster, 20000 files whose
// chains merge into one).
//
// Not thread-safe; lives with the quick scan on its thread.
#pragma once

#include <cstdint>
#include <vector>

namespace qx {

class Fat32ClusterClaims {
 public:
  // Clusters 2 to `maxCluster` can be claimed; others never are.
  explicit Fat32ClusterClaims(uint32_t maxCluster) : bits_((static_cast<uint64_t>(maxCluster) >> 6) + 1, 0) {}

  // True when `cluster` was free and now belongs to the caller; false when
  // it was claimed before or is no cluster of the volume.
  bool Claim(uint32_t cluster) {
    const uint64_t word = cluster >> 6;
    if (cluster < 2 || word >= bits_.size()) return false;
    const uint64_t bit = uint64_t{1} << (cluster & 63);
    if (bits_[word] & bit) return false;
    bits_[word] |= bit;
    return true;
  }
  bool IsClaimed(uint32_t cluster) const {
    const uint64_t word = cluster >> 6;
    return word < bits_.size() && (bits_[word] >> (cluster & 63) & 1) != 0;
  }

 private:
  std::vector<uint64_t> bits_;
};

}  // namespace qx
