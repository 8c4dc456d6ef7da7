// Quick scan of file systems this machine cannot make (HFS+, ext2 and
// ISO 9660 images made by others): every file The Sleuth Kit lists with
// data is found with its size, and its extents read back what icat reads;
// an HFS+ file whose data fork is empty is not given its resource fork.
#include <gtest/gtest.h>

#include <map>

#include "tests/storage/fsscan/scan_helpers.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

struct ExternalCase {
  const char* name;
  TSK_FS_TYPE_ENUM type;
  std::vector<std::string> mustFind;
};

void PrintTo(const ExternalCase& c, std::ostream* out) { *out << c.name; }

class ExternalImageScan : public ::testing::TestWithParam<ExternalCase> {};

TEST_P(ExternalImageScan, FindsEveryFileWithTheBytesTheLibraryReads) {
  std::string image;
  QX_REQUIRE_FIXTURE(ExternalImage(GetParam().name, image));
  auto opened = OpenImage(image);
  ASSERT_TRUE(opened->fs) << opened->error;
  CAbstractFileSystem& fs = *opened->fs;
  EXPECT_TRUE(fs.FsInfo()->ftype & GetParam().type);
  // Nothing is deleted in these images: scanned as an unmounted partition.
  auto files = QuickScanAll(fs, /*includeExisting=*/true);
  std::map<std::string, const CAbstractFile*> byPath;
  for (const auto& file : files) {
    EXPECT_EQ(file->deleted, 0) << PathOf(*file);
    EXPECT_EQ(file->group, static_cast<uint8_t>(FoundFileGroup::Existing));
    EXPECT_EQ(file->condition, ConditionAllocated) << PathOf(*file);
    // No extent reaches past the file's last block (old ext2 files list
    // their unused block pointers as a sparse run after the data).
    uint64_t placed = 0;
    for (const FileExtent& extent : file->place->extents) placed += extent.length * fs.SectorSize();
    EXPECT_LT(placed, file->size + fs.blockSize) << PathOf(*file);
    byPath[PathOf(*file)] = file.get();
  }
  for (const std::string& path : GetParam().mustFind) EXPECT_TRUE(byPath.count(path)) << path;

  int compared = 0;
  for (const FlsEntry& entry : FlsEverything(image)) {
    if (!entry.regular || entry.size == 0) continue;
    ASSERT_TRUE(byPath.count(entry.path)) << entry.path << " listed by fls but not found";
    const CAbstractFile& found = *byPath[entry.path];
    EXPECT_EQ(found.size, entry.size) << entry.path;
    EXPECT_EQ(found.place->unit, DeviceSectors);
    EXPECT_EQ(ReadFoundBytes(image, found, fs.SectorSize(), fs.blockSize, fs.fsOffset),
              IcatBytes(image, entry.address))
        << entry.path;
    ++compared;
  }
  EXPECT_GE(compared, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Images, ExternalImageScan,
    ::testing::Values(ExternalCase{"hfsplus",
                                   TSK_FS_TYPE_HFS_DETECT,
                                   {"/passwords.txt", "/a_directory/a_file", "/a_directory/another_file"}},
                      ExternalCase{"ext2",
                                   TSK_FS_TYPE_EXT_DETECT,
                                   {"/passwords.txt", "/a_directory/a_file", "/a_directory/another_file"}},
                      ExternalCase{"iso9660",
                                   TSK_FS_TYPE_ISO9660_DETECT,
                                   {"/PASSWORDS.TXT", "/A_DIRECTORY/A_FILE", "/A_DIRECTORY/ANOTHER_FILE"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExternalHfsPlus, AResourceForkIsNeverTakenForTheFilesData) {
  std::string image;
  QX_REQUIRE_FIXTURE(ExternalImage("hfsplus", image));
  auto opened = OpenImage(image);
  ASSERT_TRUE(opened->fs) << opened->error;
  auto files = QuickScanAll(*opened->fs, true);
  // a_resourcefork has an empty data fork and 17 bytes in its resource fork:
  // it has no data of its own to report.
  for (const auto& file : files) EXPECT_NE(PathOf(*file), "/a_directory/a_resourcefork");
}

TEST(ExternalHfsPlus, MountedPartitionsReportNothingWhereNothingIsDeleted) {
  std::string image;
  QX_REQUIRE_FIXTURE(ExternalImage("hfsplus", image));
  auto opened = OpenImage(image);
  ASSERT_TRUE(opened->fs) << opened->error;
  EXPECT_TRUE(QuickScanAll(*opened->fs).empty());
}

}  // namespace
}  // namespace qx::test
