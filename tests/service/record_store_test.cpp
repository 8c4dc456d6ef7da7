// The record store: inserts, moves to dead, folder cascades, the dead
// cursor, compaction, statistics, setting damaged files aside, and a long
// scripted life of a volume with crashes.
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "platform/file/fault_injecting_file_system.h"
#include "service/store/byte_order.h"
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
  bool HasLive(const LiveKey& key) {
    std::vector<uint8_t> k, v;
    ErrorState state;
    EncodeLiveKey(key, false, &k, &state);
    return store.live_tree()->Get(k, &v, &state) == BTree::kOk;
  }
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
  ASSERT_TRUE(f.store.Remove({"/Docs", "never-seen"}, 1700000500, nullptr, &state)) << "unknown: nothing to do";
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
  for (auto r = cursor.First(&record, &state); r == DeadRecordCursor::Result::kRecord; r = cursor.Next(&record, &state)) {
    ++count;
  }
  EXPECT_EQ(count, 200u);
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
  for (const auto& entry : std::filesystem::directory_iterator(f.folder)) names.push_back(entry.path().filename());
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
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(f.store.Insert({"/", "f" + std::to_string(i)}, File(i + 1), nullptr, &state));
  ASSERT_TRUE(f.store.Insert({"/", "dir"}, Folder(), nullptr, &state));
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(f.store.Remove({"/", "f" + std::to_string(i)}, 3, nullptr, &state));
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

TEST(RecordStore, FatRunsBecomeSectorsFromTheVolumeStart) {
  // 4 KiB clusters, 512-byte sectors, data area at 1 MiB into the volume.
  auto runs = FatRunsInSectors({{3, 2}, {UINT64_MAX, 1}}, 4096, 1 << 20, 512);
  EXPECT_EQ(runs, (std::vector<service::Run>{{(3 * 4096 + (1 << 20)) / 512, 16}, {UINT64_MAX, 8}}));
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

// The life of a volume: 10^4 creations, changes and deletions of files and
// folders with crashes (a failing disk) at random moments; after each crash
// the store is opened again and the interrupted event processed again. In
// the end every deleted file is in "dead.db" with its runs.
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
  std::set<std::string> folders{"/"};
  uint64_t next_cluster = 1000;
  int crashes = 0;
  auto run_with_crashes = [&](auto operation) {
    if (rng() % 400 == 0) fs.FailWritesAfter(rng() % 20000, rng() % 2 ? EIO : ENOSPC);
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

  for (int op = 0; op < 10000; ++op) {
    const uint32_t what = rng() % 100;
    if (what < 50 || live.empty()) {
      // Create or change a file in one of the folders.
      auto folder_it = folders.begin();
      std::advance(folder_it, rng() % folders.size());
      const std::string path = (*folder_it == "/" ? "" : *folder_it) + "/f" + std::to_string(rng() % 3000);
      LiveRecord record = File(next_cluster, 1 + rng() % 5, rng() % 100000);
      if (rng() % 4 == 0) record.runs.push_back({next_cluster + 100, 2});
      next_cluster += 200;
      const LiveKey key = SplitRecordPath(std::string_view(path));
      ASSERT_TRUE(run_with_crashes([&] { return store->Insert(key, record, nullptr, &state); })) << state.text();
      live[path] = record;
    } else if (what < 85) {
      auto it = live.begin();
      std::advance(it, rng() % live.size());
      const LiveKey key = SplitRecordPath(std::string_view(it->first));
      const uint32_t time = 1700000000 + op;
      ASSERT_TRUE(run_with_crashes([&] { return store->Remove(key, time, nullptr, &state); })) << state.text();
      dead[it->second.runs.front().start] = {key.folder, key.name, it->second.size, time, it->second.runs};
      live.erase(it);
    } else if (what < 95) {
      const std::string name = "/d" + std::to_string(rng() % 40);
      ASSERT_TRUE(run_with_crashes([&] { return store->Insert(SplitRecordPath(std::string_view(name)), Folder(), nullptr, &state); }));
      folders.insert(name);
    } else if (folders.size() > 1) {
      // Delete a folder and (through its events) everything in it.
      auto folder_it = std::next(folders.begin(), 1 + rng() % (folders.size() - 1));
      const std::string name = *folder_it;
      const uint32_t time = 1700000000 + op;
      std::vector<std::string> subfolders;
      ASSERT_TRUE(run_with_crashes([&] {
        subfolders.clear();
        return store->Remove(SplitRecordPath(std::string_view(name)), time, &subfolders, &state);
      })) << state.text();
      EXPECT_TRUE(subfolders.empty());
      for (auto it = live.begin(); it != live.end();) {
        if (it->first.rfind(name + "/", 0) == 0) {
          const LiveKey key = SplitRecordPath(std::string_view(it->first));
          dead[it->second.runs.front().start] = {key.folder, key.name, it->second.size, time, it->second.runs};
          it = live.erase(it);
        } else {
          ++it;
        }
      }
      folders.erase(folder_it);
    }
  }
  fs.ClearFaults();
  EXPECT_GT(crashes, 5) << "the test should have crashed the store several times";

  std::map<uint64_t, DeadRecord> found;
  DeadRecordCursor cursor(*store);
  DeadRecord record;
  auto r = cursor.First(&record, &state);
  for (; r == DeadRecordCursor::Result::kRecord; r = cursor.Next(&record, &state)) found[record.runs.front().start] = record;
  ASSERT_EQ(r, DeadRecordCursor::Result::kEnd) << state.text();
  EXPECT_EQ(found.size(), dead.size());
  EXPECT_TRUE(found == dead) << "every deleted file is in dead.db with its runs";
  for (const auto& [path, rec] : live) {
    std::vector<uint8_t> key, value;
    EncodeLiveKey(SplitRecordPath(std::string_view(path)), false, &key, &state);
    ASSERT_EQ(store->live_tree()->Get(key, &value, &state), BTree::kOk) << path;
  }
  ASSERT_TRUE(store->live_tree()->CheckIntegrity(&state)) << state.text();
  ASSERT_TRUE(store->dead_tree()->CheckIntegrity(&state)) << state.text();
}

}  // namespace
}  // namespace qx::service
