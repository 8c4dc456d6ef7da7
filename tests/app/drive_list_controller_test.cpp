// The drive list's controller on a live window: device changes seen by the
// monitor (the kernel's partition list, polled) while a refresh runs are
// read by one refresh after it, never by a second one at once; a path
// handed over while the start page says "Loading..." waits for the first
// reading, which runs once however often that page is painted.
#include <gtest/gtest.h>

#include <QObject>
#include <QTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "app/main/drive_list_controller.h"
#include "app/main/main_frame.h"
#include "app/main/service_status.h"
#include "drive_fixtures.h"
#include "platform/block_devices.h"
#include "storage/disks/disk.h"
#include "tests/app/drive_list_wait.h"
#include "tests/support/support.h"

namespace qx {
namespace {

using namespace std::chrono_literals;

// The machine's disks as a refresh lists them (none), each listing held at
// a gate until it opens; counts the refreshes' listings (those off the GUI
// thread; the volumes are read on it) and the most at once. A gate left
// shut opens by itself after 20 s, so that a test that fails still ends.
class GatedEnumerator final : public platform::BlockDeviceEnumerator {
 public:
  std::optional<std::vector<platform::BlockDiskInfo>> EnumerateDisks() const override {
    if (std::this_thread::get_id() != guiThread_) {
      gate.Pass();
      ++listings;
    }
    return std::vector<platform::BlockDiskInfo>{};
  }

  mutable test::HoldingGate gate{20s};
  mutable std::atomic<int> listings{0};

 private:
  const std::thread::id guiThread_ = std::this_thread::get_id();
};

// The monitor's poll reads the list every 2 s: this is more than one poll.
constexpr int kPollsWaitMs = 2600;

TEST(DriveListController, DeviceChangesWhileARefreshRunsAreReadByOneRefreshAfterIt) {
  test::TempDir dir;
  GatedEnumerator enumerator;
  MainFrameSeams seams;
  seams.disks = &enumerator;
  seams.mountInfoPath = "/dev/null";
  seams.partitionsPath = dir.File("partitions");
  seams.deviceUdev = false;
  std::ofstream(seams.partitionsPath) << "major minor  #blocks  name\n";
  CMainFrame window(seams);
  window.CreateViews();
  DriveListController& drives = window.DriveListControl();
  int refreshes = 0;
  QObject::connect(&drives, &DriveListController::refreshed, [&] { ++refreshes; });

  drives.RefreshDriveList();
  ASSERT_TRUE(test::PumpUntil([&] { return enumerator.gate.inFlight.load() == 1; }));
  // Two changes, each seen by a poll of its own, while the first listing waits.
  std::ofstream(seams.partitionsPath, std::ios::app) << "   7        0  2048 loop0\n";
  QTest::qWait(kPollsWaitMs);
  std::ofstream(seams.partitionsPath, std::ios::app) << "   7        1  1024 loop0p1\n";
  QTest::qWait(kPollsWaitMs);
  EXPECT_EQ(enumerator.gate.mostInFlight.load(), 1) << "a second refresh started while the first ran";
  EXPECT_TRUE(drives.DiskListBusy());

  enumerator.gate.Open();
  ASSERT_TRUE(test::PumpUntil([&] { return !drives.DiskListBusy(); }));
  // Nothing changes any more: no refresh follows.
  QTest::qWait(kPollsWaitMs);
  EXPECT_EQ(enumerator.listings.load(), 2) << "the first refresh and one for both changes";
  EXPECT_EQ(refreshes, 2);
  EXPECT_EQ(enumerator.gate.mostInFlight.load(), 1) << "two refreshes ran at once";
}

bool Listed(CMainFrame& window, const std::string& path) {
  for (const auto& disk : window.Drives().allDisks)
    if (disk->devicePath == path) return true;
  return false;
}

TEST(DriveListController, AHandedOverImageWaitsForTheFirstReadingWhichRunsOnce) {
  std::string sample;
  QX_REQUIRE_FIXTURE(test::ScanSampleImage(sample));
  test::TempDir dir;
  const std::string image = dir.File("handed.img");
  std::filesystem::copy_file(sample, image);
  GatedEnumerator enumerator;
  enumerator.gate.Open();
  MainFrameSeams seams;
  seams.disks = &enumerator;
  seams.mountInfoPath = "/dev/null";
  seams.deviceUdev = false;
  seams.partitionsPath = "/dev/null";
  CMainFrame window(seams);
  window.CreateViews();
  DriveListController& drives = window.DriveListControl();
  drives.BeginLoading();

  drives.OnExplorerLoad(QString::fromStdString(image));
  QTest::qWait(300);
  EXPECT_FALSE(Listed(window, std::filesystem::weakly_canonical(image).string()))
      << "opened before the disks were first listed";
  EXPECT_EQ(enumerator.listings.load(), 0);

  // "Loading..." painted three times: one reading.
  for (int i = 0; i < 3; ++i) drives.FirstRefresh();
  ASSERT_TRUE(test::PumpUntil([&] {
    return !drives.Loading() && !drives.DiskListBusy() &&
           Listed(window, std::filesystem::weakly_canonical(image).string());
  }));
  EXPECT_EQ(enumerator.listings.load(), 1);
}

// A process out of threads: no thread can be started for the window's
// workers. Each job fails with a message in the log and the window goes on:
// the start page leaves "Loading...", a handed-over image is not attached,
// the questions to the service are answered as a service that cannot be
// asked.
ThreadStarter NoThreads() {
  return [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
}

TEST(DriveListController, WithoutThreadsEachJobFailsWithAMessageAndTheWindowGoesOn) {
  std::string sample;
  QX_REQUIRE_FIXTURE(test::ScanSampleImage(sample));
  test::TempDir dir;
  const std::string image = dir.File("handed.img");
  std::filesystem::copy_file(sample, image);
  GatedEnumerator enumerator;
  enumerator.gate.Open();
  MainFrameSeams seams;
  seams.disks = &enumerator;
  seams.mountInfoPath = "/dev/null";
  seams.deviceUdev = false;
  seams.partitionsPath = "/dev/null";
  seams.startThread = NoThreads();
  testing::internal::CaptureStderr();
  CMainFrame window(seams);
  window.CreateViews();
  DriveListController& drives = window.DriveListControl();
  drives.BeginLoading();
  drives.OnExplorerLoad(QString::fromStdString(image));
  drives.FirstRefresh();
  ASSERT_TRUE(test::PumpUntil([&] { return !drives.Loading(); }));
  drives.AttachDiskImageFile(QString::fromStdString(image));
  QTest::qWait(50);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(drives.DiskListBusy());
  EXPECT_EQ(window.State().Mode(), kModeNoDrive);
  EXPECT_FALSE(Listed(window, std::filesystem::weakly_canonical(image).string()));
  EXPECT_NE(log.find("The disk list was not read: no thread for it"), std::string::npos) << log;
  EXPECT_NE(log.find("could not be attached"), std::string::npos) << log;
  EXPECT_EQ(enumerator.listings.load(), 0);
}

TEST(ServiceStatus, WithoutAThreadEachQuestionIsAnsweredAsAServiceThatCannotBeAsked) {
  std::shared_ptr<ServiceClient> service(&NoService(), [](ServiceClient*) {});
  ServiceStatus status(service, NoThreads());
  std::optional<bool> running, hasData;
  std::optional<ServiceStatus::ProtectionStates> states;
  status.AskRunning([&](bool answer) { running = answer; });
  status.AskProtection({"/dev/sda1"}, [&](const ServiceStatus::ProtectionStates& answer) { states = answer; });
  auto early = std::make_shared<std::promise<bool>>();
  std::future<bool> earlyAnswer = early->get_future();
  status.AskProtectedData("/dev/sda1", "/mnt", early, [&](bool answer) { hasData = answer; });
  ASSERT_TRUE(test::PumpUntil([&] { return running && states && hasData; }));
  EXPECT_FALSE(*running);
  ASSERT_EQ(states->size(), 1u);
  EXPECT_FALSE(states->at("/dev/sda1").has_value());
  EXPECT_FALSE(*hasData);
  ASSERT_EQ(earlyAnswer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_FALSE(earlyAnswer.get());
  // Asked again, answered again: the first failure left nothing waiting.
  running.reset();
  status.AskRunning([&](bool answer) { running = answer; });
  ASSERT_TRUE(test::PumpUntil([&] { return running.has_value(); }));
}

}  // namespace
}  // namespace qx
