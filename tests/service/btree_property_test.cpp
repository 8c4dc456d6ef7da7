// The tree against std::map: thousands of random puts, deletes, gets and
// scans with keys and values sized to force overflow items, root and inner
// splits, emptied pages and free-list reuse, at the three page sizes.
#include <cstring>
#include <map>
#include <random>

#include "common/byte_order.h"
#include "tests/service/store_test_support.h"

namespace qx::service {
namespace {

using testing::OpenTree;

std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t size) {
  std::vector<uint8_t> out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Sizes that mostly stay small but now and then pass the inline limit.
size_t RandomSize(std::mt19937& rng, uint32_t page_size, size_t minimum) {
  const uint32_t r = rng() % 100;
  if (r < 80) return minimum + rng() % 24;
  if (r < 95) return minimum + rng() % (page_size / 4);
  return minimum + rng() % (page_size * 3);
}

void ExpectScanMatches(BTree& tree, const std::map<std::vector<uint8_t>, std::vector<uint8_t>>& model) {
  ErrorState state;
  std::vector<uint8_t> key, value;
  auto it = model.begin();
  int r = tree.Scan(BTree::ScanHow::kFirst, &key, &value, &state);
  while (r == BTree::kOk) {
    ASSERT_NE(it, model.end());
    ASSERT_EQ(key, it->first);
    ASSERT_EQ(value, it->second);
    ++it;
    r = tree.Scan(BTree::ScanHow::kNext, &key, &value, &state);
  }
  ASSERT_EQ(r, BTree::kNotFound) << state.text();
  ASSERT_EQ(it, model.end());
  // And backwards.
  auto back = model.rbegin();
  r = tree.Scan(BTree::ScanHow::kLast, &key, &value, &state);
  while (r == BTree::kOk) {
    ASSERT_NE(back, model.rend());
    ASSERT_EQ(key, back->first);
    ++back;
    r = tree.Scan(BTree::ScanHow::kPrevious, &key, &value, &state);
  }
  ASSERT_EQ(r, BTree::kNotFound) << state.text();
  ASSERT_EQ(back, model.rend());
}

// Keys whose byte order is their numeric order.
std::vector<uint8_t> BigEndianKey(uint32_t n) {
  std::vector<uint8_t> key(4);
  StoreBe32(key.data(), n);
  return key;
}

// A new tree file with the given page size in `dir`.
std::unique_ptr<BTree> NewTree(const testing::TempDir& dir, uint32_t page_size, ErrorState* state) {
  return OpenTree(dir / "dead.db", page_size, testing::DeadDbInfo(), state, testing::FastFileSystem());
}

// Each test starts with a new, empty tree of the parameter's page size and
// an empty model.
class TreeAgainstMap : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    tree = NewTree(dir, page_size, &state);
    ASSERT_NE(tree, nullptr) << state.text();
  }

  const uint32_t page_size = GetParam();
  testing::TempDir dir;
  ErrorState state;
  std::unique_ptr<BTree> tree;
  std::map<std::vector<uint8_t>, std::vector<uint8_t>> model;
};

TEST_P(TreeAgainstMap, RandomOperationsAgreeWithStdMap) {
  ASSERT_EQ(tree->page_size(), page_size);

  std::mt19937 rng(page_size);
  std::vector<std::vector<uint8_t>> known;
  const int operations = page_size == 65536 ? 1500 : 3000;
  for (int op = 0; op < operations; ++op) {
    const uint32_t what = rng() % 100;
    std::vector<uint8_t> key;
    if (!known.empty() && rng() % 3 == 0) {
      key = known[rng() % known.size()];
    } else {
      key = RandomBytes(rng, RandomSize(rng, page_size, 1));
      // Mostly short keys with a shared prefix, so that separators shorten.
      if (key.size() > 4 && rng() % 2) key[0] = key[1] = 0x42;
    }
    if (what < 60) {
      std::vector<uint8_t> value = RandomBytes(rng, RandomSize(rng, page_size, 0));
      const bool existed = model.count(key) > 0;
      const int r = tree->Put(key, value, BTree::kPutReplace, &state);
      ASSERT_EQ(r, existed ? BTree::kNotFound : BTree::kOk) << "op " << op << ": " << state.text();
      model[key] = value;
      known.push_back(key);
    } else if (what < 85) {
      const bool existed = model.erase(key) > 0;
      const int r = tree->Delete(key, &state);
      ASSERT_EQ(r, existed ? BTree::kOk : BTree::kNotFound) << "op " << op << ": " << state.text();
    } else {
      std::vector<uint8_t> value;
      const int r = tree->Get(key, &value, &state);
      auto found = model.find(key);
      ASSERT_EQ(r, found != model.end() ? BTree::kOk : BTree::kNotFound)
          << "op " << op << ": " << state.text();
      if (found != model.end()) {
        ASSERT_EQ(value, found->second);
      }
    }
    if (op % 500 == 499) {
      ASSERT_TRUE(tree->CheckIntegrity(&state)) << "op " << op << ": " << state.text();
      ExpectScanMatches(*tree, model);
    }
  }
  ASSERT_TRUE(tree->CheckIntegrity(&state)) << state.text();

  // Everything survives a close and reopen.
  ASSERT_TRUE(tree->Close(&state)) << state.text();
  tree = OpenTree(dir / "dead.db", 0, testing::DeadDbInfo(), &state, testing::FastFileSystem());
  ASSERT_NE(tree, nullptr) << state.text();
  ASSERT_TRUE(tree->CheckIntegrity(&state)) << state.text();
  ExpectScanMatches(*tree, model);

  // Delete everything: the root is an empty leaf and every other page is on
  // the free list or a kept overflow chain.
  for (const auto& [key, value] : model) ASSERT_EQ(tree->Delete(key, &state), BTree::kOk) << state.text();
  ASSERT_TRUE(tree->CheckIntegrity(&state)) << state.text();
  std::vector<uint8_t> key, value;
  EXPECT_EQ(tree->Scan(BTree::ScanHow::kFirst, &key, &value, &state), BTree::kNotFound);
}

TEST_P(TreeAgainstMap, SequentialInsertsInBothDirections) {
  ASSERT_TRUE(tree->BeginBatch(&state));
  for (uint32_t i = 0; i < 3000; ++i) {
    // Big-endian counters ascend; their complements descend.
    for (uint32_t n : {i, 0xFFFFFFFFu - i}) {
      const std::vector<uint8_t> key = BigEndianKey(n);
      std::vector<uint8_t> value(8 + i % 40, uint8_t(i));
      ASSERT_EQ(tree->Put(key, value, BTree::kPutReplace, &state), BTree::kOk) << state.text();
      model[key] = value;
    }
  }
  ASSERT_TRUE(tree->CommitBatch(&state)) << state.text();
  ASSERT_TRUE(tree->CheckIntegrity(&state)) << state.text();
  ExpectScanMatches(*tree, model);
}

// Runs of keys at either end of the key space, one transaction each, as a
// walk of a folder inserts them: the puts go to the remembered end page
// without a search, through splits and replacements of the last key.
TEST_P(TreeAgainstMap, InsertsAtEitherEndKeepTheTree) {
  auto put = [&](uint32_t n, size_t value_size) {
    const std::vector<uint8_t> key = BigEndianKey(n);
    std::vector<uint8_t> value(value_size, uint8_t(n));
    const int expected = model.count(key) ? BTree::kNotFound : BTree::kOk;
    ASSERT_EQ(tree->Put(key, value, BTree::kPutReplace, &state), expected) << n << ": " << state.text();
    model[key] = value;
  };
  const uint32_t count = 1500;
  for (uint32_t i = 0; i < count; ++i) {
    put(0x80000000u + i, 8 + i % 40);
    if (i % 7 == 0) put(0x80000000u + i, 3);  // the last key again: replaced in place
  }
  for (uint32_t i = 1; i <= count; ++i) put(0x80000000u - i, 8 + i % 30);  // descending below all
  for (uint32_t i = 0; i < 50; ++i)
    put(0x80000000u + count * 2 + i, page_size);  // overflow values at the end
  ASSERT_TRUE(tree->CheckIntegrity(&state)) << state.text();
  ExpectScanMatches(*tree, model);
  // A delete between the runs, then the run goes on.
  const std::vector<uint8_t> last = BigEndianKey(0x80000000u + count * 2 + 49);
  ASSERT_EQ(tree->Delete(last, &state), BTree::kOk);
  model.erase(last);
  for (uint32_t i = 0; i < 300; ++i) put(0x80000000u + count * 3 + i, 20);
  ASSERT_TRUE(tree->CheckIntegrity(&state)) << state.text();
  ExpectScanMatches(*tree, model);
}

TEST_P(TreeAgainstMap, EmptiedRangesRefilledKeepTheOrder) {
  // Deleting runs of keys empties whole leaves, also the first child of
  // inner pages; refilling the gaps then splits there again.
  auto key_of = [](int i, int variant) {
    char text[32];
    std::snprintf(text, sizeof text, "k%06d-%d", i, variant);
    return std::vector<uint8_t>(text, text + std::strlen(text));
  };
  const int keys = page_size == 65536 ? 6000 : 4000;
  const std::vector<uint8_t> value(page_size / 40, 7);
  ASSERT_TRUE(tree->BeginBatch(&state));
  for (int i = 0; i < keys; ++i) {
    ASSERT_GE(tree->Put(key_of(i, 0), value, 0, &state), 0) << state.text();
    model[key_of(i, 0)] = value;
  }
  ASSERT_TRUE(tree->CommitBatch(&state));
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < keys; ++i) {
      if ((i / 97) % 3 != round) continue;
      if (model.erase(key_of(i, 0))) {
        ASSERT_EQ(tree->Delete(key_of(i, 0), &state), BTree::kOk) << state.text();
      }
    }
    ASSERT_TRUE(tree->CheckIntegrity(&state)) << "round " << round << ": " << state.text();
    for (int i = 0; i < keys; i += 2) {
      if ((i / 97) % 3 != round) continue;
      ASSERT_GE(tree->Put(key_of(i, round + 1), value, 0, &state), 0) << state.text();
      model[key_of(i, round + 1)] = value;
    }
    ASSERT_TRUE(tree->CheckIntegrity(&state)) << "round " << round << ": " << state.text();
    ExpectScanMatches(*tree, model);
    for (const auto& [key, v] : model) {
      std::vector<uint8_t> got;
      ASSERT_EQ(tree->Get(key, &got, &state), BTree::kOk);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PageSizes, TreeAgainstMap, ::testing::Values(512u, 4096u, 65536u));

}  // namespace
}  // namespace qx::service
