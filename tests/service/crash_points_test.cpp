// Crash at every write: a scripted workload runs over a recording file
// system; for each write index a crash image of the database and its journal
// is built under three models, opened the way the store opens (plain, then
// replay on code 1000), checked, and compared with the state before and
// after the operation in flight.
//   P  process crash: every write before the crash point reached the file.
//   L  power loss: every write up to each file's last flush, plus a random
//      subset of the later ones.
//   T  torn write: model L plus a prefix of whole 512-byte sectors of the
//      write in flight.
#include <map>
#include <random>

#include "platform/file/fault_injecting_file_system.h"
#include "tests/service/store_test_support.h"

namespace qx::service {
namespace {

using platform::FaultInjectingFileSystem;
using Kind = FaultInjectingFileSystem::Event::Kind;
using Contents = std::map<std::vector<uint8_t>, std::vector<uint8_t>>;

struct Recording {
  std::vector<FaultInjectingFileSystem::Event> events;
  // states[j]: contents after j operations; ends[j]: events recorded by then.
  // Operation 0 is the making of the file (empty contents).
  std::vector<Contents> states;
  std::vector<size_t> ends;
};

std::vector<uint8_t> Random(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

Recording RecordWorkload(const std::string& path, uint32_t page_size, int operations) {
  FaultInjectingFileSystem fs;
  fs.SkipRealSyncs(true);
  Recording rec;
  ErrorState state;
  rec.states.push_back({});
  auto tree = testing::OpenTree(path, page_size, testing::DeadDbInfo(), &state, fs);
  EXPECT_NE(tree, nullptr) << state.text();
  if (tree == nullptr) return rec;
  rec.ends.push_back(fs.EventCount());
  rec.states.push_back({});

  std::mt19937 rng(page_size + 7);
  std::vector<std::vector<uint8_t>> keys;
  for (int i = 0; i < 40; ++i) {
    // Mostly small keys, some past the inline limit.
    size_t size = rng() % 10 == 0 ? page_size / 2 + rng() % page_size : 4 + rng() % 40;
    keys.push_back(Random(rng, size));
  }
  Contents model;
  for (int op = 0; op < operations; ++op) {
    const auto& key = keys[rng() % keys.size()];
    if (rng() % 10 < 7) {
      size_t size = rng() % 8 == 0 ? page_size + rng() % (2 * page_size) : rng() % (page_size / 6);
      auto value = Random(rng, size);
      EXPECT_GE(tree->Put(key, value, 0, &state), 0) << state.text();
      model[key] = value;
    } else {
      EXPECT_GE(tree->Delete(key, &state), 0) << state.text();
      model.erase(key);
    }
    rec.ends.push_back(fs.EventCount());
    rec.states.push_back(model);
  }
  EXPECT_TRUE(tree->Close(&state));
  rec.events = fs.Events();
  return rec;
}

// The files' contents at a crash point, per model.
class ImageBuilder {
 public:
  ImageBuilder(const Recording& rec, std::string db, std::string journal)
      : rec_(rec), db_(std::move(db)), journal_(std::move(journal)) {}

  // Applies events [done, k) to the running images.
  void AdvanceTo(size_t k) {
    for (; done_ < k; ++done_) {
      const auto& e = rec_.events[done_];
      auto* file = Select(e.path);
      if (file == nullptr) continue;
      if (e.kind == Kind::kWrite) Apply(&file->current, e.offset, e.data.data(), e.data.size());
      if (e.kind == Kind::kTruncate) file->current.resize(e.offset);
      if (e.kind == Kind::kSync) {
        file->synced = file->current;
        file->last_sync = done_ + 1;
      }
    }
  }

  std::vector<uint8_t> Process(bool journal) const { return (journal ? j_ : d_).current; }

  // Power loss: the image at the file's last flush plus a random subset of
  // the writes after it; with `torn`, the event at k (when it is a write to
  // this file) lands as a prefix of whole sectors.
  std::vector<uint8_t> PowerLoss(bool journal, size_t k, std::mt19937& rng, bool torn) const {
    const FileImage& file = journal ? j_ : d_;
    const std::string& path = journal ? journal_ : db_;
    std::vector<uint8_t> image = file.synced;
    for (size_t i = file.last_sync; i < k; ++i) {
      const auto& e = rec_.events[i];
      if (e.path != path || e.kind != Kind::kWrite || rng() % 2) continue;
      Apply(&image, e.offset, e.data.data(), e.data.size());
    }
    if (torn && k < rec_.events.size()) {
      const auto& e = rec_.events[k];
      if (e.path == path && e.kind == Kind::kWrite) {
        const uint64_t end = e.offset + e.data.size();
        const uint64_t first_boundary = (e.offset / 512 + 1) * 512;
        if (first_boundary < end) {
          const uint64_t boundaries = (end - first_boundary + 511) / 512;
          const uint64_t cut = first_boundary + 512 * (rng() % boundaries);
          Apply(&image, e.offset, e.data.data(), static_cast<size_t>(std::min(cut, end) - e.offset));
        }
      }
    }
    return image;
  }

 private:
  struct FileImage {
    std::vector<uint8_t> current;
    std::vector<uint8_t> synced;
    size_t last_sync = 0;
  };
  FileImage* Select(const std::string& path) {
    if (path == db_) return &d_;
    if (path == journal_) return &j_;
    return nullptr;
  }
  static void Apply(std::vector<uint8_t>* image, uint64_t offset, const uint8_t* data, size_t size) {
    if (image->size() < offset + size) image->resize(offset + size, 0);
    std::copy(data, data + size, image->begin() + static_cast<ptrdiff_t>(offset));
  }

  const Recording& rec_;
  std::string db_, journal_;
  FileImage d_, j_;
  size_t done_ = 0;
};

// Opens the image like the store, checks it and answers which operation's
// state it holds (-1 when none of the two allowed).
::testing::AssertionResult OpensToAllowedState(const std::string& dir, const std::vector<uint8_t>& db,
                                               const std::vector<uint8_t>& journal, const Contents& before,
                                               const Contents& after) {
  testing::WriteWhole(dir + "/dead.db", db);
  testing::WriteWhole(dir + "/dead.db.jrn", journal);
  ErrorState state;
  auto tree =
      testing::OpenTree(dir + "/dead.db", 0, testing::DeadDbInfo(), &state, testing::FastFileSystem());
  if (tree == nullptr) return ::testing::AssertionFailure() << "open failed: " << state.text();
  if (!tree->CheckIntegrity(&state)) return ::testing::AssertionFailure() << "invalid tree: " << state.text();
  Contents found;
  std::vector<uint8_t> key, value;
  int r = tree->Scan(BTree::ScanHow::kFirst, &key, &value, &state);
  while (r == BTree::kOk) {
    found[key] = value;
    r = tree->Scan(BTree::ScanHow::kNext, &key, &value, &state);
  }
  if (r != BTree::kNotFound) return ::testing::AssertionFailure() << "scan failed: " << state.text();
  if (found != before && found != after) {
    return ::testing::AssertionFailure()
           << "holds " << found.size() << " records, expected " << before.size() << " or " << after.size();
  }
  // The tree keeps working after the recovery.
  if (tree->Put(testing::B("after-crash"), testing::B("x"), 0, &state) < 0) {
    return ::testing::AssertionFailure() << "put after recovery failed: " << state.text();
  }
  return ::testing::AssertionSuccess();
}

class CrashPoints : public ::testing::TestWithParam<uint32_t> {};

TEST_P(CrashPoints, EveryCrashPointRecoversUnderAllThreeModels) {
  const uint32_t page_size = GetParam();
  testing::TempDir record_dir, check_dir;
  const std::string db = record_dir / "dead.db";
  const Recording rec = RecordWorkload(db, page_size, page_size == 65536 ? 24 : 60);
  ASSERT_FALSE(rec.ends.empty());

  // Every crash point for the small pages; an even sample of them for the
  // large ones, whose images are megabytes each.
  const size_t total = rec.events.size();
  const size_t stride = page_size == 65536 ? std::max<size_t>(1, total / 150) : 1;
  ImageBuilder images(rec, db, db + ".jrn");
  std::mt19937 rng(page_size);
  size_t checked = 0;
  size_t op = 0;  // the operation in flight at k
  for (size_t k = 0; k <= total; k += stride) {
    while (op < rec.ends.size() && rec.ends[op] <= k) ++op;
    images.AdvanceTo(k);
    // States allowed: before the operation in flight, and after it. Before
    // the file is made at all, an empty tree.
    const Contents& before = rec.states[op];
    const Contents& after = rec.states[std::min(op + 1, rec.states.size() - 1)];
    ASSERT_TRUE(
        OpensToAllowedState(check_dir.path(), images.Process(false), images.Process(true), before, after))
        << "model P, crash before event " << k << " of " << total << " (operation " << op << ")";
    for (bool torn : {false, true}) {
      for (int sample = 0; sample < 2; ++sample) {
        ASSERT_TRUE(OpensToAllowedState(check_dir.path(), images.PowerLoss(false, k, rng, torn),
                                        images.PowerLoss(true, k, rng, torn), before, after))
            << "model " << (torn ? "T" : "L") << ", crash before event " << k << " of " << total
            << " (operation " << op << ")";
      }
    }
    ++checked;
  }
  EXPECT_GT(checked, 100u);
}

INSTANTIATE_TEST_SUITE_P(PageSizes, CrashPoints, ::testing::Values(512u, 4096u, 65536u));

}  // namespace
}  // namespace qx::service
