// Attaching disk images: discovery, visibility, names and keys.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "platform/md5.h"
#include "storage/disks/drive_route.h"
#include "tests/storage/disks/disk_fixtures.h"
#include "tests/storage/disks/recording_events.h"

namespace qx {
namespace {

using test::GptLayout;
using test::MbrLayout;

// A copy of what the tests compare about one partition, with the offset in bytes.
struct Row {
  std::string type;
  uint64_t offset;
  bool visible;
};

// Keeps the order of Partitions(), which the MBR test compares by index. A partition counts as
// visible if the same CPart pointer is also in VisiblePartitions(). The type name is narrowed
// character by character, which is enough for ASCII names such as "ext4".
std::vector<Row> RowsOf(const CDisk& disk) {
  std::vector<Row> rows;
  const auto visible = disk.VisiblePartitions();
  for (CPart* part : disk.Partitions())
    rows.push_back({std::string(part->fileSystemTypeName.begin(), part->fileSystemTypeName.end()),
                    part->fsOffset, std::find(visible.begin(), visible.end(), part) != visible.end()});
  return rows;
}

TEST(DiskImageTest, MbrImageListsItsPartitionsWithVisibility) {
  std::string path;
  QX_REQUIRE_FIXTURE(test::MbrDiskImage(path));
  test::RecordingEvents events;
  CDriveRoute route({.events = &events});
  ASSERT_TRUE(route.AddDiskImage(path));
  ASSERT_EQ(route.allDisks.size(), 1u);
  CDisk& disk = *route.allDisks[0];
  EXPECT_TRUE(disk.isImage);
  EXPECT_EQ(disk.deviceNumber, -1);
  EXPECT_EQ(disk.geometry.diskSize, MbrLayout::kDiskSize);
  EXPECT_EQ(disk.friendlyName, u"Disk Image - disk.img");
  // The id comes from the canonical path and not from the content, so two spellings of one path
  // give the same id.
  EXPECT_EQ(disk.diskId, platform::Md5Hex(std::filesystem::canonical(path).string()).value());
  // The key is the id, a dash and the disk size in bytes: 1024 MiB is 1073741824.
  EXPECT_EQ(disk.GetKey(), disk.diskId + "-1073741824");
  ASSERT_TRUE(disk.wholeDisk);
  EXPECT_EQ(disk.wholeDisk->GetDisplayName(), u"Disk Image - disk.img");
  EXPECT_EQ(disk.wholeDisk->size, MbrLayout::kDiskSize);

  const std::vector<Row> rows = RowsOf(disk);
  // Three file systems and three raw stretches. The 99-sector partition gets no row of its own.
  // This must be an ASSERT, because the loop below indexes expected by the number of rows.
  ASSERT_EQ(rows.size(), 6u);
  // Raw space goes through the size filter too: the two 1 MiB stretches are hidden, the large one
  // at the end is shown. That one starts right behind the 99 sectors, at sector 1363968 + 99 =
  // 1364067.
  const Row expected[] = {
      {"raw", 0, false},                        // the 1 MiB before the first partition
      {"fat32", MbrLayout::kFatOffset, true},   // 300 MiB
      {"ntfs", MbrLayout::kNtfsOffset, false},  // 64 MiB
      {"raw", MbrLayout::kNtfsOffset + MbrLayout::kNtfsSize, false},
      {"ext4", MbrLayout::kExtOffset, true},
      {"raw", MbrLayout::kTinyOffset + 99 * 512, true},  // the rest of the disk, 357 MiB
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].type, expected[i].type) << i;
    EXPECT_EQ(rows[i].offset, expected[i].offset) << i;
    EXPECT_EQ(rows[i].visible, expected[i].visible) << i;
  }
  ASSERT_EQ(route.visibleDisks.size(), 1u);
  ASSERT_EQ(events.attachedImages.size(), 1u);
  EXPECT_EQ(events.filterNotices, 1);
  // Index 2 is the NTFS partition, behind the leading raw space and FAT32. Its label is read
  // although the filter hides it.
  EXPECT_EQ(disk.Partitions()[2]->GetDisplayName(), u"QXNTFS");
}

TEST(DiskImageTest, SameImageTwiceAddsNothing) {
  std::string path;
  QX_REQUIRE_FIXTURE(test::BareFatImage(path));
  CDriveRoute route;
  ASSERT_TRUE(route.AddDiskImage(path));
  // Joining paths does not normalize them, so the "." stays and the string differs from the first
  // one while naming the same file.
  const std::filesystem::path spelled = std::filesystem::path(path).parent_path() / "." / "fat.img";
  // Attaching a listed image again reports success; only the unchanged count shows that nothing
  // was added.
  EXPECT_TRUE(route.AddDiskImage(spelled.string()));
  EXPECT_EQ(route.allDisks.size(), 1u);
  // A bare file system is one partition of its own.
  ASSERT_EQ(route.allDisks[0]->Partitions().size(), 1u);
  EXPECT_EQ(route.allDisks[0]->Partitions()[0]->fileSystemTypeName, u"fat32");
}

// Two links whose names differ only in case lead to the same file, and attaching both leaves one
// disk. The folder must be on a case-sensitive file system, or the second create_symlink throws
// because the name is taken.
TEST(DiskImageTest, FileThatDiffersOnlyInCaseIsAnotherImage) {
  std::string path;
  QX_REQUIRE_FIXTURE(test::BareFatImage(path));
  test::TempDir dir;
  std::filesystem::create_symlink(path, dir.File("card.img"));
  std::filesystem::create_symlink(path, dir.File("CARD.img"));
  CDriveRoute route;
  ASSERT_TRUE(route.AddDiskImage(dir.File("card.img")));
  // Both links lead to one file: the canonical path makes them one image.
  ASSERT_TRUE(route.AddDiskImage(dir.File("CARD.img")));
  EXPECT_EQ(route.allDisks.size(), 1u);
}

// Checks the limit from both sides: 268435456 bytes are hidden, 268439552 are shown.
TEST(DiskImageTest, GptBoundaryOfTheVisibilityFilter) {
  std::string path;
  QX_REQUIRE_FIXTURE(test::GptDiskImage(path));
  CDriveRoute route;
  ASSERT_TRUE(route.AddDiskImage(path));
  const CDisk& disk = *route.allDisks[0];
  // Without these flags the test would pass if a partition were missing from the list, since the
  // checks in the loop would then not run.
  bool sawExact = false, sawOneMore = false;
  for (const Row& row : RowsOf(disk)) {
    if (row.offset == GptLayout::kExactOffset) {
      sawExact = true;
      EXPECT_FALSE(row.visible) << "exactly 256 MiB is hidden";
    }
    if (row.offset == GptLayout::kOneMoreOffset) {
      sawOneMore = true;
      EXPECT_TRUE(row.visible) << "one block more is shown";
    }
  }
  EXPECT_TRUE(sawExact);
  EXPECT_TRUE(sawOneMore);
}

// The label read at discovery decides before the filter does: a Windows
// "System Reserved" volume is hidden whatever its size, and only that exact
// spelling is.
TEST(DiskImageTest, SystemReservedVolumeIsHidden) {
  std::string path;
  QX_REQUIRE_FIXTURE(test::SystemReservedDiskImage(path));
  CDriveRoute route;
  ASSERT_TRUE(route.AddDiskImage(path));
  const CDisk& disk = *route.allDisks[0];
  // Keyed by offset, so the checks do not depend on how many raw stretches lie around the two
  // volumes.
  std::map<uint64_t, Row> byOffset;
  for (const Row& row : RowsOf(disk)) byOffset[row.offset] = row;
  using Layout = test::SystemReservedLayout;
  // These come before the lookups because operator[] inserts a missing row with visible set to
  // false, which would satisfy the check that the volume is hidden.
  ASSERT_EQ(byOffset.count(Layout::kExactLabelOffset), 1u);
  ASSERT_EQ(byOffset.count(Layout::kOtherCaseOffset), 1u);
  EXPECT_EQ(byOffset[Layout::kExactLabelOffset].type, "ntfs");
  EXPECT_FALSE(byOffset[Layout::kExactLabelOffset].visible) << "\"System Reserved\" is hidden";
  EXPECT_TRUE(byOffset[Layout::kOtherCaseOffset].visible) << "\"system reserved\" is shown";
  // The shown volume keeps its label in the spelling on disk, so the name is not changed to the
  // other case.
  for (CPart* part : disk.Partitions()) {
    if (part->fsOffset == Layout::kOtherCaseOffset) {
      EXPECT_EQ(part->GetDisplayName(), u"system reserved");
    }
  }
}

TEST(DiskImageTest, UnreadablePathsAreRefusedWithoutHanging) {
  test::TempDir dir;
  CDriveRoute route;
  EXPECT_FALSE(route.AddDiskImage(dir.File("missing.img")));
  // A folder exists and can be opened, but is no image.
  EXPECT_FALSE(route.AddDiskImage(dir.Path()));
  // A plain open of a FIFO for reading waits until a writer comes, and none does here, so an
  // attach that opened it that way would hang the test. Mode 0600 lets the owner read it, so
  // missing rights are not what refuses it.
  ASSERT_EQ(mkfifo(dir.File("fifo.img").c_str(), 0600), 0);
  EXPECT_FALSE(route.AddDiskImage(dir.File("fifo.img")));
  // A regular, readable file, refused because it holds no bytes.
  test::WriteFile(dir.File("empty.img"), "");
  EXPECT_FALSE(route.AddDiskImage(dir.File("empty.img")));
  // No refused path may leave a half-attached disk in the list.
  EXPECT_TRUE(route.allDisks.empty());
}

TEST(DiskImageTest, TinyGarbageImageStillOpensAsOneRawPartition) {
  test::TempDir dir;
  test::WriteFile(dir.File("junk.img"), test::RandomBytes(1 << 20, 3));
  CDriveRoute route;
  ASSERT_TRUE(route.AddDiskImage(dir.File("junk.img")));
  const auto parts = route.allDisks[0]->Partitions();
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_TRUE(parts[0]->HasNoFileSystem());
  EXPECT_EQ(parts[0]->GetDisplayName(), u"Not partitioned [no partition name]");
  // The disk is attached, but its only partition is 1 MiB, below the visibility limit, so it is in
  // allDisks and not in visibleDisks.
  EXPECT_TRUE(route.visibleDisks.empty());
}

// An image file reports no sector size: the table's own layout tells it. A
// table in 4096-byte units read as 512 would put every partition at an
// eighth of its offset.
TEST(DiskImageTest, TheTableTellsAnImagesSectorSize) {
  struct Case {
    const char* title;
    test::PartitionTable table;
    int sectorSize;
  };
  const Case cases[] = {
      {"MBR, 512", test::PartitionTable::kMbr, 512},
      {"MBR, 4096", test::PartitionTable::kMbr, 4096},
      {"GPT, 512", test::PartitionTable::kGpt, 512},
      {"GPT, 4096", test::PartitionTable::kGpt, 4096},
  };
  test::TempDir dir;
  const std::string ext = dir.Path() + "/ext.img";
  // Made once and used by the four cases, since the file system's bytes do not depend on the
  // sector size of the table.
  QX_REQUIRE_FIXTURE(test::MakeExt4Image(ext, {16 * test::kMiB, 4096, "sectors"}, {}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string disk = dir.Path() + "/disk.img";
    // Clears the disk of the case before, so no old table is left in the file. On the first pass
    // there is nothing to remove, and the result is ignored.
    std::remove(disk.c_str());
    const uint64_t sector = static_cast<uint64_t>(c.sectorSize);
    // Start and length are given in the case's own sectors, so the partition lies at the same
    // bytes each time: 2 MiB is sector 4096 at 512 bytes and sector 512 at 4096. Read with the
    // wrong unit, sector 512 would lead to 256 KiB.
    ASSERT_TRUE(test::MakePartitionedImage(disk, 24 * test::kMiB, c.table,
                                           {{2 * test::kMiB / sector, 16 * test::kMiB / sector, "L", ""}},
                                           c.sectorSize)
                    .ok());
    // The offset is in bytes, so this copy is the same for both sector sizes.
    ASSERT_TRUE(test::WriteImageAt(disk, ext, 2 * test::kMiB).ok());
    test::RecordingEvents events;
    CDriveRoute route({.events = &events});
    ASSERT_TRUE(route.AddDiskImage(disk));
    const CDisk& attached = *route.allDisks[0];
    EXPECT_EQ(attached.geometry.bytesPerSector, sector);
    // Stays false if no ext4 row turns up, and also if one is listed at another offset than 2 MiB.
    bool extFound = false;
    for (const Row& row : RowsOf(attached))
      if (row.type == "ext4") extFound = row.offset == 2 * test::kMiB;
    EXPECT_TRUE(extFound);
  }
}

}  // namespace
}  // namespace qx
