// Which deleted files' blocks something holds now: the live records' runs
// and the store's own files, against dead records; renamed files (the same
// data under another name) are not overwritten.
#include "service/vault/taken_runs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "platform/extents/fake_extent_reader.h"
#include "tests/service/store_test_support.h"

namespace qx::service {
namespace {

constexpr uint32_t kDeleted = 1700000100;

DeadRecord Dead(std::vector<Run> runs, uint64_t size = 8192) { return {"/d", "gone", size, kDeleted, runs}; }

LiveRecord Live(std::vector<Run> runs, uint64_t size = 8192, uint32_t written = kDeleted + 50) {
  return {kLiveKindFile, size, written, runs};
}

TEST(TakenRuns, ADeadRecordIsOverwrittenWhereSomethingElseHoldsItsBlocksNow) {
  struct Case {
    const char* what;
    std::vector<LiveRecord> live;
    std::vector<std::vector<service::Run>> serviceFiles;
    DeadRecord dead;
    bool overwritten;
    std::vector<DeadRecord> otherDead = {};
  };
  const Case cases[] = {
      {"nothing holds anything", {}, {}, Dead({{100, 2}}), false},
      {"a file written since took its first block", {Live({{100, 1}, {300, 5}})}, {}, Dead({{100, 2}}), true},
      {"a file written since took its last block", {Live({{101, 1}})}, {}, Dead({{100, 2}}), true},
      {"a long run begun well before reaches into it",
       {Live({{0, 150}}), Live({{40, 2}})},
       {},
       Dead({{100, 2}}),
       true},
      {"neighbours on both sides, none inside",
       {Live({{90, 10}}), Live({{102, 4}})},
       {},
       Dead({{100, 2}}),
       false},
      {"the store's database grew into it", {}, {{{50, 10}, {101, 30}}}, Dead({{100, 2}}), true},
      {"its second run is taken", {Live({{500, 1}})}, {}, Dead({{100, 2}, {500, 3}}), true},
      {"holes take nothing",
       {Live({{kHoleStart, 50}, {700, 1}})},
       {{{kHoleStart, 9}}},
       Dead({{kHoleStart, 4}, {100, 2}}),
       false},
      // The same data under another name: renamed, or a second link.
      {"renamed: same runs, size, written before the deletion",
       {Live({{100, 2}, {500, 3}}, 8192, kDeleted - 3600)},
       {},
       Dead({{100, 2}, {500, 3}}),
       false},
      {"renamed in the second it was written",
       {Live({{100, 2}}, 8192, kDeleted)},
       {},
       Dead({{100, 2}}),
       false},
      {"same blocks and size, but written after the deletion",
       {Live({{100, 2}}, 8192, kDeleted + 1)},
       {},
       Dead({{100, 2}}),
       true},
      {"same blocks, another size", {Live({{100, 2}}, 5000, kDeleted - 10)}, {}, Dead({{100, 2}}), true},
      {"renamed, then grown", {Live({{100, 2}, {900, 1}}, 12000, kDeleted + 5)}, {}, Dead({{100, 2}}), true},
      {"a folder's record holds nothing",
       {{kLiveKindFolder, 0, kDeleted + 9, {{100, 2}}}},
       {},
       Dead({{100, 2}}),
       false},
      // Runs longer than 2^32 units are held in pieces: each piece counts.
      {"a run of 2^33 units reaches into it at its far end",
       {Live({{10, 1ull << 33}})},
       {},
       Dead({{(1ull << 33) + 9, 4}}),
       true},
      {"a run of 2^33 units ends just before it",
       {Live({{10, 1ull << 33}})},
       {},
       Dead({{(1ull << 33) + 10, 4}}),
       false},
      {"runs at the end of the 64-bit range",
       {Live({{UINT64_MAX - 3, 2}})},
       {},
       Dead({{UINT64_MAX - 2, 2}}),
       true},
      // Of two deleted files on one block, the one deleted later was
      // written into the other's blocks.
      {"a file deleted later took its block",
       {},
       {},
       Dead({{100, 2}}),
       true,
       {{"/d", "later", 4096, kDeleted + 60, {{101, 1}}}}},
      {"it took the block of a file deleted earlier",
       {},
       {},
       Dead({{100, 2}}),
       false,
       {{"/d", "earlier", 4096, kDeleted - 60, {{101, 1}}}}},
      {"deleted in the same second: which came first is unknown",
       {},
       {},
       Dead({{100, 2}}),
       false,
       {{"/d", "same", 4096, kDeleted, {{101, 1}}}}},
      {"renamed twice: its other name deleted later",
       {},
       {},
       Dead({{100, 2}}),
       false,
       {{"/d", "again", 8192, kDeleted + 60, {{100, 2}}}}},
  };
  for (const Case& c : cases) {
    TakenRuns taken;
    for (const LiveRecord& live : c.live) taken.AddLive(live);
    for (const auto& runs : c.serviceFiles) taken.AddServiceFile(runs);
    for (const DeadRecord& other : c.otherDead) taken.AddDead(other);
    taken.AddDead(c.dead);  // the record is among the dead itself
    taken.Finish();
    EXPECT_EQ(taken.Overwrites(c.dead), c.overwritten) << c.what;
  }
}

// Many runs of every length, in random places: the answer is whether any
// of them meets the record's runs, whatever the order they came in.
TEST(TakenRuns, FindEveryOverlapAmongManyRuns) {
  std::mt19937_64 random(43);
  std::vector<service::Run> held;
  TakenRuns taken;
  for (int i = 0; i < 3000; ++i) {
    // Mostly short runs, a few that span thousands of others.
    const uint64_t length = i % 97 == 0 ? 1 + random() % 20000 : 1 + random() % 20;
    const service::Run run{random() % 1000000, length};
    held.push_back(run);
    // Sizes no dead record has: never the same data under another name.
    taken.AddLive(Live({run}, 1 + static_cast<uint64_t>(i)));
  }
  taken.Finish();
  int overwritten = 0;
  for (int i = 0; i < 3000; ++i) {
    const service::Run probe{random() % 1010000, 1 + random() % 8};
    bool meets = false;
    for (const service::Run& run : held)
      meets = meets || (run.start < probe.start + probe.length && probe.start < run.start + run.length);
    EXPECT_EQ(taken.Overwrites(Dead({probe}, 0)), meets) << probe.start << "+" << probe.length;
    overwritten += meets;
  }
  // Both answers were asked for often.
  EXPECT_GT(overwritten, 300);
  EXPECT_LT(overwritten, 2700);
}

// From a real store: its live records, and the files of its hidden folder
// as the extent reader maps them (databases, journals, pref.plist, and a
// name that is no regular file is passed over).
TEST(TakenRuns, AreCollectedFromTheLiveRecordsAndTheHiddenFolder) {
  testing::TempDir volume;
  const std::string folder = volume / ".zentavo";
  RecordStore store{testing::FastFileSystem()};
  StoreParameters parameters{4096, 0, false};
  ErrorState state;
  ASSERT_TRUE(store.Open(folder, parameters, true, &state)) << state.text();
  bool added = false;
  ASSERT_TRUE(store.Insert({"/docs", "kept.bin"}, Live({{1000, 4}}), &added, &state)) << state.text();
  ASSERT_TRUE(store.Insert({"/docs", "sub"}, {kLiveKindFolder, 0, 1, {}}, &added, &state)) << state.text();
  // A file deleted later than the records asked about, on units 3000-3001.
  ASSERT_TRUE(store.Insert({"/docs", "later.bin"}, Live({{3000, 2}}), &added, &state)) << state.text();
  std::vector<std::string> subfolders;
  ASSERT_TRUE(store.Remove({"/docs", "later.bin"}, kDeleted + 600, &subfolders, &state)) << state.text();
  std::filesystem::create_directory(folder + "/not-a-file");

  platform::FakeExtentReader extents;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file()) extents.Answer(entry.path().string(), {});
  // The databases in 4 KiB units: "dead.db" at unit 2000 and 2001.
  extents.Answer(folder + "/dead.db", {{2000ull * 4096, 2 * 4096}});
  const VolumeLayout layout{VolumeKind::kNtfs, 512, 4096};
  TakenRuns taken;
  ASSERT_TRUE(CollectTakenRuns(store, testing::FastFileSystem(), extents, layout, &taken, &state))
      << state.text();
  EXPECT_TRUE(taken.Overwrites(Dead({{1002, 1}})));     // the live file
  EXPECT_TRUE(taken.Overwrites(Dead({{2001, 9}})));     // the store's own file
  EXPECT_FALSE(taken.Overwrites(Dead({{1004, 996}})));  // between them
  EXPECT_FALSE(taken.Overwrites(Dead({{2002, 5}})));
  EXPECT_TRUE(taken.Overwrites(Dead({{3001, 4}})));  // deleted before later.bin
  EXPECT_FALSE(taken.Overwrites({"/docs", "later.bin", 8192, kDeleted + 600, {{3000, 2}}}));  // itself
}

}  // namespace
}  // namespace qx::service
