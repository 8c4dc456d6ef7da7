// The fixture helpers themselves: each image maker's output is read back with
// a tool other than the one that made it.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/support.h"

namespace qx::test {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

TEST(RunCommand, CapturesOutputErrorsExitCodeAndInput) {
  // One shell line drives all four results: cat copies the input to standard output, echo writes
  // to standard error, and the exit code 3 is neither success nor a usual failure code.
  CommandResult result = RunCommand({"sh", "-c", "cat; echo oops >&2; exit 3"}, "fed in");
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.out, "fed in");
  EXPECT_EQ(result.err, "oops\n");
}

TEST(RunCommand, LargeOutputAndInputDoNotDeadlock) {
  // 3 MiB is far more than a pipe holds (64 KiB by default on Linux). cat stops reading once its
  // output pipe is full, so RunCommand must drain the output while it still feeds the input, or
  // both sides wait forever.
  std::string input = RandomBytes(3 * kMiB, 7);
  CommandResult result = RunCommand({"cat"}, input);
  ASSERT_TRUE(result.Ok()) << result.Describe();
  EXPECT_EQ(result.out, input);
}

TEST(RunCommand, MissingProgramAndTimeoutAreReported) {
  EXPECT_EQ(RunCommand({"qx-no-such-program"}).exitCode, 127);
  // The limit of 1 runs out long before the 30 second sleep ends, and a command cut short must not
  // count as Ok.
  CommandResult slow = RunCommand({"sleep", "30"}, {}, 1);
  EXPECT_TRUE(slow.timedOut);
  EXPECT_FALSE(slow.Ok());
}

TEST(TempDir, RemovesEverythingOnDestruction) {
  // Declared outside the block so that the path outlives the TempDir and can be checked after its
  // destructor ran.
  std::string path;
  {
    TempDir dir;
    path = dir.Path();
    // Nothing here makes a/b, so WriteFile has to. The nested file also means that the removal
    // must be recursive.
    WriteFile(dir.File("a/b/c.bin"), "x");
    ASSERT_TRUE(std::filesystem::exists(dir.File("a/b/c.bin")));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Samples, RandomBytesAreSeededAndMd5MatchesKnownDigests) {
  // Equal seeds must give equal bytes, since tests call RandomBytes again to compute the content
  // they expect instead of keeping it.
  EXPECT_EQ(RandomBytes(1000, 5), RandomBytes(1000, 5));
  EXPECT_NE(RandomBytes(1000, 5), RandomBytes(1000, 6));
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  TempDir dir;
  WriteFile(dir.File("abc"), "abc");
  EXPECT_EQ(Md5OfFile(dir.File("abc")), Md5Hex("abc"));
  // A file that cannot be read gives an empty string, not the digest of empty content, so it can
  // never match a real digest.
  EXPECT_EQ(Md5OfFile(dir.File("missing")), "");
}

TEST(Samples, JpegIsARealJpeg) {
  TempDir dir;
  QX_REQUIRE_FIXTURE(MakeJpeg(dir.File("p.jpg"), 64, 48));
  std::string bytes = ReadFile(dir.File("p.jpg"));
  // Stops the test before the substr below: with fewer than two bytes, size() - 2 would wrap
  // around and substr would throw.
  ASSERT_GT(bytes.size(), 4u);
  // A JPEG opens with the start-of-image marker FF D8 and closes with the end-of-image marker FF
  // D9, so both checks together also catch a truncated file.
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\xFF\xD9");
}

struct FatCase {
  int bits;
  uint64_t size;
  int sectorSize;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of FatCase;
// without it a failing case is printed as raw bytes.
void PrintTo(const FatCase& c, std::ostream* out) { *out << "FAT" << c.bits << "/" << c.sectorSize; }

// The names must be unique and made of letters and digits. The sector size is needed because FAT16
// occurs twice: Fat16Sector512 and Fat16Sector4096.
std::string FatCaseName(const ::testing::TestParamInfo<FatCase>& info) {
  return "Fat" + std::to_string(info.param.bits) + "Sector" + std::to_string(info.param.sectorSize);
}

class FatImages : public ::testing::TestWithParam<FatCase> {};

TEST_P(FatImages, HoldTheGivenFilesAndLoseDeletedOnes) {
  TempDir dir;
  std::string image = dir.File("fat.img");
  std::string payload = RandomBytes(70000, 1);
  FatOptions options;
  options.fatBits = GetParam().bits;
  options.sizeBytes = GetParam().size;
  options.sectorSize = GetParam().sectorSize;
  // "EMPTY/" is not deleted below, so finding it in the last listing also proves that mdir could
  // still read the volume.
  QX_REQUIRE_FIXTURE(MakeFatImage(image, options,
                                  {{"DOCS/NOTES/a.bin", payload}, {"keep.txt", "keep"}, {"EMPTY/", ""}}));
  CommandResult typed = RunCommand({"mtype", "-i", image, "::DOCS/NOTES/a.bin"});
  ASSERT_TRUE(typed.Ok()) << typed.Describe();
  EXPECT_EQ(Md5Hex(typed.out), Md5Hex(payload));
  std::string fsstat = RunCommand({"fsstat", image}).out;
  EXPECT_NE(fsstat.find("FAT" + std::to_string(GetParam().bits)), std::string::npos) << fsstat;

  QX_REQUIRE_FIXTURE(DeleteFatFiles(image, {"keep.txt"}));
  QX_REQUIRE_FIXTURE(DeleteFatTree(image, "DOCS"));
  CommandResult listing = RunCommand({"mdir", "-i", image, "-b", "::"});
  EXPECT_EQ(listing.out.find("KEEP"), std::string::npos) << listing.out;
  EXPECT_EQ(listing.out.find("DOCS"), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("EMPTY"), std::string::npos) << listing.out;
}

// The cluster count decides the FAT type, so the sizes cannot be changed freely. FAT32 needs at
// least 65525 clusters: 40 MiB is 81920 sectors of 512 bytes, enough only with one sector per
// cluster. 64 MiB in 4096-byte sectors is 16384 at most, which stays below that bound.
INSTANTIATE_TEST_SUITE_P(Types, FatImages,
                         ::testing::Values(FatCase{12, 2 * kMiB, 512}, FatCase{16, 20 * kMiB, 512},
                                           FatCase{32, 40 * kMiB, 512}, FatCase{16, 64 * kMiB, 4096}),
                         FatCaseName);

TEST(Ext4Image, HoldsFilesAndDeletes) {
  TempDir dir;
  std::string image = dir.File("ext4.img");
  QX_REQUIRE_FIXTURE(MakeExt4Image(image, {8 * kMiB, 1024, "t"}, {{"d/e/f.txt", "hello ext4"}, {"g.txt", "g"}}));
  // debugfs reads the image directly, so the check needs neither a mount nor root rights.
  CommandResult cat = RunCommand({"debugfs", "-R", "cat /d/e/f.txt", image});
  EXPECT_EQ(cat.out, "hello ext4");
  QX_REQUIRE_FIXTURE(DeleteExt4Files(image, {"g.txt"}));
  CommandResult list = RunCommand({"debugfs", "-R", "ls -l /", image});
  EXPECT_EQ(list.out.find("g.txt"), std::string::npos) << list.out;
  // Deleting a missing name must be reported; otherwise a misspelt name in a fixture would leave
  // its file alive unnoticed.
  EXPECT_FALSE(DeleteExt4Files(image, {"no-such-file"}).ok());
}

TEST(NtfsImage, HoldsFilesAndDeletes) {
  TempDir dir;
  std::string image = dir.File("ntfs.img");
  std::string payload = RandomBytes(100000, 2);
  QX_REQUIRE_FIXTURE(MakeNtfsImage(image, {16 * kMiB}, {{"Dir/big.bin", payload}, {"gone.txt", "bye"}}));
  CommandResult cat = RunCommand({"ntfscat", image, "Dir/big.bin"});
  EXPECT_EQ(Md5Hex(cat.out), Md5Hex(payload)) << cat.Describe();
  QX_REQUIRE_FIXTURE(DeleteNtfsFiles(image, {"gone.txt"}));
  CommandResult listing = RunCommand({"fls", "-r", image});
  EXPECT_NE(listing.out.find("* "), std::string::npos) << listing.out;  // the deleted entry, marked '*'
}

TEST(ExfatImage, HoldsFilesAt512And4096ByteSectors) {
  for (int sectorSize : {512, 4096}) {
    TempDir dir;
    std::string image = dir.File("exfat.img");
    ExfatOptions options;
    options.sizeBytes = 16 * kMiB;
    options.sectorSize = sectorSize;
    QX_REQUIRE_FIXTURE(MakeExfatImage(image, options, {{"Photos/one.bin", "exfat bytes"}}));
    CommandResult listing = RunCommand({"fls", "-r", image});
    EXPECT_NE(listing.out.find("one.bin"), std::string::npos) << sectorSize << " " << listing.Describe();
    std::string boot = ReadFile(image).substr(0, 512);
    EXPECT_EQ(boot.substr(3, 8), "EXFAT   ");
    // The byte holds a power of two: 9 gives 1 << 9 = 512 and 12 gives 1 << 12 = 4096.
    EXPECT_EQ(1 << static_cast<unsigned char>(boot[108]), sectorSize);  // BytesPerSectorShift
  }
}

TEST(Partitions, FourKilobyteSectorTablesCountInLargeSectors) {
  TempDir dir;
  std::string disk = dir.File("disk4k.img");
  // Start and length count 4096-byte sectors: 256 * 4096 puts the partition at 1 MiB, and 4096 *
  // 4096 makes it 16 MiB long.
  QX_REQUIRE_FIXTURE(
      MakePartitionedImage(disk, 64 * kMiB, PartitionTable::kGpt, {{256, 4096, "L", "big"}}, 4096));
  // The GPT header sits in the second 4096-byte sector, not at byte 512.
  std::string bytes = ReadFile(disk);
  EXPECT_EQ(bytes.substr(4096, 8), "EFI PART");
  EXPECT_NE(bytes.substr(512, 8), "EFI PART");
}

TEST(Partitions, TablesPlacePartitionsWhereAsked) {
  TempDir dir;
  for (PartitionTable table : {PartitionTable::kMbr, PartitionTable::kGpt}) {
    std::string disk = dir.File("disk.img");
    // In 512-byte sectors the first partition covers 2048 to 34815 and the second 40960 to 57343,
    // of 98304 in all, which leaves room for the backup GPT at the end.
    QX_REQUIRE_FIXTURE(MakePartitionedImage(disk, 48 * kMiB, table,
                                            {{2048, 32768, table == PartitionTable::kGpt ? "L" : "c", "one"},
                                             {40960, 16384, table == PartitionTable::kGpt ? "L" : "83", "two"}}));
    std::string fat = dir.File("fat.img");
    // 16 MiB is exactly the 32768 sectors of the first partition; a larger volume would run past
    // its end.
    QX_REQUIRE_FIXTURE(MakeFatImage(fat, {16, 16 * kMiB, 512, 0, "PART"}, {{"in.txt", "inside"}}));
    // The offset is in bytes, not sectors: 2048 * 512 = 1048576.
    QX_REQUIRE_FIXTURE(WriteImageAt(disk, fat, 2048 * 512));
    // Writing the volume must change the disk in place, neither cutting it off after the volume
    // nor growing it.
    EXPECT_EQ(FileSize(disk), static_cast<int64_t>(48 * kMiB));
    CommandResult mmls = RunCommand({"mmls", disk});
    // mmls pads sector numbers with zeros to ten digits.
    EXPECT_NE(mmls.out.find("0000002048"), std::string::npos) << mmls.out;
    EXPECT_NE(mmls.out.find("0000040960"), std::string::npos) << mmls.out;
    // mtools takes "@@" and a byte offset after the image name, and so reads the volume inside the
    // partition.
    CommandResult typed = RunCommand({"mtype", "-i", disk + "@@" + std::to_string(2048 * 512), "::in.txt"});
    EXPECT_EQ(typed.out, "inside") << typed.Describe();
  }
}

TEST(CachedFixture, BuildsOnceAndKeepsFailuresOut) {
  int builds = 0;
  auto build = [&](const std::string& folder) {
    ++builds;
    WriteFile(folder + "/made", "yes");
    return FixtureStatus::Ok();
  };
  // A per-process key keeps parallel runs of this test from sharing the count.
  std::string key = "once-" + std::to_string(getpid());
  std::string first, second;
  ASSERT_TRUE(CachedFixture(key, build, first).ok());
  ASSERT_TRUE(CachedFixture(key, build, second).ok());
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(first, second);
  EXPECT_EQ(ReadFile(first + "/made"), "yes");
  // The key holds a process id, so a later run would hardly reuse this entry; it is removed here.
  RemoveTree(std::filesystem::path(first).parent_path().string());

  std::string unused;
  auto failing = [](const std::string&) { return FixtureStatus::Failed("no"); };
  EXPECT_EQ(CachedFixture("fail-" + key, failing, unused).kind, FixtureStatus::Kind::kFailed);
  EXPECT_EQ(CachedFixture("bad/key", failing, unused).kind, FixtureStatus::Kind::kFailed);
}

}  // namespace
}  // namespace qx::test
