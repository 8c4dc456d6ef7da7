// Quick scan of ext4 images made with mkfs.ext4 -d, files deleted with
// debugfs: found with their bytes, cross-checked with fls -rd; and a file
// system inside a partitioned image at a non-zero offset.
#include <gtest/gtest.h>

#include <map>

#include "platform/text/text_codec.h"
#include "tests/storage/fsscan/fs_fixtures.h"
#include "tests/storage/fsscan/scan_helpers.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

TEST(Ext4QuickScan, FindsDeletedFilesWithTheirBytes) {
  std::string image = Ext4Image();
  ASSERT_FALSE(image.empty());
  auto opened = OpenImage(image);
  ASSERT_TRUE(opened->fs) << opened->error;
  CAbstractFileSystem& fs = *opened->fs;
  auto files = QuickScanAll(fs);
  std::map<std::string, const CAbstractFile*> byPath;
  for (const auto& file : files) byPath[PathOf(*file)] = file.get();
  for (int i : {0, 1, 2}) {
    const ImageFile& original = Ext4Files()[i];
    std::string path = "/" + original.path;
    ASSERT_TRUE(byPath.count(path)) << path;
    const CAbstractFile& found = *byPath[path];
    EXPECT_EQ(found.size, original.content.size());
    EXPECT_EQ(found.deleted, 1);
    EXPECT_EQ(Md5Hex(ReadFoundBytes(image, found, fs.SectorSize(), fs.blockSize, fs.fsOffset)),
              Md5Hex(original.content))
        << path;
  }
  EXPECT_FALSE(byPath.count("/keep/stay.bin"));
}

TEST(Ext4QuickScan, FindsEveryDeletedFileThatFlsLists) {
  std::string image = Ext4Image();
  ASSERT_FALSE(image.empty());
  auto opened = OpenImage(image);
  ASSERT_TRUE(opened->fs) << opened->error;
  auto files = QuickScanAll(*opened->fs);
  std::map<std::string, const CAbstractFile*> byPath;
  for (const auto& file : files) byPath[PathOf(*file)] = file.get();
  int listed = 0;
  for (const FlsEntry& entry : FlsDeleted(image)) {
    if (!entry.regular || entry.size == 0) continue;
    ++listed;
    EXPECT_TRUE(byPath.count(entry.path)) << entry.path << " listed by fls but not found";
  }
  EXPECT_GE(listed, 3);
}

TEST(Ext4QuickScan, FreeSpaceMapMatchesTheLibrarysUnallocatedBlocks) {
  std::string image = Ext4Image();
  ASSERT_FALSE(image.empty());
  auto opened = OpenImage(image);
  ASSERT_TRUE(opened->fs) << opened->error;
  auto map = opened->fs->BuildFreeSpaceMap({});
  ASSERT_TRUE(map);
  EXPECT_EQ(map->unit, FileSystemBlocks);
  uint64_t blocks = 0;
  for (size_t i = 0; i < map->extents.size(); ++i) {
    blocks += map->extents[i].length;
    // Merged: neighbours never touch.
    if (i) {
      EXPECT_LT(map->extents[i - 1].start + map->extents[i - 1].length, map->extents[i].start);
    }
  }
  // blkls -l lists the unallocated blocks, one per line after a header.
  CommandResult listed = RunCommand({"blkls", "-l", "-A", image});
  ASSERT_TRUE(listed.Ok()) << listed.Describe();
  uint64_t expected = 0;
  for (char c : listed.out) expected += c == '\n';
  std::string firstLines = listed.out.substr(0, 200);
  // blkls -l prints a header of "class|host|..." lines before the blocks.
  uint64_t header = 0;
  for (const auto& row : SplitTsv(listed.out))
    if (!row.empty() && !row[0].empty() && !isdigit(static_cast<unsigned char>(row[0][0]))) ++header;
  EXPECT_EQ(blocks, expected - header) << firstLines;
}

class PartitionedQuickScan : public ::testing::TestWithParam<int> {};

// A GPT disk of `sectorSize`-byte sectors with a FAT16 and an ext4 partition
// at non-zero offsets, each holding one deleted file.
TEST_P(PartitionedQuickScan, FileSystemsAtNonZeroOffsetsMapToDiskSectors) {
  const int sectorSize = GetParam();
  const uint64_t fatStart = 1 * kMiB, fatBytes = 32 * kMiB, extStart = 34 * kMiB, extBytes = 20 * kMiB;
  TempDir dir;
  std::string disk = dir.File("disk.img");
  QX_REQUIRE_FIXTURE(MakePartitionedImage(disk, 80 * kMiB, PartitionTable::kGpt,
                                          {{fatStart / sectorSize, fatBytes / sectorSize, "L", "fat"},
                                           {extStart / sectorSize, extBytes / sectorSize, "L", "ext"}},
                                          sectorSize));
  std::string fat = dir.File("fat.img");
  std::string fatContent = RandomBytes(33333, 21);
  QX_REQUIRE_FIXTURE(MakeFatImage(fat, {16, fatBytes, sectorSize, sectorSize == 512 ? 4 : 1, "P1"},
                                  {{"DIR/lost.bin", fatContent}}));
  QX_REQUIRE_FIXTURE(DeleteFatFiles(fat, {"DIR/lost.bin"}));
  std::string ext = dir.File("ext.img");
  std::string extContent = RandomBytes(44444, 22);
  QX_REQUIRE_FIXTURE(MakeExt4Image(ext, {extBytes, 4096, "p2"}, {{"x/lost.bin", extContent}}));
  QX_REQUIRE_FIXTURE(DeleteExt4Files(ext, {"x/lost.bin"}));
  QX_REQUIRE_FIXTURE(WriteImageAt(disk, fat, fatStart));
  QX_REQUIRE_FIXTURE(WriteImageAt(disk, ext, extStart));

  struct Case {
    uint64_t offset;
    std::string content;
  };
  for (const Case& c : {Case{fatStart, fatContent}, Case{extStart, extContent}}) {
    auto opened = OpenImage(disk, c.offset, sectorSize);
    ASSERT_TRUE(opened->fs) << opened->error;
    CAbstractFileSystem& fs = *opened->fs;
    EXPECT_EQ(fs.fsOffset, c.offset);
    EXPECT_EQ(fs.SectorSize(), static_cast<uint32_t>(sectorSize));
    auto files = QuickScanAll(fs);
    const CAbstractFile* found = nullptr;
    for (const auto& file : files)
      if (file->size == c.content.size()) found = file.get();
    ASSERT_NE(found, nullptr) << "at offset " << c.offset;
    ASSERT_EQ(found->place->unit, DeviceSectors);
    // Unit 0 counts the disk's own sectors from the start of the disk, not
    // of the partition.
    EXPECT_GE(found->place->extents[0].start, c.offset / sectorSize);
    EXPECT_EQ(Md5Hex(ReadFoundBytes(disk, *found, sectorSize, fs.blockSize, 0)), Md5Hex(c.content));
    // The same file as The Sleuth Kit's own fls sees it on that disk.
    bool listed = false;
    for (const FlsEntry& entry : FlsDeleted(disk, c.offset / sectorSize, sectorSize))
      listed |= entry.regular && entry.size == c.content.size() && PathOf(*found) == entry.path;
    EXPECT_TRUE(listed) << PathOf(*found);
  }
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, PartitionedQuickScan, ::testing::Values(512, 4096),
                         [](const auto& info) { return "Sector" + std::to_string(info.param); });

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// ext4 keeps a small file's bytes inside its inode (inline_data): the file
// has no extents, and is listed and recovered through the file system.
TEST(Ext4QuickScan, InlineDataFilesAreListedAndRecovered) {
  TempDir dir;
  const std::string content = "a small file kept inside its inode\n";
  WriteTree(dir.Path() + "/tree", {{"notes/inline.txt", content}, {"big.bin", RandomBytes(20000, 71)}});
  const std::string image = dir.File("inline.img");
  CommandResult made =
      RunShell("truncate -s 16M '" + image + "' && mkfs.ext4 -q -F -O inline_data -b 1024 -d '" + dir.Path() +
               "/tree' '" + image + "'");
  if (!made.Ok()) GTEST_SKIP() << "mkfs.ext4 cannot make inline data here: " << made.Describe();
  auto opened = OpenImage(image);
  ASSERT_TRUE(opened->fs) << opened->error;
  CAbstractFileSystem& fs = *opened->fs;
  CAbstractFile* inlineFile = nullptr;
  auto files = QuickScanAll(fs, /*includeExisting=*/true);
  for (auto& file : files)
    if (PathOf(*file) == "/notes/inline.txt") inlineFile = file.get();
  ASSERT_NE(inlineFile, nullptr);
  EXPECT_EQ(inlineFile->size, content.size());
  const std::string target = dir.File("inline.txt");
  ASSERT_TRUE(fs.RecoverFile(inlineFile, target, nullptr)) << Utf16ToUtf8(inlineFile->errorText);
  EXPECT_EQ(inlineFile->errorText, u"");
  EXPECT_EQ(ReadFile(target), content);
}

}  // namespace
}  // namespace qx::test
