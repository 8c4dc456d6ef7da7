// Throughput of the page file and tree on the local disk:
//   commits/s  one durable put per transaction (4 flushes each)
//   puts/s     1000 puts per transaction
//   lookups/s  random gets in a tree of 10^5 records
// Usage: store_bench <folder> [commits] [commits-only] ; prints
// "name<TAB>value" lines. With "commits-only" only the first figure is
// measured (the comparison script alternates it with sqlite3).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "service/store/btree.h"
#include "service/store/pager.h"
#include "service/store/records.h"

using namespace qx;
using namespace qx::service;
using Clock = std::chrono::steady_clock;

namespace {

// Deletes the journal along with the database, so no page or journal of an earlier run enters this
// one. Any failure ends the process, so callers get a usable tree and need no null check.
std::unique_ptr<BTree> OpenFresh(const std::string& path) {
  std::filesystem::remove(path);
  std::filesystem::remove(path + ".jrn");
  ErrorState state;
  auto pager = std::make_unique<Pager>();
  pager->SetPageSize(4096);
  if (!pager->Open(path, Pager::kModeCreate, &state)) {
    std::fprintf(stderr, "open: %s\n", state.text().c_str());
    std::exit(1);
  }
  TreeOpenInfo info;
  info.tag = kLiveDbTag;
  // The tree orders keys with this function, so it has to fit the encoding that KeyOf produces.
  info.compare = CompareLiveKeys;
  info.cache_bytes = 1 << 20;
  auto tree = BTree::Open(std::move(pager), info, &state);
  if (tree == nullptr) {
    std::fprintf(stderr, "tree: %s\n", state.text().c_str());
    std::exit(1);
  }
  return tree;
}

// Maps a number to the same key each time, so lookups can rebuild keys instead of storing them.
// The modulus is prime and doesn't divide the multiplier, so numbers below it give distinct names,
// in scattered order: 1 gives IMG_654435747.jpg, 2 gives IMG_308871487.jpg.
std::vector<uint8_t> KeyOf(uint64_t i) {
  std::vector<uint8_t> key;
  ErrorState state;
  EncodeLiveKey({"/Photos/2024/" + std::to_string(i % 100),
                 "IMG_" + std::to_string(i * 2654435761u % 1000000007) + ".jpg"},
                false, &key, &state);
  return key;
}

// Each value has one run of 16, and neighbours don't overlap: record 2 starts at 32, record 3 at
// 48.
std::vector<uint8_t> ValueOf(uint64_t i) {
  std::vector<uint8_t> value;
  ErrorState state;
  EncodeLiveRecord({kLiveKindFile, i * 4096, 1700000000, {{i * 16, 16}}}, false, &value, &state);
  return value;
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: store_bench <folder> [commits]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int commits = argc > 2 ? std::atoi(argv[2]) : 300;
  ErrorState state;

  {
    auto tree = OpenFresh(dir + "/bench-commit.db");
    // Started after OpenFresh, so creating the file isn't counted; encoding the keys and values
    // is.
    auto start = Clock::now();
    for (int i = 0; i < commits; ++i) {
      if (tree->Put(KeyOf(i), ValueOf(i), 0, &state) < 0)
        return std::fprintf(stderr, "%s\n", state.text().c_str()), 1;
    }
    std::printf("durable_commits_per_second\t%.0f\n", commits / Seconds(start));
  }
  // The block above has closed the tree by now, so its files can be removed.
  if (argc > 3 && std::string(argv[3]) == "commits-only") {
    std::filesystem::remove(dir + "/bench-commit.db");
    std::filesystem::remove(dir + "/bench-commit.db.jrn");
    return 0;
  }
  {
    auto tree = OpenFresh(dir + "/bench-batch.db");
    const int total = 100000;
    auto start = Clock::now();
    for (int i = 0; i < total; ++i) {
      // A batch opens at 0, 1000, 2000 and commits at 999, 1999, 2999. The total must stay a
      // multiple of 1000, or the last batch would never be committed.
      if (i % 1000 == 0 && !tree->BeginBatch(&state)) return 1;
      if (tree->Put(KeyOf(i), ValueOf(i), 0, &state) < 0)
        return std::fprintf(stderr, "%s\n", state.text().c_str()), 1;
      if (i % 1000 == 999 && !tree->CommitBatch(&state)) return 1;
    }
    std::printf("batched_puts_per_second\t%.0f\n", total / Seconds(start));

    // The fixed seed repeats the same sequence of lookups in every run.
    std::mt19937 rng(1);
    std::vector<uint8_t> value;
    const int lookups = 200000;
    start = Clock::now();
    for (int i = 0; i < lookups; ++i) {
      // The remainder keeps to keys put above, so a miss is an error and ends the run.
      if (tree->Get(KeyOf(rng() % total), &value, &state) != BTree::kOk) return 1;
    }
    std::printf("lookups_per_second_at_1e5\t%.0f\n", lookups / Seconds(start));
  }
  std::filesystem::remove(dir + "/bench-commit.db");
  std::filesystem::remove(dir + "/bench-commit.db.jrn");
  std::filesystem::remove(dir + "/bench-batch.db");
  std::filesystem::remove(dir + "/bench-batch.db.jrn");
  return 0;
}
