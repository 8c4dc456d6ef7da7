#include "storage/fat/fat32_deleted_runs.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <span>
#include <string>

#include "storage/fat/fat32_quick_scanner.h"

namespace qx {
namespace {

bool TakenBy(const Fat32ClusterClaims& taken, const Fat32ClusterClaims* folders, uint64_t cluster) {
  const auto c = static_cast<uint32_t>(cluster);
  return taken.IsClaimed(c) || (folders && folders->IsClaimed(c));
}

void Append(std::vector<Fat32ClusterRun>& runs, size_t firstOfFile, uint32_t cluster) {
  if (runs.size() > firstOfFile && runs.back().first + runs.back().count == cluster)
    ++runs.back().count;
  else
    runs.push_back({cluster, 1});
}

// What the collector keeps of a deleted file between the walk and the
// building of its found file (a whole record with its queue of pieces would
// cost half a kilobyte more per file).
struct DeletedFile {
  std::string path;
  uint64_t writeTime = 0;
  uint64_t creationTime = 0;
  uint32_t size = 0;
  uint32_t firstCluster = 0;
  uint32_t runCount = 0;
  size_t firstRun = 0;
  Fat32RunEnd end = Fat32RunEnd::kWhole;
};

}  // namespace

Fat32RunEnd TakeDeletedRun(Fat32FreeClusters& free, Fat32ClusterClaims& taken, const Fat32ClusterClaims* folders,
                           uint32_t first, uint64_t wanted, std::vector<Fat32ClusterRun>& runs) {
  if (wanted == 0) return Fat32RunEnd::kWhole;
  // A first cluster past the volume is damage, not another file's data.
  if (first > free.MaxCluster()) return Fat32RunEnd::kVolumeEnd;
  if (!free.IsFree(first) || TakenBy(taken, folders, first)) return Fat32RunEnd::kStartTaken;
  const size_t firstOfFile = runs.size();
  taken.Claim(first);
  Append(runs, firstOfFile, first);
  // Each step moves past the cluster taken: the walk ends by the volume's
  // last cluster whatever the size claims.
  uint64_t cluster = first;
  for (uint64_t have = 1; have < wanted; ++have) {
    cluster = free.NextFree(cluster + 1);
    if (cluster > free.MaxCluster()) return Fat32RunEnd::kVolumeEnd;
    if (TakenBy(taken, folders, cluster)) return Fat32RunEnd::kMetOther;
    taken.Claim(static_cast<uint32_t>(cluster));
    Append(runs, firstOfFile, static_cast<uint32_t>(cluster));
  }
  return Fat32RunEnd::kWhole;
}

void CollectDeletedFat32Files(const Fat32DiskArea& area, Fat32DeletedFilesScanner& deleted,
                              const Fat32ClusterClaims* folders, std::vector<std::unique_ptr<CAbstractFile>>& out) {
  // Runs need every deleted file known first (the newest take theirs
  // first): the walk keeps the few fields they and the found files need.
  std::vector<DeletedFile> files;
  deleted.SetPiecesWanted(false);
  deleted.Start();
  Fat32FileInfo info;
  for (; !deleted.IsEnd(); deleted.Next()) {
    deleted.GetCurrent(info);
    // A live file of another name starts at its first cluster: that file
    // took its data (it is listed as this one's child).
    if (!info.children.empty()) continue;
    if (info.size != 0 && info.firstCluster < 2) {
      std::fprintf(stderr, "No cluster for %s\n", info.path.c_str());
      continue;
    }
    DeletedFile& file = files.emplace_back();
    file.path = std::move(info.path);
    file.writeTime = info.writeTime;
    file.creationTime = info.creationTime;
    file.size = info.size;
    file.firstCluster = info.firstCluster;
  }

  Fat32FreeClusters& free = deleted.FreeClusters();
  const Fat32Volume& volume = deleted.Volume();
  const uint64_t clusterSize = volume.Layout().GetClusterSize();
  std::vector<uint32_t> order(files.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    if (files[a].writeTime != files[b].writeTime) return files[a].writeTime > files[b].writeTime;
    return files[a].creationTime > files[b].creationTime;
  });
  Fat32ClusterClaims taken(free.MaxCluster());
  std::vector<Fat32ClusterRun> runs;
  for (uint32_t index : order) {
    DeletedFile& file = files[index];
    if (file.size == 0 || clusterSize == 0) continue;
    file.firstRun = runs.size();
    file.end = TakeDeletedRun(free, taken, folders, file.firstCluster, (file.size + clusterSize - 1) / clusterSize,
                              runs);
    file.runCount = static_cast<uint32_t>(runs.size() - file.firstRun);
  }

  uint64_t startTaken = 0, cutByEnd = 0, cutByOther = 0;
  for (DeletedFile& file : files) {
    info = Fat32FileInfo{};
    info.path = std::move(file.path);
    info.size = file.size;
    info.writeTime = file.writeTime;
    info.creationTime = file.creationTime;
    info.firstCluster = file.firstCluster;
    info.clusterSize = clusterSize;
    info.deleted = true;
    auto found = MakeFileFromClusterRuns(info, std::span(runs.data() + file.firstRun, file.runCount),
                                         volume.Layout(), area);
    if (!found) continue;
    // Said once for all below: a line per file would cost more than the
    // scan on a card of many deleted files.
    if (file.end == Fat32RunEnd::kStartTaken) {
      found->condition = ConditionOverwritten;
      ++startTaken;
    } else if (file.end != Fat32RunEnd::kWhole) {
      found->condition = ConditionIncomplete;
      ++(file.end == Fat32RunEnd::kVolumeEnd ? cutByEnd : cutByOther);
    }
    found->group = static_cast<uint8_t>(FoundFileGroup::Found);
    found->deleted = 1;
    out.push_back(std::move(found));
  }
  if (startTaken + cutByEnd + cutByOther > 0)
    std::fprintf(stderr,
                 "Deleted files: %llu with their first cluster given to other data now (nothing left), %llu cut "
                 "short by the volume's end, %llu where another deleted file's data follows\n",
                 static_cast<unsigned long long>(startTaken), static_cast<unsigned long long>(cutByEnd),
                 static_cast<unsigned long long>(cutByOther));
}

}  // namespace qx
