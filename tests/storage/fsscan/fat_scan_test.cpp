// Quick scan of FAT12/16/32 images made with mkfs.vfat and mtools, with
// files deleted by mdel and mdeltree: the deleted files are found with their
// names, sizes and extents, the extents read back the original bytes, and
// everything fls -rd lists as a deleted file with data is found.
#include <gtest/gtest.h>

#include <map>

#include "storage/fsscan/abstract_file_system.h"
#include "tests/storage/fsscan/fs_fixtures.h"
#include "tests/storage/fsscan/scan_helpers.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

using Sample = FatSample;
const std::vector<FatSample>& Samples() { return FatSamples(); }

class FatQuickScan : public ::testing::TestWithParam<FatCase> {};

TEST_P(FatQuickScan, FindsDeletedFilesWithTheirBytes) {
  std::string image = FatImage(GetParam());
  ASSERT_FALSE(image.empty()) << "fixture could not be made";
  auto opened = OpenImage(image, 0, GetParam().sectorSize);
  ASSERT_TRUE(opened->fs) << opened->error;
  CAbstractFileSystem& fs = *opened->fs;
  auto files = QuickScanAll(fs);

  std::map<size_t, const CAbstractFile*> bySize;
  for (const auto& file : files) {
    EXPECT_EQ(file->deleted, 1) << PathOf(*file);
    EXPECT_EQ(file->group, static_cast<uint8_t>(FoundFileGroup::Found));
    ASSERT_TRUE(file->place);
    EXPECT_EQ(file->place->unit, DeviceSectors);
    bySize[file->size] = file.get();
  }
  // Deleted one by one (mdel) and with their folder (mdeltree).
  for (const char* path : {"DOCS/report.bin", "gone.txt", "DOCS/SUB/big.bin", "DOCS/SUB/small.bin"}) {
    const Sample* sample = nullptr;
    for (const Sample& s : Samples())
      if (s.path == path) sample = &s;
    ASSERT_TRUE(bySize.count(sample->size)) << path << " not found";
    const CAbstractFile& found = *bySize[sample->size];
    // FAT keeps the name of a deleted file except its first short-name
    // character; the long name survives.
    std::string foundPath = PathOf(found);
    std::string expected = "/" + sample->path;
    EXPECT_EQ(foundPath.substr(foundPath.size() - 5), expected.substr(expected.size() - 5)) << foundPath;
    EXPECT_EQ(Md5Hex(ReadFoundBytes(image, found, fs.SectorSize(), fs.blockSize, fs.fsOffset)),
              Md5Hex(ContentOf(*sample)))
        << foundPath;
  }
  // The existing files are not reported on a mounted (the default) partition.
  EXPECT_FALSE(bySize.count(9000));
  EXPECT_FALSE(bySize.count(1234));
}

TEST_P(FatQuickScan, FindsEveryDeletedFileThatFlsLists) {
  std::string image = FatImage(GetParam());
  ASSERT_FALSE(image.empty());
  auto opened = OpenImage(image, 0, GetParam().sectorSize);
  ASSERT_TRUE(opened->fs) << opened->error;
  auto files = QuickScanAll(*opened->fs);
  std::map<std::string, const CAbstractFile*> byPath;
  for (const auto& file : files) byPath[PathOf(*file)] = file.get();
  int listed = 0;
  for (const FlsEntry& entry : FlsDeleted(image, 0, GetParam().sectorSize)) {
    if (!entry.regular || entry.size == 0) continue;
    ++listed;
    ASSERT_TRUE(byPath.count(entry.path)) << entry.path << " listed by fls but not found";
    EXPECT_EQ(byPath[entry.path]->size, entry.size) << entry.path;
  }
  EXPECT_GE(listed, 2);
}

TEST_P(FatQuickScan, UnmountedPartitionsReportExistingFilesToo) {
  std::string image = FatImage(GetParam());
  ASSERT_FALSE(image.empty());
  auto opened = OpenImage(image, 0, GetParam().sectorSize);
  ASSERT_TRUE(opened->fs) << opened->error;
  CAbstractFileSystem& fs = *opened->fs;
  auto files = QuickScanAll(fs, /*includeExisting=*/true);
  const CAbstractFile* keep = nullptr;
  for (const auto& file : files)
    if (PathOf(*file) == "/keep.bin") keep = file.get();
  ASSERT_NE(keep, nullptr);
  EXPECT_EQ(keep->deleted, 0);
  EXPECT_EQ(keep->condition, ConditionAllocated);
  EXPECT_EQ(keep->group, static_cast<uint8_t>(FoundFileGroup::Existing));
  EXPECT_EQ(ReadFoundBytes(image, *keep, fs.SectorSize(), fs.blockSize, fs.fsOffset), ContentOf(Samples()[3]));
  ASSERT_NE(keep->FindAttribute(CreationTime), nullptr);
  EXPECT_EQ(keep->FindAttribute(CreationTime)->type, static_cast<uint8_t>(VarObjType::Time));
}

INSTANTIATE_TEST_SUITE_P(Types, FatQuickScan,
                         ::testing::Values(FatCase{12, 4 * kMiB, 512}, FatCase{16, 24 * kMiB, 512},
                                           FatCase{32, 48 * kMiB, 512}, FatCase{16, 64 * kMiB, 4096}),
                         [](const auto& info) {
                           return "Fat" + std::to_string(info.param.bits) + "Sector" +
                                  std::to_string(info.param.sectorSize);
                         });

}  // namespace
}  // namespace qx::test
