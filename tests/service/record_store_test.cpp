// The record store: inserts, moves to dead, folder cascades, the dead
// cursor, compaction, statistics, setting damaged files aside, and a long
// scripted life of a volume with crashes.
#include <bit>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "common/byte_order.h"
#include "platform/file/fault_injecting_file_system.h"
#include "service/store/record_store.h"
#include "service/store/store_error.h"
#include "tests/service/store_test_support.h"

namespace qx::service {
namespace {

using testing::TempDir;

LiveRecord File(uint64_t first_cluster, uint64_t clusters = 3, uint64_t size = 10000) {
  return {kLiveKindFile, size, 1700000000, {{first_cluster, clusters}}};
}
LiveRecord Folder() { return {kLiveKindFolder, 0, 1700000000, {}}; }

struct StoreFixture {
  TempDir volume;
  std::string folder = volume / ".zentavo";
  RecordStore store{testing::FastFileSystem()};
  StoreParameters parameters{512, 0x100000, false};

  void Open() {
    ErrorState state;
    ASSERT_TRUE(store.Open(folder, parameters, true, &state)) << state.text();
  }
  std::map<uint64_t, DeadRecord> Dead() {
    std::map<uint64_t, DeadRecord> out;
    DeadRecordCursor cursor(store);
    ErrorState state;
    DeadRecord record;
    auto r = cursor.First(&record, &state);
    while (r == DeadRecordCursor::Result::kRecord) {
      out[record.runs.front().start] = record;
      r = cursor.Next(&record, &state);
    }
    EXPECT_EQ(r, DeadRecordCursor::Result::kEnd) << state.text();
    return out;
  }
  bool HasLive(const LiveKey& key, bool swapped = false) {
    std::vector<uint8_t> k, v;
    ErrorState state;
    EncodeLiveKey(key, swapped, &k, &state);
    return store.live_tree()->Get(k, &v, &state) == BTree::kOk;
  }
  bool HasLiveSwapped(const LiveKey& key) { return HasLive(key, true); }
};

TEST(RecordStore, InsertUpdateAndMoveToDead) {
  StoreFixture f;
  f.Open();
  ErrorState state;
  bool was_new = false;
  ASSERT_TRUE(f.store.Insert({"/Docs", "a.txt"}, File(100), &was_new, &state));
  EXPECT_TRUE(was_new);
  ASSERT_TRUE(f.store.Insert({"/Docs", "a.txt"}, File(200), &was_new, &state));
  EXPECT_FALSE(was_new);
  EXPECT_EQ(f.store.live_files(), 1u) << "a replaced record changes no counter";
  ASSERT_TRUE(f.store.Insert({"/Docs", "empty.txt"}, {kLiveKindFile, 0, 1, {}}, &was_new, &state));

  ASSERT_TRUE(f.store.Remove({"/Docs", "a.txt"}, 1700000500, nullptr, &state));
  ASSERT_TRUE(f.store.Remove({"/Docs", "empty.txt"}, 1700000500, nullptr, &state));
  ASSERT_TRUE(f.store.Remove({"/Docs", "never-seen"}, 1700000500, nullptr, &state))
      << "unknown: nothing to do";
  EXPECT_FALSE(f.HasLive({"/Docs", "a.txt"}));
  auto dead = f.Dead();
  ASSERT_EQ(dead.size(), 1u) << "a file without runs leaves no dead record";
  EXPECT_EQ(dead[200], (DeadRecord{"/Docs", "a.txt", 10000, 1700000500, {{200, 3}}}));

  // A later deletion of a file that began at the same cluster wins.
  ASSERT_TRUE(f.store.Insert({"/", "b.bin"}, File(200, 9, 5), nullptr, &state));
  ASSERT_TRUE(f.store.Remove({"/", "b.bin"}, 1700000900, nullptr, &state));
  dead = f.Dead();
  ASSERT_EQ(dead.size(), 1u);
  EXPECT_EQ(dead[200].name, "b.bin");
  EXPECT_EQ(f.store.dead_records(), 1u);
}

// A file's content check goes with its deletion to "dead.db" (alone or with
// its folder) and out through the cursor, with its kind (kind 2, of a record
// the previous build wrote, stays kind 2); records of the earlier form,
// mixed in the same pages, come out without one.
TEST(RecordStore, ContentChecksMoveToDeadAndComeOutOfTheCursor) {
  StoreFixture f;
  f.Open();
  ErrorState state;
  LiveRecord checked = File(100);
  checked.content_check = KindedContentCheck{kContentCheckKind, 0xDEADBEEFCAFEF00Dull};
  LiveRecord inFolder = File(300);
  inFolder.content_check = KindedContentCheck{kWholeTo256KiBContentCheckKind, 1};
  ASSERT_TRUE(f.store.Insert({"/", "checked"}, checked, nullptr, &state));
  ASSERT_TRUE(f.store.Insert({"/", "earlier"}, File(200), nullptr, &state));
  ASSERT_TRUE(f.store.Insert({"/", "d"}, Folder(), nullptr, &state));
  ASSERT_TRUE(f.store.Insert({"/d", "in"}, inFolder, nullptr, &state));
  for (const char* name : {"checked", "earlier", "d"})
    ASSERT_TRUE(f.store.Remove({"/", name}, 70, nullptr, &state)) << state.text();
  auto dead = f.Dead();
  ASSERT_EQ(dead.size(), 3u);
  EXPECT_EQ(dead[100].content_check, checked.content_check);
  EXPECT_EQ(dead[200].content_check, std::nullopt);
  EXPECT_EQ(dead[300].content_check, (KindedContentCheck{kWholeTo256KiBContentCheckKind, 1}));
}

// Holes are explicit runs: a file that begins with one is keyed by its first
// run that holds data, so two such files do not replace each other; a file
// of holes only has nothing to bring back.
TEST(RecordStore, HoleRunsNeitherKeyNorMakeADeadRecord) {
  StoreFixture f;
  f.Open();
  ErrorState state;
  const LiveRecord sparse_a{kLiveKindFile, 3 << 20, 1, {{kHoleStart, 16}, {500, 4}, {kHoleStart, 2}}};
  const LiveRecord sparse_b{kLiveKindFile, 2 << 20, 1, {{kHoleStart, 8}, {900, 1}}};
  const LiveRecord only_holes{kLiveKindFile, 1 << 20, 1, {{kHoleStart, 256}}};
  ASSERT_TRUE(f.store.Insert({"/", "a"}, sparse_a, nullptr, &state));
  ASSERT_TRUE(f.store.Insert({"/", "b"}, sparse_b, nullptr, &state));
  ASSERT_TRUE(f.store.Insert({"/", "holes"}, only_holes, nullptr, &state));
  for (const char* name : {"a", "b", "holes"}) ASSERT_TRUE(f.store.Remove({"/", name}, 70, nullptr, &state));
  EXPECT_EQ(f.store.dead_records(), 2u);
  std::vector<uint8_t> value;
  DeadRecord record;
  for (uint64_t start : {500u, 900u}) {
    std::vector<uint8_t> dead_key(8);
    StoreLittle<uint64_t>(dead_key.data(), start);
    ASSERT_EQ(f.store.dead_tree()->Get(dead_key, &value, &state), BTree::kOk) << start;
    ASSERT_TRUE(DecodeDeadRecord(dead_key, value, false, &record, &state));
    EXPECT_EQ(record.runs, start == 500 ? sparse_a.runs : sparse_b.runs);
  }
}

TEST(RecordStore, DeletingAFolderMovesItsFilesAndNamesItsSubfolders) {
  StoreFixture f;
  f.Open();
  ErrorState state;
  ASSERT_TRUE(f.store.Insert({"/", "Docs"}, Folder(), nullptr, &state));
  ASSERT_TRUE(f.store.Insert({"/Docs", "a"}, File(10), nullptr, &state));
  ASSERT_TRUE(f.store.Insert({"/Docs", "b"}, File(20), nullptr, &state));
  ASSERT_TRUE(f.store.Insert({"/Docs", "Sub"}, Folder(), nullptr, &state));
  ASSERT_TRUE(f.store.Insert({"/Docs/Sub", "c"}, File(30), nullptr, &state));
  ASSERT_TRUE(f.store.Insert({"/Docs2", "other"}, File(40), nullptr, &state));
  ASSERT_TRUE(f.store.Insert({"/", "Docs2"}, Folder(), nullptr, &state));

  std::vector<std::string> subfolders;
  ASSERT_TRUE(f.store.Remove({"/", "Docs"}, 5, &subfolders, &state)) << state.text();
  EXPECT_EQ(subfolders, (std::vector<std::string>{"/Docs/Sub"}));
  EXPECT_FALSE(f.HasLive({"/", "Docs"}));
  EXPECT_FALSE(f.HasLive({"/Docs", "a"}));
  EXPECT_TRUE(f.HasLive({"/Docs/Sub", "c"})) << "a subfolder's contents follow with its own event";
  EXPECT_TRUE(f.HasLive({"/Docs2", "other"})) << "a folder whose name merely starts alike is untouched";
  auto dead = f.Dead();
  EXPECT_EQ(dead.size(), 2u);
  EXPECT_EQ(dead[10].folder, "/Docs");

  ASSERT_TRUE(f.store.Remove(SplitRecordPath(std::string_view(subfolders[0])), 6, &subfolders, &state));
  EXPECT_FALSE(f.HasLive({"/Docs/Sub", "c"}));
  EXPECT_EQ(f.Dead().size(), 3u);
}

TEST(RecordStore, EraseOutdatedKeepsRecordsDeletedAtOrAfterTheSentinel) {
  struct Case {
    uint64_t sentinel;
    size_t kept;
  } cases[] = {{0, 300}, {1000 + 150, 150}, {1000 + 300, 0}, {1ull << 32, 0}};
  for (const Case& c : cases) {
    StoreFixture f;
    f.Open();
    ErrorState state;
    for (uint64_t i = 0; i < 300; ++i) {
      const LiveKey key{"/d", "file" + std::to_string(i)};
      ASSERT_TRUE(f.store.Insert(key, File(1000 + i * 10), nullptr, &state));
      ASSERT_TRUE(f.store.Remove(key, uint32_t(1000 + i), nullptr, &state));
    }
    ASSERT_TRUE(f.store.Insert({"/", "kept-live"}, File(5), nullptr, &state));
    ASSERT_TRUE(f.store.EraseOutdated(c.sentinel, &state)) << state.text();
    EXPECT_EQ(f.Dead().size(), c.kept) << c.sentinel;
    EXPECT_EQ(f.store.dead_records(), c.kept);
    EXPECT_TRUE(f.HasLive({"/", "kept-live"}));
    EXPECT_EQ(f.store.live_files(), 1u);
    EXPECT_FALSE(std::filesystem::exists(f.folder + "/dead.tmp"));
    EXPECT_TRUE(f.store.dead_tree()->CheckIntegrity(&state)) << state.text();
    EXPECT_TRUE(f.store.live_tree()->CheckIntegrity(&state)) << state.text();
  }
}

TEST(RecordStore, AFailedCompactionKeepsTheOriginal) {
  TempDir volume;
  platform::FaultInjectingFileSystem fs;
  fs.SkipRealSyncs(true);
  RecordStore store(fs);
  ErrorState state;
  ASSERT_TRUE(store.Open(volume / ".zentavo", {512, 0, false}, true, &state));
  for (uint64_t i = 0; i < 200; ++i) {
    const LiveKey key{"/d", "f" + std::to_string(i)};
    ASSERT_TRUE(store.Insert(key, File(i * 8 + 100), nullptr, &state));
    ASSERT_TRUE(store.Remove(key, 50, nullptr, &state));
  }
  fs.FailWritesAfter(20000, ENOSPC);
  EXPECT_FALSE(store.EraseOutdated(0, &state));
  fs.ClearFaults();
  store.Close();
  ASSERT_TRUE(store.Open(volume / ".zentavo", {512, 0, false}, false, &state)) << state.text();
  DeadRecordCursor cursor(store);
  DeadRecord record;
  size_t count = 0;
  for (auto r = cursor.First(&record, &state); r == DeadRecordCursor::Result::kRecord;
       r = cursor.Next(&record, &state)) {
    ++count;
  }
  EXPECT_EQ(count, 200u);
}

// The compacted "dead.db" cannot be opened again: the store closes whole
// (no half-open store whose next deletion would use a missing tree), and
// the next opening with recovery finds every record.
TEST(RecordStore, AFailedReopenAfterCompactionClosesTheStore) {
  TempDir volume;
  platform::FaultInjectingFileSystem fs;
  fs.SkipRealSyncs(true);
  RecordStore store(fs);
  ErrorState state;
  ASSERT_TRUE(store.Open(volume / ".zentavo", {512, 0, false}, true, &state));
  for (uint64_t i = 0; i < 20; ++i) {
    const LiveKey key{"/d", "f" + std::to_string(i)};
    ASSERT_TRUE(store.Insert(key, File(i * 8 + 100), nullptr, &state));
    ASSERT_TRUE(store.Remove(key, 50, nullptr, &state));
  }
  ASSERT_TRUE(store.Insert({"/d", "alive"}, File(900), nullptr, &state));
  fs.FailReads(store.database_path(kDeadDbBit), 0, 512, EIO);  // the meta page: read only by an opening
  EXPECT_FALSE(store.EraseOutdated(0, &state));
  EXPECT_FALSE(store.is_open());
  state.clear();
  EXPECT_FALSE(store.Remove({"/d", "alive"}, 60, nullptr, &state));
  EXPECT_NE(state.text().find("the record store is not open"), std::string::npos) << state.text();
  fs.ClearFaults();
  state.clear();
  ASSERT_TRUE(store.Open(volume / ".zentavo", {512, 0, false}, true, &state)) << state.text();
  std::atomic<bool> stop{false};
  RecordStore::Statistics statistics;
  ASSERT_TRUE(store.ComputeStatistics(stop, &statistics, &state)) << state.text();
  EXPECT_EQ(statistics.dead_records, 20u);
  EXPECT_EQ(statistics.live_files, 1u);
}

// A second opening with recovery while another owner holds the databases
// fails and sets nothing aside (a lock is not damage).
TEST(RecordStore, DatabasesHeldElsewhereAreNotSetAside) {
  TempDir volume;
  RecordStore owner(testing::FastFileSystem());
  ErrorState state;
  ASSERT_TRUE(owner.Open(volume / ".zentavo", {512, 0, false}, true, &state));
  ASSERT_TRUE(owner.Insert({"/", "kept"}, File(7), nullptr, &state));
  RecordStore second(testing::FastFileSystem());
  EXPECT_FALSE(second.Open(volume / ".zentavo", {512, 0, false}, true, &state));
  for (const auto& entry : std::filesystem::directory_iterator(volume / ".zentavo"))
    EXPECT_EQ(entry.path().filename().string().find('-'), std::string::npos) << entry.path();
  EXPECT_TRUE(owner.Remove({"/", "kept"}, 9, nullptr, &state)) << state.text();
}

// The vault closes its files while idle: reopening the same databases keeps
// their counts, another folder starts from zero, and a failed open holds
// nothing open (a pinned folder would keep the volume from unmounting).
TEST(RecordStore, CountsSurviveAReopenAndAFailedOpenHoldsNothing) {
  StoreFixture f;
  f.Open();
  ErrorState state;
  ASSERT_TRUE(f.store.Insert({"/", "a"}, File(7), nullptr, &state));
  ASSERT_TRUE(f.store.Insert({"/", "b"}, File(17), nullptr, &state));
  ASSERT_TRUE(f.store.Remove({"/", "a"}, 9, nullptr, &state));
  f.store.Close();
  f.Open();
  EXPECT_EQ(f.store.live_files(), 1u);
  EXPECT_EQ(f.store.dead_records(), 1u);

  TempDir other;
  std::filesystem::create_directory(other / ".zentavo");
  StoreParameters readOnly = f.parameters;
  readOnly.read_only = true;
  EXPECT_FALSE(f.store.Open(other / ".zentavo", readOnly, false, &state)) << "no databases there";
  EXPECT_FALSE(f.store.is_open());
  const std::string fds = "/proc/self/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds)) {
    std::error_code ignored;
    EXPECT_NE(std::filesystem::read_symlink(entry.path(), ignored),
              std::filesystem::path(other / ".zentavo"));
  }
  ASSERT_TRUE(f.store.Open(other / ".zentavo", f.parameters, true, &state)) << state.text();
  EXPECT_EQ(f.store.live_files(), 0u);
  EXPECT_EQ(f.store.dead_records(), 0u);
}

// A walk's inserts share one durable commit; a failure inside the batch
// drops its records and their counts together.
TEST(RecordStore, BatchedInsertsCommitOnceAndAFailureDropsTheirCounts) {
  TempDir volume;
  platform::FaultInjectingFileSystem faulty;
  faulty.SkipRealSyncs(true);
  RecordStore store(faulty);
  ErrorState state;
  ASSERT_TRUE(store.Open(volume / ".zentavo", {512, 0, false}, true, &state)) << state.text();
  auto syncs = [&] {
    size_t count = 0;
    for (const auto& event : faulty.Events())
      count += event.kind == platform::FaultInjectingFileSystem::Event::Kind::kSync;
    return count;
  };
  faulty.ClearEvents();
  ASSERT_TRUE(store.BeginInserts(&state));
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(store.Insert({"/", "f" + std::to_string(i)}, File(10 + i), nullptr, &state));
  ASSERT_TRUE(store.EndInserts(&state)) << state.text();
  EXPECT_LE(syncs(), 4u) << "one commit's flushes, not fifty";
  EXPECT_EQ(store.live_files(), 50u);

  ASSERT_TRUE(store.BeginInserts(&state));
  ASSERT_TRUE(store.Insert({"/", "g0"}, File(100), nullptr, &state));
  faulty.FailWritesAfter(0, ENOSPC);
  std::string big(3000, 'x');
  bool failed = false;
  for (int i = 1; i < 200 && !failed; ++i)
    failed = !store.Insert({"/", big + std::to_string(i)}, File(100 + i), nullptr, &state);
  if (!failed) failed = !store.EndInserts(&state);
  ASSERT_TRUE(failed) << "a full disk fails the batch";
  EXPECT_EQ(store.live_files(), 50u) << "the dropped records are not counted";
  faulty.ClearFaults();
  state.clear();
  // A failed write leaves the pager refusing until the store is opened again.
  store.Close();
  ASSERT_TRUE(store.Open(volume / ".zentavo", {512, 0, false}, true, &state)) << state.text();
  EXPECT_EQ(store.live_files(), 50u);
  std::atomic<bool> stop{false};
  RecordStore::Statistics statistics;
  ASSERT_TRUE(store.ComputeStatistics(stop, &statistics, &state)) << state.text();
  EXPECT_EQ(statistics.live_files, 50u) << "the counts agree with what the file holds";
}

TEST(RecordStore, DamagedDatabasesAreSetAsideWithTheirJournals) {
  StoreFixture f;
  f.Open();
  ErrorState state;
  ASSERT_TRUE(f.store.Insert({"/", "x"}, File(7), nullptr, &state));
  ASSERT_TRUE(f.store.Remove({"/", "x"}, 9, nullptr, &state));
  f.store.Close();
  testing::WriteWhole(f.folder + "/live.db", std::vector<uint8_t>(4096, 0xEE));

  // Without recovery the open simply fails.
  EXPECT_FALSE(f.store.Open(f.folder, f.parameters, false, &state));
  state.clear();
  ASSERT_TRUE(f.store.Open(f.folder, f.parameters, true, &state)) << state.text();
  EXPECT_TRUE(f.store.created_anew());
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(f.folder))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 6u);
  EXPECT_TRUE(names[0].ends_with("-live.db"));
  EXPECT_TRUE(names[1].ends_with("-live.db.jrn"));
  EXPECT_EQ(f.Dead().size(), 1u) << "dead.db opened and was kept";
}

TEST(RecordStore, OversizeLiveDbIsRecreatedWithoutItsJournal) {
  for (uint64_t size : {kMaxLiveDbSize, kMaxLiveDbSize + 1}) {
    StoreFixture f;
    f.Open();
    f.store.Close();
    std::filesystem::resize_file(f.folder + "/live.db", size);
    ErrorState state;
    ASSERT_TRUE(f.store.Open(f.folder, f.parameters, true, &state)) << state.text();
    bool set_aside = false;
    for (const auto& entry : std::filesystem::directory_iterator(f.folder)) {
      set_aside |= entry.path().filename().string().ends_with("-live.db");
    }
    // At the limit the file is kept (it still opens); above it, it is
    // deleted with its journal and made anew.
    EXPECT_FALSE(set_aside);
    EXPECT_EQ(f.store.created_anew(), size > kMaxLiveDbSize) << size;
    EXPECT_EQ(std::filesystem::file_size(f.folder + "/live.db") < (1u << 20), size > kMaxLiveDbSize) << size;
  }
}

TEST(RecordStore, ACommittedJournalIsReplayedByAWritableOpenOnly) {
  StoreFixture f;
  f.Open();
  ErrorState state;
  ASSERT_TRUE(f.store.Insert({"/", "x"}, File(7), nullptr, &state));
  f.store.Close();
  auto journal = testing::ReadWhole(f.folder + "/live.db.jrn");
  ASSERT_GT(journal.size(), 12u);
  journal[4] = 2;  // as if the process died after the commit mark
  StoreHost<uint32_t>(journal.data() + 8, 1);
  testing::WriteWhole(f.folder + "/live.db.jrn", journal);

  StoreParameters read_only = f.parameters;
  read_only.read_only = true;
  EXPECT_FALSE(f.store.Open(f.folder, read_only, false, &state));
  EXPECT_EQ(state.code, kErrorJournalCommitted) << state.text();
  state.clear();
  ASSERT_TRUE(f.store.Open(f.folder, f.parameters, false, &state)) << state.text();
  EXPECT_TRUE(f.HasLive({"/", "x"}));
}

TEST(RecordStore, StatisticsCountAndFindDamage) {
  StoreFixture f;
  f.Open();
  ErrorState state;
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(f.store.Insert({"/", "f" + std::to_string(i)}, File(i + 1), nullptr, &state));
  ASSERT_TRUE(f.store.Insert({"/", "dir"}, Folder(), nullptr, &state));
  for (int i = 0; i < 40; ++i)
    ASSERT_TRUE(f.store.Remove({"/", "f" + std::to_string(i)}, 3, nullptr, &state));
  std::atomic<bool> stop{false};
  RecordStore::Statistics statistics;
  ASSERT_TRUE(f.store.ComputeStatistics(stop, &statistics, &state)) << state.text();
  EXPECT_EQ(statistics.live_files, 60u);
  EXPECT_EQ(statistics.live_folders, 1u);
  EXPECT_EQ(statistics.dead_records, 40u);

  // A dead.db leaf whose page number disagrees with its position.
  f.store.Close();
  auto dead = testing::ReadWhole(f.folder + "/dead.db");
  bool damaged = false;
  for (size_t page = 1; page < dead.size() / 512 && !damaged; ++page) {
    if (LoadHost<uint32_t>(dead.data() + page * 512 + 44) == kPageLeaf) {
      StoreHost<uint32_t>(dead.data() + page * 512 + 32, 999);
      damaged = true;
    }
  }
  ASSERT_TRUE(damaged);
  testing::WriteWhole(f.folder + "/dead.db", dead);
  ASSERT_TRUE(f.store.Open(f.folder, f.parameters, false, &state)) << state.text();
  EXPECT_FALSE(f.store.ComputeStatistics(stop, &statistics, &state));
  EXPECT_EQ(statistics.corrupt, kDeadDbBit);
  EXPECT_EQ(state.text().rfind("Pellisk dead.db is corrupted.", 0), 0u) << state.text();
  ASSERT_TRUE(f.store.Recreate(statistics.corrupt, &state)) << state.text();
  EXPECT_TRUE(f.HasLive({"/", "f77"})) << "live.db was not touched";
  EXPECT_TRUE(f.Dead().empty());
}

// Databases written on a machine of the other byte order: the store reads
// and writes them in their own order (live keys compared with the swapped
// lengths), and compaction keeps that order.
TEST(RecordStore, ByteSwappedDatabasesWorkAndStaySwapped) {
  StoreFixture f;
  std::filesystem::create_directory(f.folder);
  for (const bool live : {true, false}) {
    TreeOpenInfo info;
    info.tag = live ? kLiveDbTag : kDeadDbTag;
    info.byte_order = std::endian::native == std::endian::little ? 4321 : 1234;
    info.compare = live ? CompareLiveKeysSwapped : nullptr;
    info.prefix = live ? nullptr : DefaultPrefix;
    ErrorState state;
    auto tree = testing::OpenTree(f.folder + (live ? "/live.db" : "/dead.db"), 512, info, &state,
                                  testing::FastFileSystem());
    ASSERT_NE(tree, nullptr) << state.text();
    ASSERT_TRUE(tree->byte_swapped());
    ASSERT_TRUE(tree->Close(&state));
  }
  f.Open();
  ASSERT_TRUE(f.store.live_tree()->byte_swapped());
  ErrorState state;
  for (int i = 0; i < 150; ++i) {
    const LiveKey key{"/d" + std::to_string(i % 3), "file" + std::to_string(i)};
    ASSERT_TRUE(f.store.Insert(key, File(1000 + i * 8), nullptr, &state)) << state.text();
  }
  for (int i = 0; i < 150; i += 2) {
    ASSERT_TRUE(
        f.store.Remove({"/d" + std::to_string(i % 3), "file" + std::to_string(i)}, 50 + i, nullptr, &state));
  }
  std::vector<std::string> subfolders;
  ASSERT_TRUE(f.store.Insert({"/", "d1"}, Folder(), nullptr, &state));
  ASSERT_TRUE(f.store.Remove({"/", "d1"}, 500, &subfolders, &state));
  auto dead = f.Dead();
  EXPECT_EQ(dead.size(), 75u + 25u);
  EXPECT_EQ(dead[1000 + 8 * 7], (DeadRecord{"/d1", "file7", 10000, 500, {{1000 + 8 * 7, 3}}}));
  ASSERT_TRUE(f.store.EraseOutdated(100, &state)) << state.text();
  EXPECT_TRUE(f.store.live_tree()->byte_swapped());
  EXPECT_TRUE(f.store.dead_tree()->byte_swapped());
  EXPECT_TRUE(f.store.live_tree()->CheckIntegrity(&state)) << state.text();
  EXPECT_TRUE(f.HasLiveSwapped({"/d2", "file5"}));
  EXPECT_FALSE(f.HasLiveSwapped({"/d1", "file7"}));
  EXPECT_EQ(f.Dead().size(), 50u + 25u) << "deleted at 100 or later: 50 of the single files, the folder's 25";
  std::atomic<bool> stop{false};
  RecordStore::Statistics statistics;
  ASSERT_TRUE(f.store.ComputeStatistics(stop, &statistics, &state)) << state.text();
  EXPECT_EQ(statistics.live_files, 50u);
  EXPECT_EQ(statistics.dead_records, 75u);
}

// A disk that cannot be read is no reason to set good records aside.
TEST(RecordStore, AReadErrorDuringStatisticsMarksNothingCorrupt) {
  TempDir volume;
  platform::FaultInjectingFileSystem fs;
  fs.SkipRealSyncs(true);
  fs.SetRecording(false);
  RecordStore store(fs);
  ErrorState state;
  ASSERT_TRUE(store.Open(volume / ".zentavo", {512, 0, false}, true, &state));
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(store.Insert({"/", "f" + std::to_string(i)}, File(i + 1), nullptr, &state));
    ASSERT_TRUE(store.Remove({"/", "f" + std::to_string(i)}, 3, nullptr, &state));
  }
  store.Close();  // a cold cache: the walk reads every page from the disk
  ASSERT_TRUE(store.Open(volume / ".zentavo", {512, 0, false}, false, &state)) << state.text();
  fs.FailReads(store.database_path(kDeadDbBit), 512 * 20, 512, EIO);
  std::atomic<bool> stop{false};
  RecordStore::Statistics statistics;
  EXPECT_FALSE(store.ComputeStatistics(stop, &statistics, &state));
  EXPECT_EQ(statistics.corrupt, 0u) << state.text();
  EXPECT_NE(state.code, 0);
  EXPECT_EQ(state.text().find("is corrupted"), std::string::npos) << state.text();
}

TEST(RecordStore, FatRunsBecomeSectorsFromTheVolumeStart) {
  // 4 KiB clusters, 512-byte sectors, data area at 1 MiB into the volume.
  auto runs = FatRunsInSectors({{3, 2}, {UINT64_MAX, 1}}, 4096, 1 << 20, 512);
  EXPECT_EQ(runs, (std::vector<service::Run>{{(3 * 4096 + (1 << 20)) / 512, 16}, {UINT64_MAX, 8}}));
}

// Compaction interrupted at write after write (a failing disk, then a
// restart): the reopened store always holds every record, in the old files
// or the new ones, and never needs setting anything aside.
TEST(RecordStore, AnInterruptedCompactionLosesNothing) {
  TempDir original;
  const std::string prepared = original / ".zentavo";
  {
    RecordStore store(testing::FastFileSystem());
    ErrorState state;
    ASSERT_TRUE(store.Open(prepared, {512, 0, false}, true, &state));
    for (int i = 0; i < 150; ++i) {
      const LiveKey key{"/d", "f" + std::to_string(i)};
      ASSERT_TRUE(store.Insert(key, File(100 + 8 * i), nullptr, &state));
      if (i % 3 != 0) {
        ASSERT_TRUE(store.Remove(key, 60, nullptr, &state));
      }
    }
  }
  int interrupted = 0;
  for (uint64_t budget = 0;; budget += 4096) {
    TempDir volume;
    const std::string folder = volume / ".zentavo";
    std::filesystem::copy(prepared, folder);
    platform::FaultInjectingFileSystem fs;
    fs.SkipRealSyncs(true);
    fs.SetRecording(false);
    ErrorState state;
    bool done = false;
    {
      RecordStore store(fs);
      ASSERT_TRUE(store.Open(folder, {512, 0, false}, true, &state)) << state.text();
      fs.FailWritesAfter(budget, EIO);
      done = store.EraseOutdated(0, &state);
      fs.ClearFaults();
    }
    state.clear();
    RecordStore reopened(fs);
    ASSERT_TRUE(reopened.Open(folder, {512, 0, false}, true, &state)) << state.text();
    EXPECT_FALSE(reopened.created_anew()) << "budget " << budget;
    std::atomic<bool> stop{false};
    RecordStore::Statistics statistics;
    ASSERT_TRUE(reopened.ComputeStatistics(stop, &statistics, &state))
        << "budget " << budget << ": " << state.text();
    EXPECT_EQ(statistics.dead_records, 100u) << "budget " << budget;
    EXPECT_EQ(statistics.live_files, 50u) << "budget " << budget;
    EXPECT_FALSE(std::filesystem::exists(folder + "/dead.tmp") && done);
    if (done) break;
    ++interrupted;
  }
  EXPECT_GT(interrupted, 5);
}

// A crash at every write of a move to dead: after reopening, the file is
// still live or its dead record exists; never neither.
TEST(RecordStore, AMoveToDeadNeverLosesTheFile) {
  for (uint64_t budget = 0;; budget += 512) {
    TempDir volume;
    platform::FaultInjectingFileSystem fs;
    fs.SkipRealSyncs(true);
    ErrorState state;
    {
      RecordStore store(fs);
      ASSERT_TRUE(store.Open(volume / ".zentavo", {512, 0, false}, true, &state));
      ASSERT_TRUE(store.Insert({"/", "precious.jpg"}, File(4242), nullptr, &state));
      fs.FailWritesAfter(budget, EIO);
      const bool removed = store.Remove({"/", "precious.jpg"}, 77, nullptr, &state);
      fs.ClearFaults();
      if (removed) break;  // the budget covered the whole move
    }
    RecordStore reopened(fs);
    ASSERT_TRUE(reopened.Open(volume / ".zentavo", {512, 0, false}, true, &state)) << state.text();
    std::vector<uint8_t> key, value;
    EncodeLiveKey({"/", "precious.jpg"}, false, &key, &state);
    const bool live = reopened.live_tree()->Get(key, &value, &state) == BTree::kOk;
    DeadRecordCursor cursor(reopened);
    DeadRecord record;
    const bool dead = cursor.First(&record, &state) == DeadRecordCursor::Result::kRecord;
    EXPECT_TRUE(live || dead) << "write budget " << budget;
  }
}

// A folder's removal interrupted at every write and repeated after a
// restart: the repeat always hands out the subfolder (whose files would
// otherwise never move to "dead.db"), also when the interrupted removal's
// last commit reached the disk but reported a failure.
TEST(RecordStore, ARepeatedFolderRemovalStillNamesItsSubfolders) {
  for (uint64_t budget = 0;; budget += 256) {
    TempDir volume;
    platform::FaultInjectingFileSystem fs;
    fs.SkipRealSyncs(true);
    ErrorState state;
    std::vector<std::string> subfolders;
    {
      RecordStore store(fs);
      ASSERT_TRUE(store.Open(volume / ".zentavo", {512, 0, false}, true, &state));
      ASSERT_TRUE(store.Insert({"/", "D"}, Folder(), nullptr, &state));
      ASSERT_TRUE(store.Insert({"/D", "S"}, Folder(), nullptr, &state));
      ASSERT_TRUE(store.Insert({"/D", "x"}, File(11), nullptr, &state));
      ASSERT_TRUE(store.Insert({"/D/S", "y"}, File(22), nullptr, &state));
      fs.FailWritesAfter(budget, EIO);
      const bool removed = store.Remove({"/", "D"}, 5, &subfolders, &state);
      fs.ClearFaults();
      if (removed) {
        EXPECT_EQ(subfolders, (std::vector<std::string>{"/D/S"}));
        break;
      }
    }
    state.clear();
    RecordStore reopened(fs);
    ASSERT_TRUE(reopened.Open(volume / ".zentavo", {512, 0, false}, true, &state)) << state.text();
    subfolders.clear();
    ASSERT_TRUE(reopened.Remove({"/", "D"}, 5, &subfolders, &state)) << state.text();
    EXPECT_EQ(subfolders, (std::vector<std::string>{"/D/S"})) << "write budget " << budget;
  }
}

// The life of a volume: 10^4 files created, many of them changed, most of
// them deleted (one by one or with their folders, nested folders through
// the subfolder events), while the disk fails at random moments: every
// write after a random point fails, as when the process dies there. After
// each such crash the store is opened again and the interrupted event
// processed again. In the end every deleted file is in "dead.db" with its
// runs, and every live one in "live.db".
TEST(RecordStore, AVolumeLifeWithCrashesKeepsEveryDeletion) {
  TempDir volume;
  platform::FaultInjectingFileSystem fs;
  fs.SkipRealSyncs(true);
  fs.SetRecording(false);
  const std::string folder = volume / ".zentavo";
  auto store = std::make_unique<RecordStore>(fs);
  ErrorState state;
  ASSERT_TRUE(store->Open(folder, {512, 0, false}, true, &state));

  std::mt19937 rng(10000);
  std::map<std::string, LiveRecord> live;  // record path of files -> record
  std::map<uint64_t, DeadRecord> dead;     // by first run start
  std::vector<std::string> folders{"/"};
  uint64_t next_cluster = 1000;
  int crashes = 0;
  auto run_with_crashes = [&](auto operation) {
    if (rng() % 300 == 0) fs.FailWritesAfter(rng() % 20000, rng() % 2 ? EIO : ENOSPC);
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (operation()) return true;
      // The process dies; the service starts again and processes the event
      // once more.
      ++crashes;
      fs.ClearFaults();
      store = std::make_unique<RecordStore>(fs);
      ErrorState reopen;
      if (!store->Open(folder, {512, 0, false}, true, &reopen)) return false;
    }
    return false;
  };
  auto new_runs = [&] {
    LiveRecord record = File(next_cluster, 1 + rng() % 5, rng() % 100000);
    if (rng() % 4 == 0) record.runs.push_back({UINT64_MAX, 3});  // a hole
    if (rng() % 4 == 0) record.runs.push_back({next_cluster + 100, 2});
    next_cluster += 200;
    return record;
  };
  auto kill_file = [&](const std::string& path, uint32_t time) {
    const LiveRecord& record = live.at(path);
    const LiveKey key = SplitRecordPath(std::string_view(path));
    dead[record.runs.front().start] = {key.folder, key.name, record.size, time, record.runs};
    live.erase(path);
  };

  int created = 0;
  for (int op = 0; created < 10000; ++op) {
    const uint32_t what = rng() % 100;
    const uint32_t time = 1700000000 + op;
    if (what < 40 || live.empty()) {
      const std::string& parent = folders[rng() % folders.size()];
      const std::string path = (parent == "/" ? "" : parent) + "/f" + std::to_string(created++);
      const LiveRecord record = new_runs();
      const LiveKey key = SplitRecordPath(std::string_view(path));
      ASSERT_TRUE(run_with_crashes([&] { return store->Insert(key, record, nullptr, &state); }))
          << state.text();
      live[path] = record;
    } else if (what < 60) {
      // A change: new size, new runs.
      auto it = std::next(live.begin(), rng() % live.size());
      const LiveRecord record = new_runs();
      const LiveKey key = SplitRecordPath(std::string_view(it->first));
      ASSERT_TRUE(run_with_crashes([&] { return store->Insert(key, record, nullptr, &state); }))
          << state.text();
      it->second = record;
    } else if (what < 92) {
      auto it = std::next(live.begin(), rng() % live.size());
      const std::string path = it->first;
      const LiveKey key = SplitRecordPath(std::string_view(path));
      ASSERT_TRUE(run_with_crashes([&] { return store->Remove(key, time, nullptr, &state); }))
          << state.text();
      kill_file(path, time);
    } else if (what < 97 || folders.size() < 3) {
      // A new folder, sometimes inside another.
      const std::string& parent = folders[rng() % folders.size()];
      const std::string name = (parent == "/" ? "" : parent) + "/d" + std::to_string(op);
      ASSERT_TRUE(run_with_crashes(
          [&] { return store->Insert(SplitRecordPath(std::string_view(name)), Folder(), nullptr, &state); }));
      folders.push_back(name);
    } else {
      // A folder goes with everything below it: its direct files at once,
      // its subfolders through the events it hands back.
      const std::string name = folders[1 + rng() % (folders.size() - 1)];
      std::vector<std::string> pending{name};
      size_t removed_folders = 0;
      while (!pending.empty()) {
        const std::string next = pending.back();
        pending.pop_back();
        std::vector<std::string> subfolders;
        ASSERT_TRUE(run_with_crashes([&] {
          subfolders.clear();
          return store->Remove(SplitRecordPath(std::string_view(next)), time, &subfolders, &state);
        })) << state.text();
        pending.insert(pending.end(), subfolders.begin(), subfolders.end());
        ++removed_folders;
      }
      std::vector<std::string> gone;
      for (const auto& [path, record] : live) {
        if (path.rfind(name + "/", 0) == 0) gone.push_back(path);
      }
      for (const auto& path : gone) kill_file(path, time);
      const size_t before = folders.size();
      std::erase_if(folders, [&](const std::string& f) { return f == name || f.rfind(name + "/", 0) == 0; });
      EXPECT_EQ(before - folders.size(), removed_folders) << "one event per folder below " << name;
    }
  }
  fs.ClearFaults();
  EXPECT_GT(crashes, 10) << "the test should have crashed the store many times";
  EXPECT_GT(dead.size(), 5000u);

  std::map<uint64_t, DeadRecord> found;
  DeadRecordCursor cursor(*store);
  DeadRecord record;
  auto r = cursor.First(&record, &state);
  for (; r == DeadRecordCursor::Result::kRecord; r = cursor.Next(&record, &state))
    found[record.runs.front().start] = record;
  ASSERT_EQ(r, DeadRecordCursor::Result::kEnd) << state.text();
  EXPECT_EQ(found.size(), dead.size());
  EXPECT_TRUE(found == dead) << "every deleted file is in dead.db with its runs";
  for (const auto& [path, rec] : live) {
    std::vector<uint8_t> key, value;
    EncodeLiveKey(SplitRecordPath(std::string_view(path)), false, &key, &state);
    ASSERT_EQ(store->live_tree()->Get(key, &value, &state), BTree::kOk) << path;
    LiveRecord stored;
    ASSERT_TRUE(DecodeLiveRecord(value, false, &stored, &state));
    EXPECT_EQ(stored, rec) << path;
  }
  ASSERT_TRUE(store->live_tree()->CheckIntegrity(&state)) << state.text();
  ASSERT_TRUE(store->dead_tree()->CheckIntegrity(&state)) << state.text();
  std::atomic<bool> no_stop{false};
  RecordStore::Statistics statistics;
  ASSERT_TRUE(store->ComputeStatistics(no_stop, &statistics, &state)) << state.text();
  EXPECT_EQ(statistics.live_files, live.size());
  EXPECT_EQ(statistics.dead_records, dead.size());
}

// The hidden folder lies where any user may write: a link in place of it or
// of a database makes the open fail, and nothing is created where it points.
TEST(RecordStore, LinksInTheHiddenFolderAreRefused) {
  for (bool recover : {false, true}) {
    TempDir volume, elsewhere;
    std::filesystem::create_directory_symlink(elsewhere.path(), volume / ".zentavo");
    RecordStore store(testing::FastFileSystem());
    ErrorState state;
    EXPECT_FALSE(store.Open(volume / ".zentavo", {512, 0, false}, recover, &state)) << recover;
    EXPECT_NE(state.text().find("symbolic link"), std::string::npos) << state.text();
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path())) << recover;
  }
  for (const char* planted : {"live.db", "dead.db.jrn"}) {
    TempDir volume, elsewhere;
    std::filesystem::create_directory(volume / ".zentavo");
    testing::WriteWhole(elsewhere / "target", std::vector<uint8_t>(4096, 7));
    std::filesystem::create_symlink(elsewhere / "target", volume / (std::string(".zentavo/") + planted));
    RecordStore store(testing::FastFileSystem());
    ErrorState state;
    EXPECT_FALSE(store.Open(volume / ".zentavo", {512, 0, false}, false, &state)) << planted;
    EXPECT_EQ(testing::ReadWhole(elsewhere / "target"), std::vector<uint8_t>(4096, 7)) << planted;
  }
}

// Once open, the store keeps working in the folder it checked even when the
// name is swapped for a link to somewhere else.
TEST(RecordStore, ASwappedHiddenFolderDoesNotRedirectTheStore) {
  TempDir volume, elsewhere;
  const std::string folder = volume / ".zentavo";
  RecordStore store(testing::FastFileSystem());
  ErrorState state;
  ASSERT_TRUE(store.Open(folder, {512, 0, false}, true, &state)) << state.text();
  std::filesystem::rename(folder, volume / "moved");
  std::filesystem::create_directory_symlink(elsewhere.path(), folder);
  for (int i = 0; i < 50; ++i) {
    const LiveKey key{"/", "f" + std::to_string(i)};
    ASSERT_TRUE(store.Insert(key, File(100 + i), nullptr, &state)) << state.text();
    ASSERT_TRUE(store.Remove(key, 9, nullptr, &state)) << state.text();
  }
  ASSERT_TRUE(store.EraseOutdated(0, &state)) << state.text();
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
  EXPECT_TRUE(std::filesystem::exists(volume / "moved/dead.db"));
  EXPECT_EQ(store.dead_records(), 50u);
}

}  // namespace
}  // namespace qx::service
