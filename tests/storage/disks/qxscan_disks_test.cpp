// qxscan disks, the headless listing of disks and partitions.
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/storage/disks/disk_fixtures.h"

namespace qx {
namespace {

using test::MbrLayout;

TEST(QxscanDisksTest, ImagePrintsItsPartitionTable) {
  std::string image;
  QX_REQUIRE_FIXTURE(test::MbrDiskImage(image));
  const test::CommandResult run = test::RunQxscan(QXSCAN_PATH, {"disks", "--image", image});
  ASSERT_TRUE(run.Ok()) << run.Describe();
  const auto rows = test::SplitTsv(run.out);
  ASSERT_EQ(rows.size(), 8u);  // header, whole disk, six partitions
  EXPECT_EQ(rows[0], (std::vector<std::string>{"disk", "key", "device", "disk_size", "sector_size", "part",
                                               "offset", "size", "fs", "mount", "visible", "name"}));
  EXPECT_EQ(rows[1][5], "whole");
  EXPECT_EQ(rows[1][11], "Disk Image - disk.img");
  EXPECT_EQ(rows[1][3], std::to_string(MbrLayout::kDiskSize));
  EXPECT_EQ(rows[1][4], "512");
  const struct {
    const char* part;
    uint64_t offset;
    const char* fs;
    const char* visible;
  } expected[] = {
      {"1", 0, "raw", "no"},
      {"2", MbrLayout::kFatOffset, "fat32", "yes"},
      {"3", MbrLayout::kNtfsOffset, "ntfs", "no"},
      {"4", MbrLayout::kNtfsOffset + MbrLayout::kNtfsSize, "raw", "no"},
      {"5", MbrLayout::kExtOffset, "ext4", "yes"},
      {"6", MbrLayout::kTinyOffset + 99 * 512, "raw", "yes"},
  };
  for (size_t i = 0; i < 6; ++i) {
    const auto& row = rows[i + 2];
    ASSERT_EQ(row.size(), 12u);
    EXPECT_EQ(row[1], rows[1][1]) << "every row carries the disk key";
    EXPECT_EQ(row[5], expected[i].part);
    EXPECT_EQ(row[6], std::to_string(expected[i].offset)) << i;
    EXPECT_EQ(row[8], expected[i].fs) << i;
    EXPECT_EQ(row[9], "-");
    EXPECT_EQ(row[10], expected[i].visible) << i;
  }
  EXPECT_EQ(rows[4][11], "QXNTFS");
  EXPECT_EQ(rows[6][7], std::to_string(MbrLayout::kExtSize));
}

TEST(QxscanDisksTest, UnreadableImageFailsClearly) {
  test::TempDir dir;
  const test::CommandResult run = test::RunQxscan(QXSCAN_PATH, {"disks", "--image", dir.File("none.img")});
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.err.find("none.img"), std::string::npos);
  EXPECT_NE(test::RunQxscan(QXSCAN_PATH, {"disks", "--bogus"}).exitCode, 0);
}

// The machine's own disks: whatever is there is listed without failing,
// and devices that cannot be opened are named on stderr.
TEST(QxscanDisksTest, SystemListRunsWithoutError) {
  const test::CommandResult run = test::RunQxscan(QXSCAN_PATH, {"disks"});
  ASSERT_TRUE(run.Ok()) << run.Describe();
  const auto rows = test::SplitTsv(run.out);
  ASSERT_GE(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "disk");
}

TEST(QxscanDisksTest, SystemListRunsWithoutErrorAsANormalUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  if (!test::HaveTool("setpriv")) GTEST_SKIP() << "setpriv is not installed";
  const test::CommandResult run =
      test::RunCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", QXSCAN_PATH, "disks"});
  ASSERT_TRUE(run.Ok()) << run.Describe();
  EXPECT_EQ(test::SplitTsv(run.out).at(0).at(0), "disk");
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// qxscan quick --disk IMAGE --part N walks the partition that discovery
// numbers N, the numbering `qxscan disks` prints.
TEST(QxscanQuickPartTest, PartNumberPicksTheDiscoveredPartition) {
  std::string image;
  QX_REQUIRE_FIXTURE(test::MbrDiskImage(image));
  const test::CommandResult byPart =
      test::RunQxscan(QXSCAN_PATH, {"quick", "--disk", image, "--part", "2", "--all"});
  ASSERT_TRUE(byPart.Ok()) << byPart.Describe();
  EXPECT_NE(byPart.out.find("hello.txt"), std::string::npos) << byPart.out;
  const test::CommandResult byOffset = test::RunQxscan(
      QXSCAN_PATH, {"quick", image, "--offset", std::to_string(test::MbrLayout::kFatOffset), "--all"});
  ASSERT_TRUE(byOffset.Ok()) << byOffset.Describe();
  EXPECT_EQ(byPart.out, byOffset.out);

  EXPECT_NE(test::RunQxscan(QXSCAN_PATH, {"quick", "--disk", image, "--part", "9"}).exitCode, 0);
  EXPECT_NE(test::RunQxscan(QXSCAN_PATH, {"quick", "--disk", image, "--part", "0"}).exitCode, 0);
  EXPECT_NE(test::RunQxscan(QXSCAN_PATH, {"quick", "--disk", image, "--part", "2", "--offset", "0"}).exitCode,
            0);
}

}  // namespace
}  // namespace qx
