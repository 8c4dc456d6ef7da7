// The free-space map beyond its extents (which ext4_scan_test compares with
// blkls): one extent over a raw file system, the progress the user interface
// is sent and posted, and a stop that arrives while the map starts.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "platform/text/text_codec.h"
#include "session/main_frame_state.h"
#include "session/walk_state.h"
#include "storage/fsscan/ui_callbacks.h"
#include "storage/image/device_image.h"
#include "storage/image/raw_file_system.h"
#include "tests/storage/fsscan/scan_helpers.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

TEST(FreeSpaceMap, ARawFileSystemIsOneExtentOverAllItsBlocks) {
  TempDir dir;
  std::string disk = dir.File("blank.img");
  WriteFile(disk, std::string(2 * kMiB, '\0'));
  int fd = open(disk.c_str(), O_RDONLY | O_CLOEXEC);
  TSK_IMG_INFO* image = OpenDeviceImage(fd, 512);
  ASSERT_NE(image, nullptr);
  {
    // 1000 sectors from byte 4096.
    CAbstractFileSystem fs(OpenRawFileSystemOverSectors(image, 4096, 1000));
    ASSERT_NE(fs.FsInfo(), nullptr) << tsk_error_get();
    auto map = fs.BuildFreeSpaceMap({});
    ASSERT_TRUE(map);
    EXPECT_EQ(map->unit, FileSystemBlocks);
    ASSERT_EQ(map->extents.size(), 1u);
    EXPECT_EQ(map->extents[0], (FileExtent{0, 1000}));
  }
  tsk_img_close(image);
}

// A main window that can ask for a stop when the map's first message arrives.
class RecordingFrame : public MainFrameState {
 public:
  RecordingFrame() { SetView(&view_); }
  ~RecordingFrame() override { SetView(nullptr); }
  int refreshes = 0;
  bool stopOnFirstRefresh = false;

 private:
  class CountingView final : public HeadlessView {
   public:
    explicit CountingView(RecordingFrame& frame) : HeadlessView(frame), frame_(frame) {}
    void Refresh() override {
      ++frame_.refreshes;
      if (frame_.stopOnFirstRefresh) WalkStopRequested() = 1;
    }

   private:
    RecordingFrame& frame_;
  };
  CountingView view_{*this};
};

FixtureStatus LargeEmptyExt4(std::string& image) {
  std::string folder;
  // 131072 blocks of 1 KiB, nearly all free.
  FixtureStatus status = CachedFixture(
      "free-map-ext4",
      [](const std::string& into) {
        return MakeExt4Image(into + "/big.img", {128 * kMiB, 1024, "free"}, {});
      },
      folder);
  image = folder + "/big.img";
  return status;
}

TEST(FreeSpaceMap, TheWindowIsToldTheBlockCountAndEveryFiftyThousandBlocks) {
  std::string image;
  QX_REQUIRE_FIXTURE(LargeEmptyExt4(image));
  auto opened = OpenImage(image);
  ASSERT_TRUE(opened->fs) << opened->error;
  CAbstractFileSystem& fs = *opened->fs;
  RecordingFrame frame;
  QueuedUiBridge bridge(frame);
  frame.SetBridge(&bridge);
  frame.SelectPartition(reinterpret_cast<CPart*>(0x1), u"Free", 0, nullptr);
  frame.SetUiMode(kModeResults);  // the map runs in the results view
  frame.refreshes = 0;
  frame.statusText = u"left over";
  // The map reports to the bridge it is handed; the process's main window
  // is another one, told nothing.
  MainFrameState other;
  QueuedUiBridge otherBridge(other);
  other.SetBridge(&otherBridge);
  SetTheMainFrame(&other);
  WalkStopRequested() = 0;

  auto map = fs.BuildFreeSpaceMap({&bridge, 0});
  ASSERT_TRUE(map);
  // The start is sent (it has run when the map returns), the progress posted.
  const uint64_t blocks = fs.FsInfo()->last_block - fs.FsInfo()->first_block + 1;
  EXPECT_EQ(frame.progressTotal.load(), blocks);
  EXPECT_EQ(frame.progressPos.load(), 0u);
  EXPECT_EQ(frame.refreshes, 1);
  EXPECT_GE(bridge.Pump(), 2u);
  EXPECT_EQ(frame.progressPos.load(), 100000u);
  char expected[64];
  snprintf(expected, sizeof expected, "Building freespace map %.2f%% done.",
           100000.0 * 100.0 / static_cast<double>(blocks));
  EXPECT_EQ(frame.statusText, AsciiToUtf16(expected));
  uint64_t free = 0;
  for (const FileExtent& extent : map->extents) free += extent.length;
  EXPECT_GT(free, blocks / 2);
  EXPECT_EQ(otherBridge.Pending(), 0u);
  EXPECT_EQ(other.progressTotal.load(), 0u);

  SetTheMainFrame(nullptr);
  other.SetBridge(nullptr);
  frame.SelectPartition(nullptr, {}, 0, nullptr);
}

TEST(FreeSpaceMap, AStopWhileTheMapStartsGivesNothing) {
  std::string image;
  QX_REQUIRE_FIXTURE(LargeEmptyExt4(image));
  auto opened = OpenImage(image);
  ASSERT_TRUE(opened->fs) << opened->error;
  RecordingFrame frame;
  QueuedUiBridge bridge(frame);
  frame.SetBridge(&bridge);
  frame.SelectPartition(reinterpret_cast<CPart*>(0x1), u"Free", 0, nullptr);
  frame.SetUiMode(kModeResults);
  frame.refreshes = 0;
  frame.stopOnFirstRefresh = true;
  WalkStopRequested() = 0;
  EXPECT_EQ(opened->fs->BuildFreeSpaceMap({&bridge, 0}), nullptr);
  EXPECT_EQ(frame.refreshes, 1);
  WalkStopRequested() = 0;
  frame.SelectPartition(nullptr, {}, 0, nullptr);
}

}  // namespace
}  // namespace qx::test
