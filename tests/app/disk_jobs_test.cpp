// The window's slow work on the disk list (a refresh that opens new disks,
// the opening of a handed-over image) runs off the GUI thread, one job at a
// time: a gate in the protection service, which every opening asks first,
// holds a job while the other is asked for. The GUI thread never opens a
// device, and no two threads ever open one at once; both disks are listed
// in the end.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/main/main_frame.h"
#include "drive_fixtures.h"
#include "platform/block_devices.h"
#include "storage/disks/disk.h"
#include "storage/disks/drive_route.h"
#include "storage/disks/service_client.h"
#include "tests/app/drive_list_wait.h"
#include "tests/support/support.h"

namespace qx {
namespace {

using namespace std::chrono_literals;

// A protection service that opens nothing (the list then opens the device
// itself) and holds every open request at its gate until the gate opens;
// it counts the requests made on the GUI thread and the most in flight at
// once. A gate left shut opens by itself after 10 s, so that a window that
// asks on the GUI thread still ends.
class GatedService final : public ServiceClient {
 public:
  int openHandleViaService(const std::string&) override {
    if (std::this_thread::get_id() == guiThread_) ++onGuiThread;
    gate.Pass();
    ++asked;
    return -1;
  }
  bool isConnected() override { return false; }
  std::optional<VolumeProtectionConf> getConfForVolume(const std::string&) override { return std::nullopt; }
  VaultInfo retrieveVaultInfo(const std::string&, const std::string&) override { return {}; }
  VaultRecordList enumVaultRecords(const std::string&) override { return VaultRecordList::Failed("gated"); }

  test::HoldingGate gate{10s};
  std::atomic<int> onGuiThread{0};
  std::atomic<int> asked{0};

 private:
  const std::thread::id guiThread_ = std::this_thread::get_id();
};

// One plugged stick: a regular file under a device's name.
class OneStick final : public platform::BlockDeviceEnumerator {
 public:
  explicit OneStick(platform::BlockDiskInfo disk) : disk_(std::move(disk)) {}
  std::optional<std::vector<platform::BlockDiskInfo>> EnumerateDisks() const override {
    return std::vector<platform::BlockDiskInfo>{disk_};
  }

 private:
  platform::BlockDiskInfo disk_;
};

// `fixture` under `name` in `dir`: a hard link, else a copy.
std::string Linked(const std::string& fixture, const test::TempDir& dir, const std::string& name) {
  const std::string path = dir.File(name);
  std::error_code error;
  std::filesystem::create_hard_link(fixture, path, error);
  if (error) std::filesystem::copy_file(fixture, path, error);
  return error ? std::string() : path;
}

bool Listed(CMainFrame& window, const std::string& path) {
  for (const auto& disk : window.Drives().allDisks)
    if (disk->devicePath == path) return true;
  return false;
}

TEST(MainFrameDiskJobs, ARefreshAndAnAttachNeverOpenDevicesAtOnceNorOnTheGuiThread) {
  std::string sample;
  QX_REQUIRE_FIXTURE(test::ScanSampleImage(sample));
  for (const bool attachFirst : {false, true}) {
    SCOPED_TRACE(attachFirst ? "an attach runs, a refresh is asked for" : "a refresh runs, an attach is asked for");
    test::TempDir dir;
    const std::string stickPath = Linked(sample, dir, "stick");
    const std::string imagePath = Linked(sample, dir, "handed.img");
    ASSERT_FALSE(stickPath.empty());
    ASSERT_FALSE(imagePath.empty());
    platform::BlockDiskInfo stick;
    stick.devNode = stickPath;
    stick.sizeBytes = std::filesystem::file_size(stickPath);
    stick.friendlyName = "Gated stick";
    stick.stableId = "GATED1";
    OneStick enumerator(stick);
    auto owned = std::make_unique<GatedService>();
    GatedService& service = *owned;
    MainFrameSeams seams;
    seams.disks = &enumerator;
    seams.mountInfoPath = "/dev/null";
    CMainFrame window(seams, std::move(owned));
    window.CreateViews();
    int refreshes = 0;
    QObject::connect(&window, &CMainFrame::driveListRefreshed, [&] { ++refreshes; });

    // The first job reaches the gate and waits there.
    if (attachFirst)
      window.OnExplorerLoad(QString::fromStdString(imagePath));
    else
      window.RefreshDriveList();
    ASSERT_TRUE(test::PumpUntil([&] { return service.gate.inFlight.load() == 1 || service.asked.load() > 0; }));
    // The other is asked for while the first waits: the window goes on.
    if (attachFirst)
      window.RefreshDriveList();
    else
      window.OnExplorerLoad(QString::fromStdString(imagePath));
    EXPECT_EQ(service.onGuiThread.load(), 0) << "a device was opened on the GUI thread";
    EXPECT_TRUE(window.DiskListBusy());

    service.gate.Open();
    ASSERT_TRUE(test::PumpUntil([&] { return !window.DiskListBusy(); }));
    EXPECT_TRUE(Listed(window, stickPath)) << "the refresh's disk";
    EXPECT_TRUE(Listed(window, std::filesystem::weakly_canonical(imagePath).string())) << "the handed-over image";
    EXPECT_GE(refreshes, 1);
    EXPECT_EQ(service.gate.mostInFlight.load(), 1) << "two threads opened devices at once";
    EXPECT_EQ(service.onGuiThread.load(), 0) << "a device was opened on the GUI thread";
  }
}

}  // namespace
}  // namespace qx
