// Small crafted metadata that once cost minutes and gigabytes: folders
// reached by many entries (FAT32 deleted folders naming one cluster run,
// exFAT folders naming themselves, ext4 folders linked into a graph), FAT
// chains that merge, many deleted files of one name, a file and a folder of
// one name, saved scans of very deep paths and of an area past the disk.
// Each case is a real file system (mkfs, a few structures written over it by
// crafted_metadata.py, debugfs for ext4) run through qxscan: the sound result
// and a bound on rows and time (generous for a 2-core machine; the scaled-up
// figures are the benchmarks' in bench/storage).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "tests/support/support.h"

namespace qx::test {
namespace {

namespace stdfs = std::filesystem;

constexpr int kSecondsBound = 30;

const std::string& CraftScript() {
  static const std::string script = std::string(QX_SOURCE_DIR) + "/tests/storage/bounds/crafted_metadata.py";
  return script;
}

// crafted_metadata.py CASE OUT ARGS..., made once per test program.
FixtureStatus Crafted(const std::string& key, const std::vector<std::string>& args, std::string& path) {
  std::string folder;
  const std::string name = "crafted.img";
  FixtureStatus status = CachedFixture(
      "bounds-" + key,
      [&](const std::string& into) {
        for (const char* tool : {"python3", "mkfs.vfat", "mkfs.exfat", "mkfs.ext4", "debugfs"})
          if (!HaveTool(tool)) return FixtureStatus::Unavailable(std::string(tool) + " is not installed");
        std::vector<std::string> argv = {"python3", CraftScript(), args[0], into + "/" + name};
        argv.insert(argv.end(), args.begin() + 1, args.end());
        CommandResult made = RunCommand(argv, {}, 300);
        if (!made.Ok()) return FixtureStatus::Failed("crafted_metadata.py " + args[0] + ": " + made.Describe());
        return FixtureStatus::Ok();
      },
      folder);
  path = folder + "/" + name;
  return status;
}

struct Timed {
  CommandResult run;
  double seconds = 0;
};

Timed TimedQxscan(const std::vector<std::string>& args) {
  const auto start = std::chrono::steady_clock::now();
  Timed timed;
  timed.run = RunQxscan(QXSCAN_PATH, args, 4 * kSecondsBound);
  timed.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return timed;
}

// The data rows of a listing (its header dropped).
std::vector<std::vector<std::string>> Rows(const std::string& out) {
  std::vector<std::vector<std::string>> rows = SplitTsv(out);
  if (!rows.empty()) rows.erase(rows.begin());
  return rows;
}

constexpr size_t kPathColumn = 5;
constexpr size_t kExtentsColumn = 7;

struct QuickCase {
  const char* title;
  std::vector<std::string> craft;  // crafted_metadata.py arguments
  bool all;                        // quick --all (the live files too)
  size_t rows;                     // exactly this many rows
  std::string onceEndingWith;      // a file that is listed exactly once
};

// Each folder is walked once per scan, whatever number of entries reach it.
TEST(CraftedMetadata, EveryFolderIsWalkedOncePerScan) {
  const QuickCase cases[] = {
      // 300 deleted folders naming one run holding 300 files: each file
      // once (they were 90000 rows).
      {"FAT32 deleted folders naming one cluster", {"fat32-folders", "300"}, false, 300, "\\F0000299.BIN"},
      // Ten folder entries naming their own folder: 10! walks before. The
      // one file is the only row (the allocation bitmap and the up-case
      // table are the file system's own, never listed).
      {"exFAT folder entries naming their own folder", {"exfat-selfloop", "10"}, true, 1, "\\X\\F.BIN"},
      // 22 levels of two links each: 2^21 rows for the one file before.
      {"ext4 folders linked as a graph", {"ext4-dag", "22"}, true, 1, "\\f.bin"},
  };
  for (const QuickCase& c : cases) {
    SCOPED_TRACE(c.title);
    std::string image;
    QX_REQUIRE_FIXTURE(Crafted(c.craft[0], c.craft, image));
    std::vector<std::string> args = {"quick", image};
    if (c.all) args.push_back("--all");
    const Timed quick = TimedQxscan(args);
    ASSERT_TRUE(quick.run.Ok()) << quick.run.Describe();
    EXPECT_LT(quick.seconds, kSecondsBound);
    const auto rows = Rows(quick.run.out);
    EXPECT_EQ(rows.size(), c.rows);
    std::set<std::string> paths;
    size_t once = 0;
    for (const auto& row : rows) {
      ASSERT_GT(row.size(), kPathColumn);
      EXPECT_TRUE(paths.insert(row[kPathColumn]).second) << "listed twice: " << row[kPathColumn];
      const std::string& path = row[kPathColumn];
      if (path.size() >= c.onceEndingWith.size() &&
          path.compare(path.size() - c.onceEndingWith.size(), std::string::npos, c.onceEndingWith) == 0)
        ++once;
    }
    EXPECT_EQ(once, 1u) << c.onceEndingWith;
  }
}

// 2000 live files whose chains are one chain: each file gets its own
// cluster, up to where the next file starts, and no sector goes to two
// files; recovering them all gives each its own bytes.
TEST(CraftedMetadata, CrossLinkedChainsAreCutWhereAnotherFileStarts) {
  std::string image;
  QX_REQUIRE_FIXTURE(Crafted("fat32-crosslink", {"fat32-crosslink", "2000"}, image));
  const Timed quick = TimedQxscan({"quick", image, "--all"});
  ASSERT_TRUE(quick.run.Ok()) << quick.run.Describe();
  EXPECT_LT(quick.seconds, kSecondsBound);
  const auto rows = Rows(quick.run.out);
  ASSERT_EQ(rows.size(), 2000u);
  std::set<std::string> extents;
  for (const auto& row : rows) {
    ASSERT_GT(row.size(), kExtentsColumn);
    const std::string& extent = row[kExtentsColumn];
    EXPECT_EQ(extent.substr(extent.find('+')), "+1") << row[kPathColumn] << " " << extent;
    EXPECT_TRUE(extents.insert(extent).second) << "two files on " << extent;
  }

  TempDir out("qx-crosslink");
  const Timed recover = TimedQxscan({"recover", image, "--out", out.File("r"), "--path", "\\L0000123*"});
  ASSERT_TRUE(recover.run.Ok()) << recover.run.Describe();
  EXPECT_LT(recover.seconds, kSecondsBound);
  std::string expected;
  for (int i = 0; i < 8; ++i) expected += "link 0000123 ";
  expected.resize(512, '\0');
  EXPECT_EQ(ReadFile(out.File("r/L0000123.BIN")), expected);
}

// 2000 deleted files all called "_ILE.TXT": every one is written, under
// "_ILE.TXT", "_ILE1.TXT" ... "_ILE1999.TXT", each with its own bytes.
TEST(CraftedMetadata, ManyDeletedFilesOfOneNameAreNumberedInOnePass) {
  std::string image;
  QX_REQUIRE_FIXTURE(Crafted("fat32-names", {"fat32-names", "2000"}, image));
  TempDir out("qx-names");
  const Timed recover = TimedQxscan({"recover", image, "--out", out.File("r"), "--deleted-only"});
  ASSERT_TRUE(recover.run.Ok()) << recover.run.Describe();
  EXPECT_LT(recover.seconds, kSecondsBound);
  EXPECT_EQ(Rows(recover.run.out).size(), 2000u);
  std::set<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(out.File("r"))) names.insert(entry.path().filename());
  EXPECT_EQ(names.size(), 2000u);
  EXPECT_TRUE(names.count("_ILE.TXT"));
  EXPECT_TRUE(names.count("_ILE1999.TXT"));
  // The 1001st file found is the 1001st deleted entry.
  std::string expected;
  for (int i = 0; i < 16; ++i) expected += "same 0001000 ";
  EXPECT_EQ(ReadFile(out.File("r/_ILE1000.TXT")), expected.substr(0, 200));
}

// A deleted folder "_OCS" and a live file "_OCS": both are recovered, one of
// the two under "_OCS1" (it used to fail with "Not a directory"). Which one
// takes the plain name depends on which is named first: a copy takes its
// name only once its bytes are synced, after the folder it shares a name
// with may have been made.
TEST(CraftedMetadata, AFolderNamedLikeAFileIsNumbered) {
  std::string image;
  QX_REQUIRE_FIXTURE(Crafted("fat32-clash", {"fat32-clash"}, image));
  TempDir out("qx-clash");
  const CommandResult recover = RunQxscan(QXSCAN_PATH, {"recover", image, "--out", out.File("r")});
  ASSERT_TRUE(recover.Ok()) << recover.Describe();
  const auto rows = Rows(recover.out);
  ASSERT_EQ(rows.size(), 2u) << recover.out;
  std::map<std::string, std::string> targets;  // source path -> where the row says it went
  for (const auto& row : rows) {
    EXPECT_EQ(row[2], "recovered") << recover.out;
    targets[row[0]] = row[3];
  }
  const std::string file = targets["\\_OCS"];
  const std::string inFolder = targets["\\_OCS\\_A.TXT"];
  EXPECT_TRUE(file == out.File("r/_OCS") || file == out.File("r/_OCS1")) << recover.out;
  EXPECT_EQ(stdfs::path(inFolder).parent_path().parent_path(), stdfs::path(out.File("r"))) << recover.out;
  EXPECT_NE(stdfs::path(inFolder).parent_path(), stdfs::path(file)) << recover.out;
  EXPECT_EQ(ReadFile(file).substr(0, 20), "the file called _OCS");
  EXPECT_EQ(ReadFile(inFolder).substr(0, 31), "A.TXT inside the deleted folder");
}

// A saved scan of 4000 files, each below its own chain of 256 folders: the
// results list is rebuilt in seconds and in memory of the order of what the
// file holds (it took 115 s and 3.3 GB). Every file is listed.
TEST(CraftedMetadata, DeepPathsOfASavedScanCostMemoryInProportionToTheFile) {
  TempDir dir("qx-deep-paths");
  const std::string rows = dir.File("rows.txt");
  CommandResult made = RunCommand({"python3", CraftScript(), "deep-paths", rows, "4000", "256"});
  ASSERT_TRUE(made.Ok()) << made.Describe();
  const std::string saved = dir.File("deep.qxwscan");
  CommandResult written = RunQxscan(QXSCAN_PATH, {"write-scan", saved, rows});
  ASSERT_TRUE(written.Ok()) << written.Describe();
  const uint64_t fileBytes = stdfs::file_size(saved);

  const Timed results = TimedQxscan({"results", saved});
  ASSERT_TRUE(results.run.Ok()) << results.run.Describe();
  EXPECT_LT(results.seconds, kSecondsBound);
  size_t files = 0, folders = 0;
  for (const auto& row : Rows(results.run.out)) {
    if (row[0] == "file") ++files;
    if (row[0] == "folder") ++folders;
  }
  EXPECT_EQ(files, 4000u);
  EXPECT_LT(folders, 4000u * 256u / 4) << "folders are bounded by the budget";
  // The rebuild's own memory: at most a small multiple of the file.
  const std::string key = "rebuild resident bytes\t";
  const size_t at = results.run.err.find(key);
  ASSERT_NE(at, std::string::npos) << results.run.err;
  const long long added = std::stoll(results.run.err.substr(at + key.size()));
  EXPECT_LT(added, static_cast<long long>(40 * fileBytes) + (64 << 20)) << results.run.err;
}

// A saved deep scan whose area passes the disk's end (one u64 changed):
// `resume` refuses it at once with the reason instead of reading past the
// disk for ever.
TEST(CraftedMetadata, AResumeOfAnAreaPastTheDiskIsRefused) {
  TempDir dir("qx-area");
  const std::string image = dir.File("disk.img");
  WriteFile(image, RandomBytes(4 << 20, 41));
  const std::string saved = dir.File("stopped.qxwscan");
  CommandResult first = RunQxscan(QXSCAN_PATH, {"deep", image, "--out", dir.File("first"), "--save", saved,
                                                "--stop-after", "65536"});
  ASSERT_TRUE(first.Ok()) << first.Describe();
  ASSERT_TRUE(stdfs::exists(saved)) << first.err;
  // The area is one extent over the 8192 blocks of the raw disk: its length
  // is the first 8192 among the file's first bytes.
  std::string bytes = ReadFile(saved);
  uint8_t length[8] = {0x00, 0x20, 0, 0, 0, 0, 0, 0};
  const size_t at = bytes.find(std::string(reinterpret_cast<const char*>(length), 8));
  ASSERT_LT(at, 64u) << "no area length near the start";
  bytes[at + 5] = 0x01;  // 2^40 + 8192 blocks
  WriteFile(saved, bytes);

  const Timed resumed = TimedQxscan({"resume", saved, "--disk", image, "--out", dir.File("resumed")});
  EXPECT_FALSE(resumed.run.Ok());
  EXPECT_FALSE(resumed.run.timedOut);
  EXPECT_LT(resumed.seconds, kSecondsBound);
  EXPECT_NE(resumed.run.err.find("does not lie within the volume"), std::string::npos) << resumed.run.err;
  EXPECT_LT(resumed.run.err.size(), 4096u) << "a line per block?";
}

}  // namespace
}  // namespace qx::test
