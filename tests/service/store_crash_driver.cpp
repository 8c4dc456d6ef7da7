// Runs the kill -9 workload on a page file: store_crash_driver <path> <first>
// opens (replaying a committed journal), then performs operations first,
// first+1, ... and prints "committed <i>" once operation i has committed.
// Runs until killed (or for a bounded number of operations).
#include <cstdio>
#include <cstdlib>

#include "service/store/btree.h"
#include "service/store/pager.h"
#include "tests/service/store_crash_workload.h"

using namespace qx;
using namespace qx::service;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: store_crash_driver <path> <first operation>\n");
    return 2;
  }
  const std::string path = argv[1];
  const uint64_t first = std::strtoull(argv[2], nullptr, 10);
  ErrorState state;
  auto pager = std::make_unique<Pager>();
  pager->SetPageSize(512);
  if (!pager->Open(path, Pager::kModeCreate, &state)) {
    if (state.code != 1000) {
      std::fprintf(stderr, "open: %s\n", state.text().c_str());
      return 1;
    }
    state.clear();
    if (!pager->Open(path, Pager::kModeCreate | Pager::kReplayJournal, &state)) {
      std::fprintf(stderr, "replay: %s\n", state.text().c_str());
      return 1;
    }
  }
  TreeOpenInfo info;
  info.tag = kDeadDbTag;
  info.prefix = DefaultPrefix;
  auto tree = BTree::Open(std::move(pager), info, &state);
  if (tree == nullptr) {
    std::fprintf(stderr, "tree: %s\n", state.text().c_str());
    return 1;
  }
  for (uint64_t i = first; i < first + 100000; ++i) {
    int r = crash_workload::IsDelete(i)
                ? tree->Delete(crash_workload::Key(crash_workload::DeletedIndex(i)), &state)
                : tree->Put(crash_workload::Key(i), crash_workload::Value(i), 0, &state);
    if (r < 0) {
      std::fprintf(stderr, "operation %llu: %s\n", static_cast<unsigned long long>(i), state.text().c_str());
      return 1;
    }
    std::printf("committed %llu\n", static_cast<unsigned long long>(i));
    std::fflush(stdout);
  }
  return 0;
}
