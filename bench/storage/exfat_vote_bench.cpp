// The exFAT rebuild's heap vote alone, on synthetic catalogs: F folders with
// random first clusters on a volume with 32 KiB clusters, N positions of
// entry sets that begin a sector (the first sector of nine folders in ten
// among them, the rest spread over the volume). Prints the time of each vote (the
// median of a few runs), whether it found the planted heap, and the memory a
// collected node and its path take.
//
// Usage: exfat_vote_bench [RUNS]   (3 runs by default)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "storage/exfat/exfat_collector.h"

namespace {

using namespace qx;

constexpr uint32_t kClusterSize = 32768;
constexpr uint64_t kHeap = 0x1000000;

struct Catalog {
  std::vector<uint64_t> positions;
  std::vector<ExfatFolderElement> folders;
};

Catalog MakeCatalog(uint32_t folderCount, uint32_t positionCount, uint64_t seed) {
  std::mt19937_64 random(seed);
  // Directory sectors are a small part of a volume: one position in about
  // 256 sectors, the folders' first clusters spread over the same volume.
  const uint64_t sectors = uint64_t{positionCount} * 256 + 4096;
  const uint64_t clusters = sectors * 512 / kClusterSize;
  Catalog catalog;
  std::vector<uint64_t> positions;
  for (uint32_t f = 0; f < folderCount; ++f) {
    ExfatFolderElement element;
    element.firstCluster = static_cast<uint32_t>(3 + random() % (clusters - 3));
    // The folder's own entry lies in another folder's cluster, never in its own.
    uint64_t entryCluster = 0;
    do entryCluster = 2 + random() % (clusters - 2);
    while (entryCluster == element.firstCluster);
    element.position =
        static_cast<int64_t>(kHeap + (entryCluster - 2) * kClusterSize + (random() % 64) * 512 + 32);
    catalog.folders.push_back(element);
    // Nine folders in ten still hold an entry set at their start.
    if (random() % 10 != 0) positions.push_back(kHeap + uint64_t{element.firstCluster - 2} * kClusterSize);
  }
  while (positions.size() < positionCount) positions.push_back(kHeap + (random() % (clusters * 64)) * 512);
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  catalog.positions = positions;
  return catalog;
}

// One vote over a fresh copy of the folder elements; seconds, and the answer.
double TimeVote(const Catalog& catalog, ExfatVoteResult* result) {
  std::vector<ExfatFolderElement> folders = catalog.folders;
  const auto started = std::chrono::steady_clock::now();
  ExfatVote vote;
  vote.log = nullSink__log();
  vote.positions = catalog.positions.data();
  vote.positionCount = static_cast<uint32_t>(catalog.positions.size());
  vote.clusterSize = kClusterSize;
  for (ExfatFolderElement& element : folders) {
    element.position = (element.position & ~int64_t{511}) - kClusterSize + 512;
    element.index = FirstExfatPositionAtOrAfter(vote, uint64_t{element.firstCluster} * kClusterSize);
    if (element.index < vote.positionCount) AddExfatVoteCandidate(&vote, &element);
  }
  *result = voteExfatHeapPosition(&vote);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void MemoryPerNode() {
  constexpr uint32_t kNodes = 100000;
  ExfatCollector collector;
  collector.log = nullSink__log();
  const std::u16string name = u"IMG_20240615_123020.jpg";  // 23 characters
  for (uint32_t i = 0; i < kNodes; ++i) {
    ExfatEntrySet set;
    set.position = kHeap + uint64_t{i} * 64 + 32;
    set.name = name.data();
    set.nameLength = static_cast<uint32_t>(name.size());
    set.dataLength = 1000;
    set.firstCluster = 100 + i;
    collectExfatEntry(&collector, set);
  }
  auto chunkBytes = [](const ChunkArena& arena) {
    uint64_t bytes = 0;
    for (const ChunkArena::ChunkHeader* chunk = arena.firstChunk(); chunk != nullptr; chunk = chunk->next) {
      bytes += chunk->size;
    }
    return bytes;
  };
  ExfatLayout layout;
  layout.clusterSize = kClusterSize;
  layout.heapPosition = kHeap;
  layout.rootCluster = 4;
  Cause* cause = nullptr;
  matchExfatHeap(&collector, &layout, &cause);
  std::printf("memory per node: %.1f bytes of node (%zu fixed + a %zu-character name), %.1f bytes of path\n",
              static_cast<double>(chunkBytes(collector.nodes)) / kNodes, sizeof(ExfatNode), name.size(),
              static_cast<double>(chunkBytes(collector.paths)) / kNodes);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::printf("%8s %9s %12s %8s %s\n", "folders", "positions", "median s", "hits", "heap found");
  for (uint32_t folders : {1000u, 10000u}) {
    for (uint32_t positions : {100000u, 1000000u}) {
      const Catalog catalog = MakeCatalog(folders, positions, folders * 31 + positions);
      std::vector<double> times;
      ExfatVoteResult result;
      for (int r = 0; r < runs; ++r) times.push_back(TimeVote(catalog, &result));
      std::sort(times.begin(), times.end());
      std::printf("%8u %9u %12.3f %8u %s%s\n", folders, static_cast<unsigned>(catalog.positions.size()),
                  times[times.size() / 2], result.hits,
                  result.found && result.heapPosition == kHeap ? "yes" : "no",
                  folders == 1000 && positions == 100000
                      ? (times[times.size() / 2] < 2.0 ? "  (target < 2 s: met)" : "  (target < 2 s: MISSED)")
                      : "");
      std::fflush(stdout);
    }
  }
  MemoryPerNode();
  return 0;
}
