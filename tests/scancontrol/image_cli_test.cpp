// qxscan image on an MBR disk image with a FAT32 partition at sector 2048
// (partition 2 in the numbering of `qxscan disks`, after the unallocated
// sectors before it):
// the partition's bytes and the whole disk, cmp-equal; a file-size limit;
// destinations that are refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/support.h"

namespace qx::test {
namespace {

namespace fs = std::filesystem;

// The image's sizes: the partition is 40 * 2048 = 81920 sectors, or 41943040 bytes. Starting at
// sector 2048 it ends at 41 MiB, so the 48 MiB disk has 7 MiB left behind it and an image that
// runs past the partition's end differs in length.
constexpr uint64_t kMiB = 1 << 20;
constexpr uint64_t kPartitionSectors = 40 * 2048;
constexpr uint64_t kDiskBytes = 48 * kMiB;

// Sets `disk` even when the fixture failed, so a caller has to check the returned status before it
// uses the path.
FixtureStatus PartitionedFatDisk(std::string& disk) {
  std::string folder;
  FixtureStatus made = CachedFixture(
      "image-cli-mbr-fat32-v1",
      [](const std::string& dir) -> FixtureStatus {
        FixtureStatus status = MakePartitionedImage(dir + "/disk.img", kDiskBytes, PartitionTable::kMbr,
                                                    {{2048, kPartitionSectors, "c", ""}});
        if (!status.ok()) return status;
        FatOptions fat;
        fat.sizeBytes = kPartitionSectors * 512;
        // One sector per cluster keeps the count above the 65525 clusters FAT32 needs: 81920
        // sectors leave roughly 80000 clusters, while two sectors per cluster would halve that and
        // fall into the FAT16 range.
        fat.sectorsPerCluster = 1;
        fat.label = "IMAGED";
        status = MakeFatImage(dir + "/fat.img", fat,
                              {{"DCIM/a.jpg", RandomBytes(300000, 1)}, {"notes.txt", RandomBytes(7000, 2)}});
        if (!status.ok()) return status;
        // The file system goes to byte 2048 * 512 = 1048576, where the partition entry made above
        // starts. The separate FAT image is removed whether or not this write succeeds, and the
        // write's status is still what gets returned.
        status = WriteImageAt(dir + "/disk.img", dir + "/fat.img", 2048 * 512);
        RemoveTree(dir + "/fat.img");
        return status;
      },
      folder);
  disk = folder + "/disk.img";
  return made;
}

// The bytes of `disk` from `offset`, cut out with dd.
std::string CutWithDd(const std::string& disk, uint64_t offsetSectors, uint64_t sectors,
                      const std::string& out) {
  // With bs=512, skip and count are in sectors, unlike the byte offset that --offset takes.
  CommandResult cut =
      RunCommand({"dd", "if=" + disk, "of=" + out, "bs=512", "skip=" + std::to_string(offsetSectors),
                  "count=" + std::to_string(sectors), "status=none"});
  // Not an ASSERT, which needs a function returning void. After a failed dd the path is returned
  // all the same, and the caller goes on to its comparison.
  EXPECT_TRUE(cut.Ok()) << cut.Describe();
  return out;
}

TEST(QxscanImage, IsCmpEqualToTheSourceBytes) {
  std::string disk;
  QX_REQUIRE_FIXTURE(PartitionedFatDisk(disk));
  TempDir dir("qx-image-cli");
  const std::string partition = CutWithDd(disk, 2048, kPartitionSectors, dir.File("dd-part.img"));
  struct Case {
    std::vector<std::string> source;
    std::string expected;
    uint64_t bytes;
  };
  // The first two cases name the same partition by number and by byte offset. The offset comes
  // without a length, yet 41943040 bytes are expected, not the 49283072 that remain up to the end
  // of the disk.
  const Case cases[] = {
      {{disk, "--part", "2"}, partition, kPartitionSectors * 512},
      {{disk, "--offset", std::to_string(2048 * 512)}, partition, kPartitionSectors * 512},
      {{disk}, disk, kDiskBytes},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string out = dir.File("image" + std::to_string(n++) + ".dmg");
    std::vector<std::string> args = {"image"};
    args.insert(args.end(), c.source.begin(), c.source.end());
    args.insert(args.end(), {"--out", out});
    CommandResult run = RunQxscan(QXSCAN_PATH, args);
    ASSERT_EQ(run.exitCode, 0) << run.Describe();
    const auto rows = SplitTsv(run.out);
    // Fatal, because the checks below index rows[0] and rows[1].
    ASSERT_EQ(rows.size(), 2u) << run.out;
    EXPECT_EQ(rows[0], (std::vector<std::string>{"path", "bytes", "unreadable", "result"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{out, std::to_string(c.bytes), "0", "complete"}));
    // cmp also fails when one file is a prefix of the other, so this covers the length as well as
    // the content.
    CommandResult compared = RunCommand({"cmp", out, c.expected});
    EXPECT_TRUE(compared.Ok()) << compared.Describe();
  }
}

TEST(QxscanImage, AFileSizeLimitLeavesNoFile) {
  std::string disk;
  QX_REQUIRE_FIXTURE(PartitionedFatDisk(disk));
  if (!HaveTool("prlimit")) GTEST_SKIP() << "prlimit is not installed";
  TempDir dir("qx-image-full");
  const std::string out = dir.File("x.dmg");
  // The limit of 5000000 bytes is far below the partition's 41943040, so the write must hit it
  // midway. Crossing it raises SIGXFSZ, which by default kills the process; exit code 3 with the
  // message shows that the error was reported instead.
  CommandResult run =
      RunCommand({"prlimit", "--fsize=5000000", QXSCAN_PATH, "image", disk, "--part", "2", "--out", out});
  EXPECT_EQ(run.exitCode, 3) << run.Describe();
  EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_empty(dir.Path())) << "a partial image or temporary file was left";
}

TEST(QxscanImage, RefusedDestinationsFailAndWriteNothing) {
  std::string disk;
  QX_REQUIRE_FIXTURE(PartitionedFatDisk(disk));
  TempDir dir("qx-image-refused");
  fs::create_directory(dir.File("folder.dmg"));
  // A copy, since the first case names the source as its own destination and the fixture's disk
  // serves the other tests too.
  const std::string copy = dir.File("disk.img");
  ASSERT_TRUE(RunCommand({"cp", "--sparse=always", disk, copy}).Ok());
  const std::string md5 = Md5OfFile(copy);
  struct Case {
    std::vector<std::string> args;
    std::string says;
    int exitCode = 2;  // 3: refused by the image worker
  };
  // Offset 0 beside --part still counts as given. The last case has no --out at all.
  const Case cases[] = {
      {{"image", copy, "--part", "2", "--out", copy}, "is the storage being read"},
      {{"image", copy, "--out", dir.File("folder.dmg")}, "not a regular file"},
      {{"image", copy, "--out", dir.File("no/x.dmg")}, "No such file or directory"},
      {{"image", copy, "--part", "9", "--out", dir.File("x.dmg")}, "does not exist"},
      {{"image", copy, "--part", "2", "--offset", "0", "--out", dir.File("x.dmg")}, "exclude each other"},
      // Every later run into the folder would remove it as left unfinished.
      {{"image", copy, "--part", "2", "--out", dir.File(".x.dmg.qxpart")},
       "has the form of a file being written",
       3},
      {{"image", copy}, "usage"},
  };
  for (const Case& c : cases) {
    CommandResult run = RunQxscan(QXSCAN_PATH, c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.Describe();
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
  // Compared once after all the runs, so a write to the source by whichever case shows here.
  EXPECT_EQ(Md5OfFile(copy), md5);
  EXPECT_FALSE(fs::exists(dir.File("x.dmg")));
  EXPECT_FALSE(fs::exists(dir.File(".x.dmg.qxpart")));
}

// The kernel here may mount ext4 only: the source is an ext4 image, mounted
// through a loop device, and the image would go into that mount.
TEST(QxscanImage, ADestinationOnALoopMountOfTheSourceIsRefused) {
  QX_REQUIRE_FIXTURE(LoopDevicesAvailable());
  TempDir dir("qx-image-loop");
  const std::string source = dir.File("ext4.img");
  QX_REQUIRE_FIXTURE(MakeExt4Image(source, {16 * kMiB, 1024, "src"}, {{"a.bin", RandomBytes(20000, 5)}}));
  const std::string mountPoint = dir.MakeSubdir("mnt");
  // Locals are destroyed in reverse order: the mount first, then the loop device, then the folder
  // holding the image behind both.
  LoopDevice loop;
  Mount mount;
  QX_REQUIRE_FIXTURE(MountThroughLoop(source, loop, mount, mountPoint));
  // The same source named in two ways, as the backing file and as the loop device; only the second
  // is the device that the mount itself shows.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"image", source, "--out", mountPoint + "/x.dmg"},
        std::vector<std::string>{"image", loop.Path(), "--out", mountPoint + "/x.dmg"}}) {
    CommandResult run = RunQxscan(QXSCAN_PATH, args);
    EXPECT_EQ(run.exitCode, 2) << run.Describe();
    EXPECT_NE(run.err.find("lies on the device"), std::string::npos) << run.err;
    // Checked within the loop, so that a file left by the first run is not put down to the second.
    EXPECT_FALSE(fs::exists(mountPoint + "/x.dmg"));
  }
}

}  // namespace
}  // namespace qx::test
