// ResolveLayout: the cluster size and the data start of the volume, from the
// folder starts the scan saw. A folder's "." entry lies at the start of the
// cluster it names, so for the right cluster size c every folder start
// {p, n} gives the same data start p - (n - 2) * c.
#include <cinttypes>
#include <cstdio>
#include <unordered_map>

#include "storage/fat/fat32_scanner.h"

namespace qx {
namespace {

constexpr uint64_t kClusterSizes[] = {512, 1024, 2048, 4096, 8192, 16384, 32768};
// Disagreeing folder starts named one by one on stderr; the rest are counted.
constexpr size_t kDisagreementsShown = 16;
// A majority must be more than half of the folder starts, and at least this many.
constexpr size_t kLeastMajority = 3;

struct Vote {
  uint64_t dataStart = 0;
  size_t agreeing = 0;
  // Starts that name one cluster agree on every cluster size: only two
  // different clusters among the agreeing starts tell the size.
  bool tellsClusterSize = false;
};

uint64_t DataStartOf(const Fat32FolderStart& start, uint64_t clusterSize) {
  return start.position - (static_cast<uint64_t>(start.cluster) - 2) * clusterSize;  // 64-bit, wrapping
}

// The data start most folder starts give for `clusterSize`: the value whose
// count first exceeds the leader's, so the first value seen wins ties.
Vote CountVotes(const std::vector<Fat32FolderStart>& starts, uint64_t clusterSize) {
  std::unordered_map<uint64_t, size_t> counts;
  counts.reserve(starts.size());
  Vote winner;
  size_t winnerCount = 0;
  for (const Fat32FolderStart& start : starts) {
    const uint64_t dataStart = DataStartOf(start, clusterSize);
    const size_t count = ++counts[dataStart];
    if (count > winnerCount) {
      winnerCount = count;
      winner.dataStart = dataStart;
    }
  }
  winner.agreeing = winnerCount;
  bool firstSeen = false;
  uint32_t firstCluster = 0;
  for (const Fat32FolderStart& start : starts) {
    if (DataStartOf(start, clusterSize) != winner.dataStart) continue;
    if (!firstSeen) {
      firstSeen = true;
      firstCluster = start.cluster;
    } else if (start.cluster != firstCluster) {
      winner.tellsClusterSize = true;
      break;
    }
  }
  return winner;
}

// The current cluster size first, then the others from the smallest up.
std::vector<uint64_t> ClusterSizesToTry(uint64_t current) {
  std::vector<uint64_t> sizes{current};
  for (uint64_t size : kClusterSizes)
    if (size != current) sizes.push_back(size);
  return sizes;
}

void LogDisagreements(const std::vector<Fat32FolderStart>& starts, uint64_t clusterSize, uint64_t dataStart) {
  size_t shown = 0;
  size_t disagreeing = 0;
  for (const Fat32FolderStart& start : starts) {
    if (DataStartOf(start, clusterSize) == dataStart) continue;
    ++disagreeing;
    if (shown++ < kDisagreementsShown)
      std::fprintf(stderr,
                   "Folder start at 0x%010" PRIx64 " (cluster %" PRIu32 ") disagrees with the data start\n",
                   start.position, start.cluster);
  }
  if (disagreeing > kDisagreementsShown)
    std::fprintf(stderr, "%zu more folder starts disagree with the data start\n",
                 disagreeing - kDisagreementsShown);
}

}  // namespace

bool Fat32Scanner::ResolveLayout() {
  const uint64_t length = layout_.GetLength();
  auto apply = [&](uint64_t clusterSize, uint64_t dataStart) {
    layout_ = Fat32Layout(length, clusterSize);
    layout_.SetDataStart(dataStart);
  };
  const std::vector<uint64_t> sizes = ClusterSizesToTry(layout_.GetClusterSize());

  // Every folder start agrees. Without any folder start nothing was voted:
  // a data start of 0 would put every file at the wrong place. A data start
  // outside the volume (folder starts that wrap below 0) is no answer either:
  // it would point files at other data. One folder (a volume with a single
  // subfolder) agrees with itself on every size, so the first size tried
  // would win and place every file at the wrong cluster: such a vote counts
  // for nothing, and only the boot sector can tell the size.
  if (!folderStarts_.empty()) {
    for (uint64_t clusterSize : sizes) {
      const Vote vote = CountVotes(folderStarts_, clusterSize);
      if (vote.tellsClusterSize && vote.agreeing == folderStarts_.size() && vote.dataStart < length) {
        apply(clusterSize, vote.dataStart);
        return true;
      }
    }
  }
  if (bootGeometry_ && bootGeometry_->clusterSize != 0 && bootGeometry_->dataStart < length) {
    apply(bootGeometry_->clusterSize, bootGeometry_->dataStart);
    if (!folderStarts_.empty())
      LogDisagreements(folderStarts_, layout_.GetClusterSize(), layout_.GetDataStart());
    return true;
  }
  // Stale folders of an earlier format, or a second volume in the area, must
  // not hide the geometry a clear majority shows.
  for (uint64_t clusterSize : sizes) {
    const Vote vote = CountVotes(folderStarts_, clusterSize);
    if (vote.tellsClusterSize && vote.agreeing >= kLeastMajority &&
        vote.agreeing * 2 > folderStarts_.size() && vote.dataStart < length) {
      apply(clusterSize, vote.dataStart);
      LogDisagreements(folderStarts_, clusterSize, vote.dataStart);
      return true;
    }
  }
  std::fprintf(
      stderr,
      "The cluster size and data start of the FAT32 volume could not be found from %zu folder starts\n",
      folderStarts_.size());
  return false;
}

}  // namespace qx
