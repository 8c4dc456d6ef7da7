/*
 * Opens raw disk images through The Sleuth Kit, runs partition discovery on them and compares the
 * resulting partitions with offsets and sizes known from how the images were laid out. Discovery
 * takes an open image and fills a list whose file systems go on reading through that image, so the
 * image has to stay open as long as the list is used. Tests on partitioned disks first check which
 * kind of table is recognised, then look at the partitions in disk order. The remaining tests
 * cover images without a table, a damaged root folder, the NTFS label and offsets past the end.
 */
#include "storage/disks/partition_discovery.h"

#include <gtest/gtest.h>

#include "tests/storage/disks/disk_fixtures.h"

namespace qx {
namespace {

using test::GptLayout;
using test::MbrLayout;

// The last argument is the sector size, where 0 leaves the choice to the library. A file that does
// not open gives an empty pointer, which callers assert on before using the image.
TskImagePtr OpenImage(const std::string& path) {
  return TskImagePtr(tsk_img_open_sing(path.c_str(), TSK_IMG_TYPE_RAW, 0));
}

// Plain values taken from a partition, so that tests can filter and compare them without touching
// the file system objects again.
struct Found {
  std::string type;
  uint64_t offset;
  uint64_t size;
  std::string description;
};

// Raw areas carry a file system object just as real volumes do, so type, offset and size are read
// the same way for both.
std::vector<Found> Summarise(const std::vector<DiscoveredPartition>& partitions) {
  std::vector<Found> found;
  for (const auto& p : partitions)
    found.push_back({FileSystemTypeName(p.fileSystem.get()), static_cast<uint64_t>(p.fileSystem->offset),
                     FileSystemSizeBytes(p.fileSystem.get()), p.description});
  return found;
}

// The partitions of an image whose volume system must be `table`; the
// image is kept because the partitions' file systems read through it.
struct Discovery {
  // Declared before the partitions because members are destroyed in reverse order: the file
  // systems close first, and the image they read through closes last.
  TskImagePtr image;
  std::vector<DiscoveredPartition> partitions;
};

// Returns void and fills `out` because the ASSERT macros can only leave a void function. Such a
// failure ends this helper alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test
// as well.
void DiscoverExpectingTable(const std::string& path, TSK_VS_TYPE_ENUM table, Discovery& out) {
  out.image = OpenImage(path);
  ASSERT_TRUE(out.image);
  TskVolumeSystemPtr volumeSystem = OpenVolumeSystem(out.image.get());
  ASSERT_TRUE(volumeSystem);
  EXPECT_EQ(volumeSystem->vstype, table);
  // This handle served only to check the table type. Discovery is given just the image and has to
  // find the table by itself.
  volumeSystem.reset();
  ASSERT_TRUE(DiscoverPartitions(out.image.get(), out.partitions));
}

TEST(PartitionDiscoveryTest, MbrDiskGivesEachFileSystemAtItsOffsetAndRawForGaps) {
  std::string path;
  QX_REQUIRE_FIXTURE(test::MbrDiskImage(path));
  Discovery discovery;
  ASSERT_NO_FATAL_FAILURE(DiscoverExpectingTable(path, TSK_VS_TYPE_DOS, discovery));
  const std::vector<Found> found = Summarise(discovery.partitions);
  // The 99-sector partition and the table itself are left out; unallocated
  // areas of at least 100 sectors come as raw partitions.
  ASSERT_EQ(found.size(), 6u);
  EXPECT_EQ(found[0].type, "raw");
  EXPECT_EQ(found[0].offset, 0u);
  // The gap starts at sector 0 and so includes the sector of the table itself: 2048 * 512 =
  // 1048576 bytes.
  EXPECT_EQ(found[0].size, 2048u * 512);
  EXPECT_EQ(found[1].type, "fat32");
  EXPECT_EQ(found[1].offset, MbrLayout::kFatOffset);
  EXPECT_EQ(found[1].description, "Win95 FAT32 (0x0c)");
  EXPECT_EQ(found[2].type, "ntfs");
  EXPECT_EQ(found[2].offset, MbrLayout::kNtfsOffset);
  EXPECT_EQ(found[2].description, "NTFS / exFAT (0x07)");
  EXPECT_EQ(found[3].type, "raw");
  // The second gap begins at the first byte after the NTFS partition, with nothing lost between
  // the two.
  EXPECT_EQ(found[3].offset, MbrLayout::kNtfsOffset + MbrLayout::kNtfsSize);
  EXPECT_EQ(found[3].size, 2048u * 512);
  EXPECT_EQ(found[4].type, "ext4");
  EXPECT_EQ(found[4].offset, MbrLayout::kExtOffset);
  EXPECT_EQ(found[4].size, MbrLayout::kExtSize);
  EXPECT_EQ(found[5].type, "raw");
  // The small partition is one sector short of the limit of 100. It gets no entry, yet its 99 *
  // 512 = 50688 bytes are not merged into the gap behind it, which starts only after them.
  EXPECT_EQ(found[5].offset, MbrLayout::kTinyOffset + 99 * 512);
  EXPECT_EQ(found[5].offset + found[5].size, MbrLayout::kDiskSize);
}

// A protective MBR is a valid DOS table in sector 0, so both kinds can be recognised on this disk.
// The table type passed to the helper is what proves the order of preference.
TEST(PartitionDiscoveryTest, GptIsPreferredOverItsProtectiveMbr) {
  std::string path;
  QX_REQUIRE_FIXTURE(test::GptDiskImage(path));
  Discovery discovery;
  ASSERT_NO_FATAL_FAILURE(DiscoverExpectingTable(path, TSK_VS_TYPE_GPT, discovery));
  std::vector<Found> fileSystems;
  // Raw gaps are dropped here, so the indexes below count file systems only.
  for (const Found& f : Summarise(discovery.partitions))
    if (f.type != "raw") fileSystems.push_back(f);
  ASSERT_EQ(fileSystems.size(), 3u);
  EXPECT_EQ(fileSystems[0].type, "fat32");
  EXPECT_EQ(fileSystems[0].offset, GptLayout::kFatOffset);
  // For GPT the library takes the description from the name in the partition entry, where a DOS
  // table yields a text for the type, as in the MBR test.
  EXPECT_EQ(fileSystems[0].description, "data");
  EXPECT_EQ(fileSystems[1].offset, GptLayout::kExactOffset);
  EXPECT_EQ(fileSystems[1].size, GptLayout::kExactSize);
  EXPECT_EQ(fileSystems[2].offset, GptLayout::kOneMoreOffset);
  EXPECT_EQ(fileSystems[2].size, GptLayout::kOneMoreSize);
}

// Logical partitions inside an extended one are found at their own
// offsets; the extended container and the tables that chain them are meta
// entries and do not appear.
TEST(PartitionDiscoveryTest, LogicalPartitionsAreFoundAndTheExtendedContainerIsNot) {
  test::TempDir dir;
  const std::string disk = dir.File("disk.img");
  // All in sectors. The primary ends at 2048 + 40960 = 43008, exactly where the extended one
  // starts, and the logical one lies 2048 sectors inside that. It ends at 45056 + 40960 = 86016,
  // or 42 MiB, within the 64 MiB disk. These values must agree with the script below.
  constexpr uint64_t kPrimary = 2048, kExtended = 43008, kLogical = 45056, kFatSectors = 40960;
  QX_REQUIRE_FIXTURE(test::MakePartitionedImageFromScript(disk, 64 * test::kMiB,
                                                          "label: dos\n"
                                                          "start=2048, size=40960, type=6\n"
                                                          "start=43008, type=5\n"
                                                          "start=45056, size=40960, type=6\n"));
  test::FatOptions fat;
  fat.fatBits = 16;
  fat.sizeBytes = kFatSectors * 512;
  QX_REQUIRE_FIXTURE(test::MakeFatImage(dir.File("fat.img"), fat, {{"a.txt", "a"}}));
  // The same FAT image goes into both places, so only the offset tells the two results apart.
  QX_REQUIRE_FIXTURE(test::CopyInSparse(disk, dir.File("fat.img"), kPrimary * 512));
  QX_REQUIRE_FIXTURE(test::CopyInSparse(disk, dir.File("fat.img"), kLogical * 512));

  Discovery discovery;
  ASSERT_NO_FATAL_FAILURE(DiscoverExpectingTable(disk, TSK_VS_TYPE_DOS, discovery));
  std::vector<Found> fileSystems;
  for (const Found& f : Summarise(discovery.partitions)) {
    // The library describes the container as "DOS Extended" and the chained tables as "Primary
    // Table" or "Extended Table", so these two words catch both. Raw entries are checked too,
    // before they are filtered out.
    EXPECT_EQ(f.description.find("Extended"), std::string::npos) << "at " << f.offset;
    EXPECT_EQ(f.description.find("Table"), std::string::npos) << "at " << f.offset;
    if (f.type != "raw") fileSystems.push_back(f);
  }
  ASSERT_EQ(fileSystems.size(), 2u);
  EXPECT_EQ(fileSystems[0].type, "fat16");
  EXPECT_EQ(fileSystems[0].offset, kPrimary * 512);
  EXPECT_EQ(fileSystems[1].type, "fat16");
  EXPECT_EQ(fileSystems[1].offset, kLogical * 512);
  EXPECT_NE(fileSystems[1].offset, kExtended * 512);
}

// The tables after GPT and DOS in the order are tried too: a Sun label
// (what sfdisk here can write of them) gives its slots.
TEST(PartitionDiscoveryTest, SunLabelIsFound) {
  test::TempDir dir;
  const std::string disk = dir.File("sun.img");
  QX_REQUIRE_FIXTURE(test::MakePartitionedImageFromScript(disk, 64 * test::kMiB,
                                                          "label: sun\nstart=0, size=40960, type=83\n"));
  Discovery discovery;
  ASSERT_NO_FATAL_FAILURE(DiscoverExpectingTable(disk, TSK_VS_TYPE_SUN, discovery));
  const std::vector<DiscoveredPartition>& partitions = discovery.partitions;
  ASSERT_FALSE(partitions.empty());
  // Offset 0 is also where a file system without a table would start, so the flag is what shows
  // that this entry came from the label.
  EXPECT_TRUE(partitions[0].fromVolumeSystem);
  EXPECT_EQ(partitions[0].fileSystem->offset, 0);
  EXPECT_EQ(FileSystemSizeBytes(partitions[0].fileSystem.get()), 40960u * 512);
}

TEST(PartitionDiscoveryTest, BareFileSystemWithoutTableIsOnePartition) {
  std::string path;
  QX_REQUIRE_FIXTURE(test::BareFatImage(path));
  TskImagePtr image = OpenImage(path);
  ASSERT_TRUE(image);
  // A FAT boot sector ends with the same 55 AA signature as an MBR, so this checks that the
  // signature alone is not taken for a partition table.
  EXPECT_FALSE(OpenVolumeSystem(image.get()));
  std::vector<DiscoveredPartition> partitions;
  // Having no table is not an error: discovery still succeeds and falls back to the image as a
  // whole.
  ASSERT_TRUE(DiscoverPartitions(image.get(), partitions));
  ASSERT_EQ(partitions.size(), 1u);
  EXPECT_EQ(FileSystemTypeName(partitions[0].fileSystem.get()), "fat32");
  EXPECT_EQ(partitions[0].fileSystem->offset, 0);
  EXPECT_FALSE(partitions[0].fromVolumeSystem);
  EXPECT_TRUE(RootFolderHoldsSomething(partitions[0].fileSystem.get()));
}

// Fuzzed ext2 images whose root inode claims gigabytes on 256 KiB: the
// library would spend a minute opening that root, so it is not opened and
// counts as holding nothing.
TEST(PartitionDiscoveryTest, ARootLargerThanItsFileSystemHoldsNothing) {
  for (const char* name : {"ext2-slow-folder-runs.raw", "ext2-huge-folder-read.raw"}) {
    test::TempDir dir;
    const std::string path = dir.File(name);
    // With -c the unpacked bytes go to standard output and the packed fixture stays as it is. They
    // are then written to a temporary file that can be opened as an image.
    test::CommandResult unpacked = test::RunCommand(
        {"gunzip", "-c", std::string(QX_SOURCE_DIR) + "/tests/fixtures/damaged/" + name + ".gz"});
    ASSERT_TRUE(unpacked.Ok()) << unpacked.Describe();
    test::WriteFile(path, unpacked.out);
    TskImagePtr image = OpenImage(path);
    ASSERT_TRUE(image) << name;
    TskFileSystemPtr ext2 = OpenFileSystemAt(image.get(), 0);
    // The file system itself has to open. Otherwise the check below would say nothing about the
    // root folder.
    ASSERT_TRUE(ext2) << name;
    EXPECT_FALSE(RootFolderHoldsSomething(ext2.get())) << name;
  }
}

TEST(PartitionDiscoveryTest, GarbageImageBecomesOneRawPartition) {
  test::TempDir dir;
  const std::string path = dir.File("garbage.img");
  test::WriteFile(path, test::RandomBytes(4 * test::kMiB, 7));
  TskImagePtr image = OpenImage(path);
  ASSERT_TRUE(image);
  std::vector<DiscoveredPartition> partitions;
  ASSERT_TRUE(DiscoverPartitions(image.get(), partitions));
  ASSERT_EQ(partitions.size(), 1u);
  // Unrecognised data still yields an entry, so the user has something to scan: one raw area over
  // the full 4 MiB.
  EXPECT_EQ(partitions[0].fileSystem->ftype, TSK_FS_TYPE_RAW);
  EXPECT_EQ(FileSystemSizeBytes(partitions[0].fileSystem.get()), 4 * test::kMiB);
}

TEST(PartitionDiscoveryTest, NtfsLabelIsRead) {
  std::string path;
  QX_REQUIRE_FIXTURE(test::MbrDiskImage(path));
  TskImagePtr image = OpenImage(path);
  ASSERT_TRUE(image);
  TskFileSystemPtr ntfs = OpenFileSystemAt(image.get(), MbrLayout::kNtfsOffset);
  ASSERT_TRUE(ntfs);
  EXPECT_EQ(ReadNtfsVolumeLabel(ntfs.get()), u"QXNTFS");
  TskFileSystemPtr fat = OpenFileSystemAt(image.get(), MbrLayout::kFatOffset);
  ASSERT_TRUE(fat);
  EXPECT_EQ(ReadNtfsVolumeLabel(fat.get()), u"");
}

TEST(PartitionDiscoveryTest, OffsetOutsideTheImageOpensNothing) {
  std::string path;
  QX_REQUIRE_FIXTURE(test::BareFatImage(path));
  TskImagePtr image = OpenImage(path);
  ASSERT_TRUE(image);
  // The image size is the first offset past the last byte, the smallest one that must be refused.
  EXPECT_FALSE(OpenFileSystemAt(image.get(), static_cast<uint64_t>(image->size)));
  // Adding a 512-byte sector to this offset wraps around to 501, which would pass a plain
  // comparison with the image size. Read as a signed number, the offset is -11.
  EXPECT_FALSE(OpenFileSystemAt(image.get(), UINT64_MAX - 10));
}

}  // namespace
}  // namespace qx
