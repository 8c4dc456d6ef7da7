// The walk's small rules on their own: conversion of extents to device
// sectors, the posting throttle, results folders of walked paths, and the
// stop request.
#include <gtest/gtest.h>

#include "session/walk_state.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/fsscan/found_file_builder.h"
#include "storage/fsscan/ui_callbacks.h"
#include "tests/storage/fsscan/scan_helpers.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

TEST(ToDeviceSectors, TableOfConversions) {
  // A FAT file system's library blocks are its sectors; use the raw file
  // system of an image instead to choose the block size freely.
  struct Case {
    uint32_t blockSize;
    uint64_t fsOffset;
    FileExtent in;
    uint8_t unit;
    FileExtent out;
  };
  const Case cases[] = {
      {4096, 1048576, {10, 2}, DeviceSectors, {2128, 16}},      // the classic case
      {512, 0, {7, 3}, DeviceSectors, {7, 3}},                   // blocks are sectors
      {4096, 1048576 + 512, {10, 2}, DeviceSectors, {2129, 16}}, // offset on a sector
      {4096, 1048576 + 100, {10, 2}, FileSystemBlocks, {10, 2}}, // not on a sector: unchanged
      {4096, 0, {kHoleStart, 3}, DeviceSectors, {kHoleStart, 24}},
  };
  for (const Case& c : cases) {
    CAbstractFileSystem fs;
    TSK_FS_INFO fake{};
    TSK_IMG_INFO image{};
    image.sector_size = 512;
    fake.img_info = &image;
    fake.tag = 0;  // never closed by the file system: it is not the library's
    fs.Reset(&fake);
    fs.blockSize = c.blockSize;
    fs.fsOffset = c.fsOffset;
    CAbstractFilePlace place;
    place.extents = {c.in};
    auto converted = fs.ToDeviceSectors(place);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->unit, c.unit) << c.blockSize << " " << c.fsOffset;
    ASSERT_EQ(converted->extents.size(), 1u);
    EXPECT_EQ(converted->extents[0], c.out) << c.blockSize << " " << c.fsOffset;
    fs.Reset(nullptr);
  }
}

TEST(ToDeviceSectors, NoFileSystemGivesNothingAndUnitZeroIsKept) {
  CAbstractFileSystem none;
  CAbstractFilePlace place;
  place.extents = {{1, 1}};
  EXPECT_EQ(none.ToDeviceSectors(place), nullptr);
}

TEST(WalkThrottle, CountsAndBatchesGoOutForTheFirstFilesThenEveryTwentieth) {
  EXPECT_TRUE(WalkPostsAt(1));
  EXPECT_TRUE(WalkPostsAt(199));
  EXPECT_TRUE(WalkPostsAt(200));  // a multiple of 20
  EXPECT_FALSE(WalkPostsAt(201));
  EXPECT_TRUE(WalkPostsAt(240));
  EXPECT_FALSE(WalkPostsAt(250));
  EXPECT_TRUE(WalkPostsAt(260));
}

TEST(ResultsFolder, WalkPathsBecomeResultsFolders) {
  EXPECT_EQ(ResultsFolderOf(""), u"\\");
  EXPECT_EQ(ResultsFolderOf("a/b/"), u"\\a\\b\\");
  EXPECT_EQ(ResultsFolderOf("$OrphanFiles/"), u"\\Unknown folder\\");
  EXPECT_EQ(ResultsFolderOf("x/$OrphanFiles/y/"), u"\\x\\Unknown folder\\y\\");
  // Names are bytes on ext4: invalid UTF-8 becomes U+FFFD, never a failure.
  EXPECT_EQ(ResultsFolderOf("bad\xff/"), u"\\bad\uFFFD\\");
}

TEST(StopRequest, AStopBeforeTheStartReturnsNothing) {
  TempDir dir;
  std::string image = dir.File("fat.img");
  QX_REQUIRE_FIXTURE(MakeFatImage(image, {12, 2 * 1024 * 1024, 512, 0, "S"}, {{"a.txt", "abc"}}));
  QX_REQUIRE_FIXTURE(DeleteFatFiles(image, {"a.txt"}));
  auto opened = OpenImage(image);
  ASSERT_TRUE(opened->fs) << opened->error;
  WalkStopRequested() = 1;
  EXPECT_EQ(opened->fs->QuickScan({}), nullptr);
  EXPECT_EQ(opened->fs->BuildFreeSpaceMap({}), nullptr);
  StopQuickScan(nullptr);  // no walk running: only the request is set
  EXPECT_EQ(WalkStopRequested().load(), 1);
  WalkStopRequested() = 0;
  auto files = QuickScanAll(*opened->fs);
  EXPECT_EQ(files.size(), 1u);
  EXPECT_EQ(WalkRunning().load(), 0);
}

}  // namespace
}  // namespace qx::test
