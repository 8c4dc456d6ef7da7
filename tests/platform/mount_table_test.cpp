/*
 * Feeds fixed mountinfo text to ParseMountInfo and checks the entries, then hands such tables to
 * FindVolumeMount to see which mount stands for a device. The last test reads the running
 * process's real table through ReadMountTable.
 */
#include "platform/mount_table.h"

#include <gtest/gtest.h>

namespace qx::platform {
namespace {

// Tests index the parsed table by position: 0 is /proc, 1 the root, 2 the stick, 4 the backup, 5
// the damaged disk, 6 the pool. A row added in the middle shifts them.
constexpr const char* kMountInfo =
    "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
    "27 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n"
    "40 27 8:17 / /media/user/My\\040Stick rw,nosuid master:3 - vfat /dev/sdb1 rw,fmask=0022\n"
    "41 27 8:17 /DCIM /home/user/photos rw,nosuid - vfat /dev/sdb1 rw\n"
    "42 27 8:18 / /mnt/backup ro,relatime - ext4 /dev/sdb2 rw\n"
    "43 27 8:19 / /mnt/damaged rw,relatime - ext4 /dev/sdb3 ro,errors=continue\n"
    "44 27 0:45 / /mnt/pool rw - btrfs /dev/sdc1 rw\n"
    "garbage line\n"
    "45 27 8:33 / /mnt/cut rw - \n"
    "46 27 x:y / /mnt/bad rw - ext4 /dev/sdx rw\n";

TEST(MountTableTest, ParsesFieldsAndDecodesEscapes) {
  const auto table = ParseMountInfo(kMountInfo);
  // Ten lines go in; the garbage line, the one cut off after its dash and the one with x:y as
  // device number are dropped.
  ASSERT_EQ(table.size(), 7u);
  EXPECT_EQ(table[1].major, 8u);
  EXPECT_EQ(table[1].minor, 2u);
  EXPECT_EQ(table[1].mountPoint, "/");
  EXPECT_EQ(table[1].fileSystemType, "ext4");
  EXPECT_EQ(table[1].source, "/dev/sda2");
  EXPECT_EQ(table[2].mountPoint, "/media/user/My Stick");
}

TEST(MountTableTest, ReadOnlyComesFromTheMountOrTheSuperblock) {
  const auto table = ParseMountInfo(kMountInfo);
  EXPECT_FALSE(table[1].readOnly);
  EXPECT_TRUE(table[4].readOnly);  // mount option ro
  EXPECT_TRUE(table[5].readOnly);  // superblock remounted ro after errors
}

TEST(MountTableTest, VolumeMountSkipsBindMountsOfSubfolders) {
  // The bind mount comes first and has the same 8:17, so taking the first match by number would
  // give the photos folder.
  const auto table = ParseMountInfo(
      "41 27 8:17 /DCIM /home/user/photos rw - vfat /dev/sdb1 rw\n"
      "40 27 8:17 / /media/stick rw - vfat /dev/sdb1 rw\n");
  const auto mount = FindVolumeMount(table, 8, 17, "/dev/sdb1");
  ASSERT_TRUE(mount.has_value());
  EXPECT_EQ(mount->mountPoint, "/media/stick");
}

TEST(MountTableTest, AnonymousDeviceNumbersFallBackToTheSource) {
  const auto table = ParseMountInfo(kMountInfo);
  // The pool is listed as 0:45, so 8:33 matches no entry and only the source /dev/sdc1 can find
  // it.
  const auto mount = FindVolumeMount(table, 8, 33, "/dev/sdc1");
  ASSERT_TRUE(mount.has_value());
  EXPECT_EQ(mount->mountPoint, "/mnt/pool");
  EXPECT_FALSE(FindVolumeMount(table, 8, 99, "/dev/sdz1").has_value());
  EXPECT_FALSE(FindVolumeMount(table, 8, 99, "").has_value());
}

TEST(MountTableTest, ReadsThisProcesssTable) {
  const auto table = ReadMountTable();
  ASSERT_TRUE(table.has_value());
  bool hasRoot = false;
  for (const auto& entry : *table) hasRoot |= entry.mountPoint == "/";
  EXPECT_TRUE(hasRoot);
  EXPECT_FALSE(ReadMountTable("/nonexistent/mountinfo").has_value()) << "unreadable is not empty";
}

}  // namespace
}  // namespace qx::platform
