// qxscan disks, the headless listing of disks and partitions.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "tests/platform/fake_sysfs.h"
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
  EXPECT_EQ(rows[0],
            (std::vector<std::string>{"disk", "key", "device", "disk_size", "sector_size", "part", "offset",
                                      "size", "fs", "mount", "visible", "name", "status"}));
  // Columns are picked by their index in the header above: 3 is disk_size, 4 sector_size, 5 part
  // and 11 name.
  EXPECT_EQ(rows[1][5], "whole");
  EXPECT_EQ(rows[1][11], "Disk Image - disk.img");
  EXPECT_EQ(rows[1][3], std::to_string(MbrLayout::kDiskSize));
  EXPECT_EQ(rows[1][4], "512");
  // Rows in the order of their offsets, numbered from 1. Visibility does not follow from the type
  // alone: the first two raw areas are hidden, while the last one is shown.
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
    // Skips the header and the whole-disk row, so partition 1 is rows[2] and partition 6 is
    // rows[7].
    const auto& row = rows[i + 2];
    // Fatal, because the checks below index up to column 12.
    ASSERT_EQ(row.size(), 13u);
    EXPECT_EQ(row[1], rows[1][1]) << "every row carries the disk key";
    EXPECT_EQ(row[12], "ok");
    EXPECT_EQ(row[5], expected[i].part);
    EXPECT_EQ(row[6], std::to_string(expected[i].offset)) << i;
    EXPECT_EQ(row[8], expected[i].fs) << i;
    // A dash fills the mount column, as partitions inside an image file are not mounted.
    EXPECT_EQ(row[9], "-");
    EXPECT_EQ(row[10], expected[i].visible) << i;
  }
  // Row 4 is partition 3, the NTFS one, whose name is its volume label.
  EXPECT_EQ(rows[4][11], "QXNTFS");
  EXPECT_EQ(rows[6][7], std::to_string(MbrLayout::kExtSize));
}

TEST(QxscanDisksTest, UnreadableImageFailsClearly) {
  test::TempDir dir;
  // The temporary folder is new and nothing has been written to it, so this path does not exist.
  const test::CommandResult run = test::RunQxscan(QXSCAN_PATH, {"disks", "--image", dir.File("none.img")});
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.err.find("none.img"), std::string::npos);
  EXPECT_NE(test::RunQxscan(QXSCAN_PATH, {"disks", "--bogus"}).exitCode, 0);
}

// A machine with one disk the program can read and one it cannot (no node
// it may open): both are listed, the second from what sysfs and the mount
// table tell, with the reason.
TEST(QxscanDisksTest, UnreadableDiskIsListedWithTheReason) {
  std::string image;
  QX_REQUIRE_FIXTURE(test::MbrDiskImage(image));
  test::FakeSysfs sysfs;
  test::TempDir dev("qx-fake-dev");
  // The size is given in 512-byte sectors, the unit sysfs uses, and is taken from the image so
  // that sysfs and the readable contents agree.
  const auto sdb = sysfs.AddDisk("sdb", MbrLayout::kDiskSize / 512,
                                 "pci0000:00/usb1/1-2/host6/target6:0:0/6:0:0:0", 8, 16);
  test::FakeSysfs::Write(sdb / "device/serial", "READABLE\n");
  // The link lets the image play the device node of sdb. No such node is made for sda, which is
  // why that disk cannot be opened.
  std::filesystem::create_symlink(image, dev.File("sdb"));
  const auto sda =
      sysfs.AddDisk("sda", 976773168, "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", 8, 0);
  test::FakeSysfs::Write(sda / "device/serial", "WD-1234\n");
  test::FakeSysfs::Write(sda / "device/vendor", "ATA\n");
  test::FakeSysfs::Write(sda / "device/model", "WDC WD5000\n");
  sysfs.AddPartition(sda, "sda1", 1, 2048, 1048576);
  // The mount line below carries the same 8:1 and the same sda1 path, which ties this partition to
  // /boot.
  test::FakeSysfs::Write(sda / "sda1/dev", "8:1\n");
  const std::string mountInfo = dev.File("mountinfo");
  // In this format the third field is the device number and the fifth the mount point; the file
  // system type and the device follow the dash. With sda unreadable, ext4 and /boot can only come
  // from here.
  test::WriteFile(mountInfo, "27 1 8:1 / /boot rw,relatime - ext4 " + dev.File("sda1") + " rw\n");

  const test::CommandResult run = test::RunQxscan(
      QXSCAN_PATH, {"disks", "--sysfs", sysfs.root(), "--dev", dev.Path(), "--mountinfo", mountInfo});
  ASSERT_TRUE(run.Ok()) << run.Describe();
  const auto rows = test::SplitTsv(run.out);
  // The rows of sdb come first: 1 + 7 + 2 = 10 rows, which puts the whole of sda at rows[8] and
  // its partition at rows[9].
  ASSERT_EQ(rows.size(), 1u + 7u + 2u);  // header, sdb whole + 6 partitions, sda whole + 1 partition
  // The key is the serial number, a dash and the size in bytes. The line break that ends the sysfs
  // value must not get into it.
  EXPECT_EQ(rows[1][1], "READABLE-" + std::to_string(MbrLayout::kDiskSize));
  EXPECT_EQ(rows[1][12], "ok");
  const std::vector<std::string>& whole = rows[8];
  // 976773168 * 512 = 500107862016 does not fit into 32 bits, hence the ull suffix.
  EXPECT_EQ(whole[1], "WD-1234-" + std::to_string(976773168ull * 512));
  EXPECT_EQ(whole[2], dev.File("sda"));
  EXPECT_EQ(whole[5], "whole");
  EXPECT_EQ(whole[10], "-");
  EXPECT_EQ(whole[11], "ATA WDC WD5000");
  // rfind with position 0 looks only at the start of the text, so this is a prefix test. The next
  // check demands that a reason follows the prefix.
  EXPECT_EQ(whole[12].rfind("unreadable: ", 0), 0u) << whole[12];
  EXPECT_GT(whole[12].size(), std::string("unreadable: ").size());
  const std::vector<std::string>& boot = rows[9];
  // Part numbers come from discovery, which needs to read the disk, so this partition has a dash
  // instead of a number.
  EXPECT_EQ(boot[5], "-");
  EXPECT_EQ(boot[6], std::to_string(2048 * 512));
  // 1048576 sectors from sysfs make 536870912 bytes.
  EXPECT_EQ(boot[7], std::to_string(1048576ull * 512));
  EXPECT_EQ(boot[8], "ext4");
  EXPECT_EQ(boot[9], "/boot");
  // The partition row repeats the reason given for its disk.
  EXPECT_EQ(boot[12], whole[12]);

  // A device list that cannot be read is an error, not an empty machine.
  const test::CommandResult broken =
      test::RunQxscan(QXSCAN_PATH, {"disks", "--sysfs", dev.File("no-sysfs"), "--dev", dev.Path()});
  EXPECT_NE(broken.exitCode, 0);
  EXPECT_NE(test::RunQxscan(QXSCAN_PATH, {"disks", "--sysfs", sysfs.root()}).exitCode, 0) << "--dev missing";
}

// The machine's own disks: whatever is there is listed without failing,
// readable or not.
std::set<std::string> ListedDiskKeys(const std::vector<std::vector<std::string>>& rows) {
  std::set<std::string> keys;
  for (size_t i = 1; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].size(), 13u);
    if (rows[i].size() != 13u) continue;
    EXPECT_TRUE(rows[i][12] == "ok" || rows[i][12].rfind("unreadable: ", 0) == 0) << rows[i][12];
    // Other tests attach and detach loop devices meanwhile; the hardware
    // stays put between two listings.
    if (rows[i][2].rfind("/dev/loop", 0) != 0) keys.insert(rows[i][1]);
  }
  return keys;
}

TEST(QxscanDisksTest, SystemListRunsWithoutError) {
  const test::CommandResult run = test::RunQxscan(QXSCAN_PATH, {"disks"});
  ASSERT_TRUE(run.Ok()) << run.Describe();
  const auto rows = test::SplitTsv(run.out);
  ASSERT_GE(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "disk");
  // Called only for the checks it makes on the rows; the keys are not needed here.
  ListedDiskKeys(rows);
}

// A normal user sees the same disks as root, those it may not open marked
// as such.
TEST(QxscanDisksTest, SystemListRunsWithoutErrorAsANormalUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  if (!test::HaveTool("setpriv")) GTEST_SKIP() << "setpriv is not installed";
  const test::CommandResult asRoot = test::RunQxscan(QXSCAN_PATH, {"disks"});
  // Clearing the supplementary groups matters as much as the user id: a group inherited from root
  // could still grant access to the disk nodes.
  const test::CommandResult asNobody =
      test::RunCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", QXSCAN_PATH, "disks"});
  ASSERT_TRUE(asRoot.Ok()) << asRoot.Describe();
  ASSERT_TRUE(asNobody.Ok()) << asNobody.Describe();
  const auto rows = test::SplitTsv(asNobody.out);
  EXPECT_EQ(rows.at(0).at(0), "disk");
  // Only the keys are compared, since the status may differ between the two users. A disk's key
  // therefore must not depend on being able to open it.
  EXPECT_EQ(ListedDiskKeys(rows), ListedDiskKeys(test::SplitTsv(asRoot.out)));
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
  // Partition 2 is the FAT32 volume, as in the listing test, so this run and the one by offset
  // must print exactly the same.
  const test::CommandResult byPart =
      test::RunQxscan(QXSCAN_PATH, {"quick", "--disk", image, "--part", "2", "--all"});
  ASSERT_TRUE(byPart.Ok()) << byPart.Describe();
  // Makes sure the comparison below is not between two empty listings.
  EXPECT_NE(byPart.out.find("hello.txt"), std::string::npos) << byPart.out;
  const test::CommandResult byOffset = test::RunQxscan(
      QXSCAN_PATH, {"quick", image, "--offset", std::to_string(test::MbrLayout::kFatOffset), "--all"});
  ASSERT_TRUE(byOffset.Ok()) << byOffset.Describe();
  EXPECT_EQ(byPart.out, byOffset.out);

  // The image has six partitions, so 9 is out of range. Numbering starts at 1, so 0 is refused too
  // and does not mean the whole disk.
  EXPECT_NE(test::RunQxscan(QXSCAN_PATH, {"quick", "--disk", image, "--part", "9"}).exitCode, 0);
  EXPECT_NE(test::RunQxscan(QXSCAN_PATH, {"quick", "--disk", image, "--part", "0"}).exitCode, 0);
  // Both options say where the volume starts, so giving them together is an error even when each
  // is valid alone.
  EXPECT_NE(test::RunQxscan(QXSCAN_PATH, {"quick", "--disk", image, "--part", "2", "--offset", "0"}).exitCode,
            0);
}

}  // namespace
}  // namespace qx
