// The free space of the mounted partitions is read off the GUI thread by one
// worker the window owns: one question at a time (a refresh meanwhile is
// asked once the answer came), and the worker joined when the window goes,
// waited for a bounded time only when the mount hangs. The volumes are a
// stand-in whose answers the test holds back, as a dead network mount does.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/main/main_frame.h"
#include "storage/disks/disk.h"
#include "storage/disks/part.h"
#include "tests/app/drive_fixtures.h"
#include "tests/app/main_frame_fakes.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

// Mounted volumes whose statvfs answers only while the test lets it.
class HeldVolumes {
 public:
  std::optional<uint64_t> FreeBytes(const std::string&) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++asked_;
    most_ = std::max(most_, ++inFlight_);
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --inFlight_;
    ++returned_;
    changed_.notify_all();
    return kFree;
  }
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  void Let() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int Asked() const { return Read(asked_); }
  int Returned() const { return Read(returned_); }
  int MostAtOnce() const { return Read(most_); }
  // Waits (handling events) until `count` questions were asked.
  bool WaitAsked(int count) {
    return QTest::qWaitFor([&] { return Asked() >= count; }, 10000);
  }

  static constexpr uint64_t kFree = 7 << 20;

 private:
  int Read(const int& value) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value;
  }
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int asked_ = 0, returned_ = 0, inFlight_ = 0, most_ = 0;
};

class FreeSpace : public testing::Test {
 protected:
  void SetUp() override { QX_REQUIRE_FIXTURE(FilterDiskImage(kFilter451, image)); }
  void TearDown() override {
    window.reset();
    volumes.Let();
    // A reader left on a hung mount ends before the volumes it asks go.
    QTest::qWaitFor([&] { return volumes.Returned() == volumes.Asked(); }, 10000);
  }
  // A window with the disk image listed and its FAT32 partition mounted.
  void Open() {
    MainFrameSeams seams;
    seams.tray = &tray;
    seams.preview = &preview;
    seams.volumeFreeBytes = [this](const std::string& mount) { return volumes.FreeBytes(mount); };
    window = std::make_unique<CMainFrame>(seams);
    window->CreateViews();
    window->CreateButtons();
    window->SetUiMode(kModeNoDrive);
    ASSERT_TRUE(window->Drives().AddDiskImage(image));
    mounted = nullptr;
    for (const auto& disk : window->Drives().allDisks)
      for (CPart* part : disk->Partitions())
        if (!mounted && !part->HasNoFileSystem()) mounted = part;
    ASSERT_NE(mounted, nullptr);
    mounted->mountPath = "/media/qx-data";
    QObject::connect(window.get(), &CMainFrame::freeSpaceRead, [this] { ++answers; });
  }

  std::string image;
  HeldVolumes volumes;
  FakeTray tray;
  FakePreview preview;
  std::unique_ptr<CMainFrame> window;
  CPart* mounted = nullptr;
  int answers = 0;
};

TEST_F(FreeSpace, OneQuestionAtATimeAndARefreshMeanwhileIsAskedOnceAnswered) {
  Open();
  volumes.Hold();
  window->ReadFreeSpace();
  ASSERT_TRUE(volumes.WaitAsked(1));
  // Refreshes while the mount does not answer: none starts a second reader.
  for (int i = 0; i < 3; ++i) window->ReadFreeSpace();
  QTest::qWait(200);
  EXPECT_EQ(volumes.Asked(), 1);
  volumes.Let();
  // The answer, then the question asked meanwhile, once.
  ASSERT_TRUE(QTest::qWaitFor([&] { return answers >= 2; }, 10000)) << answers << " answers";
  QTest::qWait(200);
  EXPECT_EQ(answers, 2);
  EXPECT_EQ(volumes.Asked(), 2);
  EXPECT_EQ(volumes.MostAtOnce(), 1);
  EXPECT_EQ(mounted->freeBytes, HeldVolumes::kFree);
}

TEST_F(FreeSpace, TheWindowJoinsItsReaderAndWaitsForAHungMountOnlyBriefly) {
  // A mount that answers soon after the window went: the window's end
  // waited for the reader, which is over once the window is.
  Open();
  volumes.Hold();
  window->ReadFreeSpace();
  ASSERT_TRUE(volumes.WaitAsked(1));
  std::thread letGo([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    volumes.Let();
  });
  window.reset();
  EXPECT_EQ(volumes.Returned(), 1) << "the window went while its reader still ran";
  letGo.join();

  // A mount that never answers: the window goes after a bounded wait; the
  // reader, let go later, delivers to nothing.
  Open();
  volumes.Hold();
  window->ReadFreeSpace();
  ASSERT_TRUE(volumes.WaitAsked(2));
  QElapsedTimer clock;
  clock.start();
  window.reset();
  EXPECT_LT(clock.elapsed(), 10000) << "the window's end waited for a hung mount";
  EXPECT_EQ(volumes.Returned(), 1);
  volumes.Let();
  ASSERT_TRUE(QTest::qWaitFor([&] { return volumes.Returned() == 2; }, 10000));
  QTest::qWait(200);
  EXPECT_EQ(answers, 0);
}

}  // namespace
}  // namespace qx::test
