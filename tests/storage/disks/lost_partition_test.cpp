// Adding lost partitions: the checks that keep out duplicates, optical
// discs, small and empty file systems, and adds from worker threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "session/main_frame_state.h"
#include "storage/disks/drive_route.h"
#include "tests/storage/disks/disk_fixtures.h"
#include "tests/storage/disks/recording_events.h"

namespace qx {
namespace {

using test::LostLayout;

class LostPartitionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string path;
    QX_REQUIRE_FIXTURE(test::LostPartitionsDiskImage(path));
    route_ = std::make_unique<CDriveRoute>(DriveRouteEnvironment{.events = &events_, .bridge = &bridge_});
    ASSERT_TRUE(route_->AddDiskImage(path));
    disk_ = route_->allDisks[0].get();
    before_ = disk_->Partitions().size();
  }

  test::RecordingEvents events_;
  MainFrameState frame_;
  QueuedUiBridge bridge_{frame_};
  std::unique_ptr<CDriveRoute> route_;
  CDisk* disk_ = nullptr;
  size_t before_ = 0;
};

TEST_F(LostPartitionTest, RefusedCasesLeaveTheDiskAsItWas) {
  const struct {
    const char* why;
    uint64_t offset;
  } refused[] = {
      {"a partition of the table is there", LostLayout::kFatOffset},
      {"a 134217216-byte file system is too small", LostLayout::kTooSmallOffset},
      {"an empty root folder", LostLayout::kEmptyOffset},
      {"an optical-disc file system", LostLayout::kIsoOffset},
      {"nothing at all there", 300 * test::kMiB + 4096},
      {"past the end of the disk", LostLayout::kDiskSize + 4096},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(disk_->AddLostPartition(c.offset), nullptr) << c.why;
    EXPECT_EQ(disk_->Partitions().size(), before_) << c.why;
  }
  EXPECT_EQ(events_.refreshes, 0);
}

TEST_F(LostPartitionTest, FileSystemOf128MiBWithAFileIsAdded) {
  const int noticesBefore = events_.filterNotices;
  CPart* part = disk_->AddLostPartition(LostLayout::kAtLimitOffset);
  ASSERT_NE(part, nullptr);
  EXPECT_TRUE(part->IsLostPartition());
  EXPECT_EQ(part->fsOffset, LostLayout::kAtLimitOffset);
  EXPECT_EQ(part->size, 134217728u);
  EXPECT_EQ(part->label, u"Lost partition");
  EXPECT_EQ(disk_->GetLastPartition(), part);
  EXPECT_EQ(part->GetSessionFileName(), disk_->GetKey() + "_419430400_134217728.qxwscan");
  // Added on the user-interface thread: the window is told at once.
  EXPECT_EQ(events_.refreshes, 1);
  EXPECT_EQ(events_.filterNotices, noticesBefore + 1);
  // The same offset again is a duplicate now.
  EXPECT_EQ(disk_->AddLostPartition(LostLayout::kAtLimitOffset), nullptr);
  // A lost partition does not count in the disk's free space.
  EXPECT_EQ(disk_->GetFreeSpace(), LostLayout::kDiskSize);
}

TEST_F(LostPartitionTest, OffsetOfARawPartitionCanBecomeALostPartition) {
  // The unallocated space behind the first partition is a raw partition of
  // the table; a file system found inside it is still added.
  bool rawCoversIt = false;
  for (CPart* part : disk_->Partitions())
    if (part->HasNoFileSystem() && part->fsOffset <= LostLayout::kAtLimitOffset &&
        LostLayout::kAtLimitOffset < part->fsOffset + part->size)
      rawCoversIt = true;
  ASSERT_TRUE(rawCoversIt);
  EXPECT_NE(disk_->AddLostPartition(LostLayout::kAtLimitOffset), nullptr);
}

// A worker adds partitions (two workers race for the same offset) while the
// user-interface thread keeps listing them; the notices reach the window
// only through the bridge.
TEST_F(LostPartitionTest, ConcurrentAddsAndReadsDoNotRace) {
  std::atomic<bool> done{false};
  std::atomic<int> added{0};
  auto worker = [&] {
    for (uint64_t offset :
         {LostLayout::kAtLimitOffset, LostLayout::kEmptyOffset, LostLayout::kTooSmallOffset})
      if (disk_->AddLostPartition(offset)) ++added;
  };
  std::thread first(worker);
  std::thread second(worker);
  std::thread watcher([&] {
    first.join();
    second.join();
    done = true;
  });
  size_t reads = 0;
  do {
    for (CPart* part : disk_->VisiblePartitions()) reads += part->GetDisplayName().empty() ? 0 : 1;
    for (CPart* part : disk_->Partitions()) reads += part->fsOffset != UINT64_MAX ? 1 : 0;
    bridge_.Pump();
  } while (!done);
  watcher.join();
  bridge_.Pump();
  EXPECT_GT(reads, 0u);
  EXPECT_EQ(added.load(), 1) << "one of the two workers wins the offset";
  EXPECT_EQ(disk_->Partitions().size(), before_ + 1);
  EXPECT_EQ(events_.refreshes, 1);
}

TEST(LostPartitionVisibilityTest, FirstVisibleLostPartitionMakesItsDiskVisible) {
  // Every area of this disk is raw and under 256 MiB, so the disk starts out
  // hidden; an ext4 volume of 300 MiB that no table entry points to lies
  // across the two partitions.
  test::TempDir dir;
  const std::string disk = dir.File("disk.img");
  QX_REQUIRE_FIXTURE(test::MakePartitionedImage(disk, 420 * test::kMiB, test::PartitionTable::kMbr,
                                                {{2048, 204800, "83", ""}, {206848, 512000, "83", ""}}));
  test::Ext4Options ext;
  ext.sizeBytes = 300 * test::kMiB;
  QX_REQUIRE_FIXTURE(test::MakeExt4Image(dir.File("ext.img"), ext, {}));
  QX_REQUIRE_FIXTURE(test::CopyInSparse(disk, dir.File("ext.img"), 110 * test::kMiB));
  test::RecordingEvents events;
  MainFrameState frame;
  QueuedUiBridge bridge(frame);
  CDriveRoute route({.events = &events, .bridge = &bridge});
  ASSERT_TRUE(route.AddDiskImage(disk));
  CDisk* image = route.allDisks[0].get();
  ASSERT_TRUE(route.visibleDisks.empty());
  std::thread worker([&] { EXPECT_NE(image->AddLostPartition(110 * test::kMiB), nullptr); });
  worker.join();
  EXPECT_TRUE(route.visibleDisks.empty()) << "a worker never touches the list";
  EXPECT_EQ(bridge.Pump(), 1u);
  ASSERT_EQ(route.visibleDisks.size(), 1u);
  EXPECT_EQ(route.visibleDisks[0], image);
  EXPECT_EQ(events.refreshes, 1);
}

}  // namespace
}  // namespace qx
