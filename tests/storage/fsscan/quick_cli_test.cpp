// qxscan quick end to end: rows for the deleted files whose extents read back
// the original bytes, files systems at offsets, --all, --save, and clear
// failures on bad input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <set>

#include "storage/model/saved_scan.h"
#include "tests/storage/fsscan/scan_helpers.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

// One mebibyte in bytes; image sizes and byte offsets below are written as multiples of it.
constexpr uint64_t kMiB = 1024 * 1024;

// One row of the listing, reduced to the fields the tests compare. Each extent is a pair of start
// sector and length in sectors, in the order of the file's bytes, with kHoleStart as the start of
// a hole.
struct Row {
  std::string path;
  uint64_t size = 0;
  int deleted = 0;
  // Stays -1 when the listing prints "-" in this column, so it can't be mistaken for unit 0.
  int unit = -1;
  std::vector<std::pair<uint64_t, uint64_t>> extents;
};

// Turns the tab-separated listing into rows. The first line is the heading and gives no row, but
// its width is checked, so a changed column layout fails here first. A later line without eight
// fields is dropped, which the callers notice through their row counts.
std::vector<Row> ParseRows(const std::string& out) {
  std::vector<Row> rows;
  auto table = SplitTsv(out);
  if (table.empty()) return rows;
  EXPECT_EQ(table[0].size(), 8u);
  for (size_t i = 1; i < table.size(); ++i) {
    const auto& f = table[i];
    if (f.size() != 8) continue;
    Row row;
    row.deleted = std::stoi(f[1]);
    row.size = std::stoull(f[3]);
    row.path = f[5];
    row.unit = f[6] == "-" ? -1 : std::stoi(f[6]);
    std::string list = f[7];
    size_t at = 0;
    // The last column lists extents as start+length, split by commas, and a lone "-" means none.
    // For "100+8,hole+2" the first pass finds the comma at 5 and stores {100, 8}; the second
    // starts at 6, finds no further comma, stores {kHoleStart, 2} and leaves the loop.
    while (at < list.size() && list != "-") {
      size_t comma = list.find(',', at);
      std::string item = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      size_t plus = item.find('+');
      std::string start = item.substr(0, plus);
      row.extents.push_back(
          {start == "hole" ? kHoleStart : std::stoull(start), std::stoull(item.substr(plus + 1))});
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    rows.push_back(row);
  }
  return rows;
}

// Rebuilds a file from the extents alone, without help from any file-system code, so a wrong
// extent shows up as wrong bytes. Starts are counted from the beginning of `image`, also when the
// file system itself begins further in.
std::string ReadSectors(const std::string& image, const Row& row, uint64_t sectorSize) {
  std::string bytes;
  int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  for (auto [start, length] : row.extents) {
    std::string chunk(length * sectorSize, '\0');
    if (start != kHoleStart) {  // holes read as zeros
      ssize_t got = pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(start * sectorSize));
      // A failed or short read shrinks the chunk instead of leaving zeros in it, so lost bytes
      // can't pass for a hole.
      chunk.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
    bytes += chunk;
  }
  close(fd);
  // The last extent usually runs past the end of the file, so the slack is cut off. Taking the
  // smaller size keeps resize from padding a short result with zeros up to the expected length.
  bytes.resize(std::min<size_t>(bytes.size(), row.size));
  return bytes;
}

TEST(QxscanQuick, ListsDeletedFilesWhoseExtentsReadBackTheirBytes) {
  TempDir dir;
  std::string disk = dir.File("disk.img");
  // The partition starts at sector 4096 (2 MiB) and has 81920 sectors, which is exactly the 40 MiB
  // of the FAT image written there below.
  QX_REQUIRE_FIXTURE(MakePartitionedImage(disk, 48 * kMiB, PartitionTable::kMbr, {{4096, 81920, "c", ""}}));
  std::string fat = dir.File("fat.img");
  std::string lost = RandomBytes(100000, 51);
  std::string kept = RandomBytes(2000, 52);
  QX_REQUIRE_FIXTURE(
      MakeFatImage(fat, {32, 40 * kMiB, 512, 0, "CLI"}, {{"Pics/lost.bin", lost}, {"kept.bin", kept}}));
  QX_REQUIRE_FIXTURE(DeleteFatFiles(fat, {"Pics/lost.bin"}));
  QX_REQUIRE_FIXTURE(WriteImageAt(disk, fat, 4096 * 512));

  CommandResult listed = RunQxscan(QXSCAN_PATH, {"quick", disk, "--offset", std::to_string(4096 * 512)});
  ASSERT_TRUE(listed.Ok()) << listed.Describe();
  auto rows = ParseRows(listed.out);
  ASSERT_EQ(rows.size(), 1u) << listed.out;
  EXPECT_EQ(rows[0].deleted, 1);
  EXPECT_EQ(rows[0].size, lost.size());
  EXPECT_EQ(rows[0].unit, 0);
  // Deleting a FAT file overwrites the first letter of its short name, so only the last seven
  // characters can be compared.
  EXPECT_EQ(rows[0].path.substr(rows[0].path.size() - 7), "ost.bin");
  // The sectors are read from the whole disk, not from the FAT image: this fails if the listed
  // starts leave out the 2 MiB before the partition.
  EXPECT_EQ(Md5Hex(ReadSectors(disk, rows[0], 512)), Md5Hex(lost));

  CommandResult everything =
      RunQxscan(QXSCAN_PATH, {"quick", disk, "--offset", std::to_string(4096 * 512), "--all"});
  auto all = ParseRows(everything.out);
  // The deleted file and the kept one; the folder Pics gets no row of its own.
  ASSERT_EQ(all.size(), 2u) << everything.out;
  for (const Row& row : all)
    if (row.path == "\\kept.bin") {
      EXPECT_EQ(ReadSectors(disk, row, 512), kept);
    }
}

// One image to list. The name selects the image in CliFixture and is also the suffix of the test's
// name.
struct FixtureCase {
  std::string name;
  bool all;  // the images made by others hold no deleted files
  // A lower bound only; the loop over the rows checks each one that is listed.
  int minimumRows;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages,
// instead of the raw bytes of the struct.
void PrintTo(const FixtureCase& c, std::ostream* out) { *out << c.name; }

// Sets `image` to the path of the image called `name`. Three names are handed to ExternalImage;
// "fat12" is built as FAT and whatever else is passed is built as ext4. The path is filled in even
// when the build failed, so callers must look at the status before using it.
FixtureStatus CliFixture(const std::string& name, std::string& image) {
  if (name == "hfsplus" || name == "ext2" || name == "iso9660") return ExternalImage(name, image);
  std::string folder;
  FixtureStatus status = CachedFixture(
      "cli-" + name,
      [&](const std::string& into) {
        // Three of these files are deleted below and stays.bin is not, so a listing without --all
        // must show three rows and leave the fourth file out.
        std::vector<ImageFile> files = {{"a/one.bin", RandomBytes(70000, 61)},
                                        {"a/two.bin", RandomBytes(5000, 62)},
                                        {"three.bin", RandomBytes(1500, 63)},
                                        {"stays.bin", RandomBytes(4000, 64)}};
        std::string path = into + "/fs.img";
        FixtureStatus made = name == "fat12" ? MakeFatImage(path, {12, 4 * kMiB, 512, 0, "CLI"}, files)
                                             : MakeExt4Image(path, {8 * kMiB, 4096, "cli"}, files);
        // Deleting from an image that was not made would hide the first failure behind a second
        // one.
        if (!made.ok()) return made;
        std::vector<std::string> gone = {"a/one.bin", "a/two.bin", "three.bin"};
        return name == "fat12" ? DeleteFatFiles(path, gone) : DeleteExt4Files(path, gone);
      },
      folder);
  image = folder + "/fs.img";
  return status;
}

class QxscanQuickOnFixtures : public ::testing::TestWithParam<FixtureCase> {};

// What qxscan lists is what the library itself reads for the same file.
TEST_P(QxscanQuickOnFixtures, RowsReadBackTheBytesTheLibraryReads) {
  std::string image;
  QX_REQUIRE_FIXTURE(CliFixture(GetParam().name, image));
  std::vector<std::string> args = {"quick", image};
  if (GetParam().all) args.push_back("--all");
  CommandResult listed = RunQxscan(QXSCAN_PATH, args);
  ASSERT_TRUE(listed.Ok()) << listed.Describe();
  auto rows = ParseRows(listed.out);
  // Without this bound an empty listing would pass, because the loop below would have nothing to
  // check.
  ASSERT_GE(rows.size(), static_cast<size_t>(GetParam().minimumRows)) << listed.out;
  // The library's own view of the image, keyed by path and limited to regular files, so a row for
  // a folder or a special file is not found in it.
  std::map<std::string, FlsEntry> listedByFls;
  for (const FlsEntry& entry : FlsEverything(image))
    if (entry.regular) listedByFls[entry.path] = entry;
  for (const Row& row : rows) {
    std::string path = row.path;
    // The listing separates folders with backslashes and the library with slashes: "\a\one.bin"
    // must become "/a/one.bin" before the lookup.
    for (char& c : path)
      if (c == '\\') c = '/';
    // This has to stop the test, since operator[] below would quietly add an empty entry for an
    // unknown path.
    ASSERT_TRUE(listedByFls.count(path)) << path << " is not a file of the image";
    // Without --all each row must be a deleted file, so stays.bin would fail here if it were
    // listed.
    EXPECT_EQ(row.deleted, GetParam().all ? 0 : 1) << path;
    EXPECT_EQ(row.unit, 0) << path;
    EXPECT_EQ(row.size, listedByFls[path].size) << path;
    // Extents are in 512-byte sectors whatever the block size of the file system is; the ext4
    // image, for one, has 4096-byte blocks.
    EXPECT_EQ(Md5Hex(ReadSectors(image, row, 512)), Md5Hex(IcatBytes(image, listedByFls[path].address)))
        << path;
  }
}

// The last argument turns the case name into the test suffix, so names must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Images, QxscanQuickOnFixtures,
                         ::testing::Values(FixtureCase{"fat12", false, 3}, FixtureCase{"ext4", false, 3},
                                           FixtureCase{"hfsplus", true, 3}, FixtureCase{"ext2", true, 3},
                                           FixtureCase{"iso9660", true, 3}),
                         [](const auto& info) { return info.param.name; });

// Unpacks tests/fixtures/damaged/`name`.gz into `dir`; the image's path.
std::string UnpackDamagedImage(TempDir& dir, const std::string& name) {
  std::string image = dir.File(name);
  CommandResult unpacked =
      RunCommand({"gunzip", "-c", std::string(QX_SOURCE_DIR) + "/tests/fixtures/damaged/" + name + ".gz"});
  // An ASSERT can't be used in a function that returns a value. After a failure the test goes on
  // with whatever gunzip printed, but is already marked as failed.
  EXPECT_TRUE(unpacked.Ok()) << unpacked.Describe();
  WriteFile(image, unpacked.out);
  return image;
}

// The library's orphan search re-enters itself on this image and would wait
// forever on its own lock (its own fls -r does): the scan must end.
TEST(QxscanQuick, AnImageWhoseRootIsTheOrphanFolderEnds) {
  TempDir dir;
  std::string image = UnpackDamagedImage(dir, "iso9660-root-is-orphan-folder.raw");
  for (const char* option : {"--all", "--save"}) {
    std::vector<std::string> args = {"quick", image, option};
    // Unlike --all, --save takes a value, so the path has to follow it directly.
    if (std::string(option) == "--save") args.push_back(dir.File("scan.qxwscan"));
    CommandResult run = RunQxscan(QXSCAN_PATH, args, 60);
    EXPECT_FALSE(run.timedOut) << option;
    EXPECT_TRUE(run.Ok()) << run.Describe();
    EXPECT_EQ(ParseRows(run.out).size(), 0u) << run.out;
  }
}

// Fuzzed ext2 images whose root folder claims gigabytes: the library spent
// 27 s and more than 90 s opening it, out of reach of any stop request. The
// scan must end at once, find nothing and say why.
TEST(QxscanQuick, ARootFolderLargerThanTheFileSystemIsNotOpened) {
  for (const char* name : {"ext2-slow-folder-runs.raw", "ext2-huge-folder-read.raw"}) {
    TempDir dir;
    std::string image = UnpackDamagedImage(dir, name);
    CommandResult run = RunQxscan(QXSCAN_PATH, {"quick", image, "--all"}, 60);
    EXPECT_FALSE(run.timedOut) << name;
    EXPECT_TRUE(run.Ok()) << name << ": " << run.Describe();
    EXPECT_EQ(ParseRows(run.out).size(), 0u) << name << ": " << run.out;
    // The run counts as a success with no rows, so the message on stderr is the one sign that the
    // folder was refused.
    EXPECT_NE(run.err.find("root folder claims"), std::string::npos) << name << ": " << run.err;
  }
}

// A sub-folder that claims more bytes than the file system is passed by; the
// files of its sound siblings and of the root are still all found. (The size
// is set below 4 GiB: the library ignores the high half of a folder's size.)
TEST(QxscanQuick, AFolderLargerThanTheFileSystemIsPassedBy) {
  TempDir dir;
  std::string image = dir.File("ext4.img");
  QX_REQUIRE_FIXTURE(MakeExt4Image(image, {8 * kMiB, 1024},
                                   {{"top.bin", RandomBytes(3000, 1)},
                                    {"good/inner.bin", RandomBytes(5000, 2)},
                                    {"bad/hidden.bin", RandomBytes(7000, 3)}}));
  // Sets the size field in the folder's inode to 0x40000000, which is 1 GiB, or 128 times the 8
  // MiB file system. The folder's blocks stay as they were.
  CommandResult damaged = RunCommand({"debugfs", "-w", "-R", "sif /bad size 0x40000000", image});
  ASSERT_TRUE(damaged.Ok()) << damaged.Describe();
  CommandResult run = RunQxscan(QXSCAN_PATH, {"quick", image, "--all"}, 60);
  ASSERT_TRUE(run.Ok()) << run.Describe();
  std::set<std::string> paths;
  for (const Row& row : ParseRows(run.out)) paths.insert(row.path);
  EXPECT_TRUE(paths.count("\\top.bin")) << run.out;
  EXPECT_TRUE(paths.count("\\good\\inner.bin")) << run.out;
  // The file is still intact on the image, so its absence shows that the folder was passed by and
  // not merely read in part.
  EXPECT_FALSE(paths.count("\\bad\\hidden.bin")) << run.out;
  EXPECT_NE(run.err.find("folder \"bad\" skipped"), std::string::npos) << run.err;
}

TEST(QxscanQuick, SavesTheResultAsASavedScan) {
  TempDir dir;
  std::string fat = dir.File("fat.img");
  QX_REQUIRE_FIXTURE(MakeFatImage(fat, {16, 16 * kMiB, 512, 0, "S"},
                                  {{"a.bin", RandomBytes(3000, 1)}, {"b.bin", RandomBytes(4000, 2)}}));
  QX_REQUIRE_FIXTURE(DeleteFatFiles(fat, {"a.bin", "b.bin"}));
  std::string saved = dir.File("scan.qxwscan");
  CommandResult run = RunQxscan(QXSCAN_PATH, {"quick", fat, "--save", saved});
  ASSERT_TRUE(run.Ok()) << run.Describe();
  // The saved scan is read back with the storage code itself, so this checks what was written and
  // not just that the command succeeded.
  SavedScanLoad load = LoadSavedScan(saved);
  ASSERT_TRUE(load.result) << load.error;
  EXPECT_EQ(load.result->kind, static_cast<uint32_t>(ScanKindQuick));
  EXPECT_EQ(load.result->files.size(), 2u);
  EXPECT_EQ(load.result->completed, 1u);
}

// An 8 TiB disk (a sparse file) whose file system starts at 1 MiB: the probe
// at byte 0 tries only the kinds the program reads, each by its own few
// sectors, and says so; the file system at its offset opens. A probe that
// read the whole disk would not end before the run's limit.
TEST(QxscanQuick, AMultiTerabyteDiskWithNoFileSystemAtItsStartAnswersAtOnce) {
  TempDir dir;
  std::string fat = dir.File("fat.img");
  QX_REQUIRE_FIXTURE(MakeFatImage(fat, {16, 16 * kMiB, 512, 0, "AT1M"}, {{"kept.bin", RandomBytes(3000, 7)}}));
  std::string disk = dir.File("disk.img");
  WriteFile(disk, "");
  QX_REQUIRE_FIXTURE(WriteImageAt(disk, fat, kMiB));
  // Growing the file after the FAT image is in place adds only a hole that reads as zeros, so the
  // 8 TiB take almost no disk space. The ull suffix matters: shifting a 32-bit 8 left by 40 would
  // be undefined.
  if (truncate(disk.c_str(), static_cast<off_t>(8ull << 40)) != 0)
    GTEST_SKIP() << "this file system holds no 8 TiB sparse file";

  CommandResult atStart = RunQxscan(QXSCAN_PATH, {"quick", disk}, 60);
  EXPECT_FALSE(atStart.timedOut);
  EXPECT_NE(atStart.exitCode, 0);
  EXPECT_NE(atStart.err.find("no file system at offset 0"), std::string::npos) << atStart.err;
  EXPECT_NE(atStart.err.find("none of NTFS, FAT, exFAT"), std::string::npos) << atStart.err;

  // The same disk opens once the offset is given, so the failure above came from the place probed
  // and not from the disk's size.
  CommandResult atItsOffset = RunQxscan(QXSCAN_PATH, {"quick", disk, "--offset", std::to_string(kMiB), "--all"}, 60);
  ASSERT_TRUE(atItsOffset.Ok()) << atItsOffset.Describe();
  EXPECT_NE(atItsOffset.out.find("kept.bin"), std::string::npos) << atItsOffset.out;
}

TEST(QxscanQuick, BadInputFailsWithOneClearLine) {
  TempDir dir;
  std::string garbage = dir.File("garbage.img");
  // One mebibyte of random bytes. The case with offset 1 << 21 therefore points 1 MiB beyond its
  // end.
  WriteFile(garbage, RandomBytes(1 << 20, 3));
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // Each case pairs the arguments with a piece of the expected message. The offset "12x" must be
  // refused as a whole, not read as 12.
  const Case cases[] = {
      {{"quick", garbage}, "no file system"},
      {{"quick", dir.File("missing.img")}, "cannot open"},
      {{"quick", garbage, "--offset", "12x"}, "--offset"},
      {{"quick", garbage, "--offset", std::to_string(1 << 21)}, "no file system"},
      {{"quick", garbage, "--sector-size", "520"}, "sector size"},
      {{"quick"}, "usage"},
      {{"quick", dir.Path()}, "directory"},
  };
  for (const Case& c : cases) {
    CommandResult run = RunQxscan(QXSCAN_PATH, c.args);
    EXPECT_NE(run.exitCode, 0) << c.args.back();
    // Errors go to stderr alone, so a script reading the rows never takes a message for data.
    EXPECT_TRUE(run.out.empty()) << c.args.back();
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace qx::test
