// The physical-disk side of the list over a fake sysfs tree whose /dev
// nodes are image files: new, renamed, swapped, vanished and unreadable
// disks, and mounted volumes.
#include <fcntl.h>

#include <gtest/gtest.h>

#include <thread>

#include <filesystem>
#include <map>

#include "storage/disks/drive_route.h"
#include "tests/platform/fake_sysfs.h"
#include "tests/storage/disks/disk_fixtures.h"
#include "tests/storage/disks/recording_events.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using test::MbrLayout;

constexpr const char* kStickHardware = "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0";

class DriveRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QX_REQUIRE_FIXTURE(test::MbrDiskImage(image_));
    mountInfo_ = dev_.File("mountinfo");
    test::WriteFile(mountInfo_, "");
  }

  // A USB stick named `name` whose serial is `serial`, backed by the MBR image.
  void PlugStick(const std::string& name, const std::string& serial, int minor) {
    const fs::path dir = sysfs_.AddDisk(name, MbrLayout::kDiskSize / 512, kStickHardware, 8, minor);
    test::FakeSysfs::Write(dir / "removable", "1\n");
    test::FakeSysfs::Write(dir / "device/vpd_pg80",
                           std::string("\0\x80\0", 3) + char(serial.size()) + serial);
    sysfs_.AddPartition(dir, name + "1", 1, MbrLayout::kFatOffset / 512, MbrLayout::kFatSize / 512);
    test::FakeSysfs::Write(dir / (name + "1") / "dev", "8:" + std::to_string(minor + 1) + "\n");
    fs::create_symlink(image_, dev_.File(name));
  }
  void Unplug(const std::string& name) {
    sysfs_.Remove(name);
    fs::remove(dev_.File(name));
  }
  std::unique_ptr<CDriveRoute> MakeRoute() {
    return std::make_unique<CDriveRoute>(
        DriveRouteEnvironment{.enumerator = &enumerator_, .mountInfoPath = mountInfo_, .events = &events_});
  }

  std::string image_;
  test::FakeSysfs sysfs_;
  test::TempDir dev_{"qx-fake-dev"};
  std::string mountInfo_;
  platform::SysfsBlockDeviceEnumerator enumerator_{sysfs_.root(), dev_.Path(), nullptr};
  test::RecordingEvents events_;
};

TEST_F(DriveRouteTest, NewDiskIsOpenedWithItsPartitions) {
  PlugStick("sdb", "STICK1", 16);
  auto route = MakeRoute();
  ASSERT_TRUE(route->RefreshDisks());
  ASSERT_EQ(route->allDisks.size(), 1u);
  const CDisk& disk = *route->allDisks[0];
  EXPECT_EQ(disk.devicePath, dev_.File("sdb"));
  EXPECT_EQ(disk.diskId, "STICK1");
  EXPECT_EQ(disk.GetKey(), "STICK1-1073741824");
  EXPECT_FALSE(disk.isImage);
  EXPECT_TRUE(disk.removable);
  EXPECT_NE(disk.deviceNumber, -1);
  EXPECT_EQ(disk.Partitions().size(), 6u);
  EXPECT_EQ(route->visibleDisks.size(), 1u);
  EXPECT_TRUE(route->LastRefreshProblems().empty());

  // A second refresh neither reopens nor duplicates it.
  const CDisk* first = route->allDisks[0].get();
  ASSERT_TRUE(route->RefreshDisks());
  ASSERT_EQ(route->allDisks.size(), 1u);
  EXPECT_EQ(route->allDisks[0].get(), first);
  EXPECT_TRUE(events_.removedDisks.empty());
}

// The refresh in two steps, as the window's first reading runs it: the plan
// is made on a worker thread and changes nothing; applied, it lists the disk
// as RefreshDisks does, an image attached meanwhile stays, and a disk the
// list took meanwhile is not added twice.
TEST_F(DriveRouteTest, ARefreshPlannedOnAWorkerIsAppliedOnce) {
  PlugStick("sdb", "STICK1", 16);
  auto route = MakeRoute();
  CDriveRoute::RefreshPlan plan;
  std::thread worker([&, known = route->KnownDisks()] { plan = route->PrepareRefresh(known); });
  worker.join();
  EXPECT_TRUE(route->allDisks.empty()) << "making the plan changes nothing";
  ASSERT_EQ(plan.opened.size(), 1u);
  ASSERT_TRUE(route->AddDiskImage(image_));
  ASSERT_TRUE(route->ApplyRefresh(std::move(plan)));
  ASSERT_EQ(route->allDisks.size(), 2u);
  EXPECT_EQ(route->allDisks[1]->devicePath, dev_.File("sdb"));
  EXPECT_EQ(route->allDisks[1]->Partitions().size(), 6u);
  EXPECT_TRUE(route->allDisks[0]->isImage) << "the image stays";

  // Planned while the disk was not listed, applied after it was.
  auto second = MakeRoute();
  CDriveRoute::RefreshPlan late = second->PrepareRefresh(second->KnownDisks());
  ASSERT_TRUE(second->RefreshDisks());
  ASSERT_TRUE(second->ApplyRefresh(std::move(late)));
  EXPECT_EQ(second->allDisks.size(), 1u);
  EXPECT_EQ(second->visibleDisks.size(), 1u);
}

TEST_F(DriveRouteTest, RenamedDiskIsReopenedUnderTheSameKey) {
  PlugStick("sdb", "STICK1", 16);
  auto route = MakeRoute();
  ASSERT_TRUE(route->RefreshDisks());
  const std::string key = route->allDisks[0]->GetKey();
  const size_t partitions = route->allDisks[0]->Partitions().size();
  Unplug("sdb");
  PlugStick("sdc", "STICK1", 32);
  ASSERT_TRUE(route->RefreshDisks());
  ASSERT_EQ(route->allDisks.size(), 1u);
  EXPECT_EQ(route->allDisks[0]->devicePath, dev_.File("sdc"));
  EXPECT_EQ(route->allDisks[0]->GetKey(), key);
  // The window was told about every partition of the old disk and its whole disk.
  EXPECT_EQ(events_.scannedRemoved.size(), partitions + 1);
  EXPECT_EQ(events_.removedDisks.size(), 1u);
}

TEST_F(DriveRouteTest, AnotherStickUnderTheOldNameIsANewDisk) {
  PlugStick("sdb", "STICK1", 16);
  auto route = MakeRoute();
  ASSERT_TRUE(route->RefreshDisks());
  const CDisk* old = route->allDisks[0].get();
  Unplug("sdb");
  PlugStick("sdb", "STICK2", 16);
  ASSERT_TRUE(route->RefreshDisks());
  ASSERT_EQ(route->allDisks.size(), 1u);
  EXPECT_EQ(route->allDisks[0]->diskId, "STICK2");
  ASSERT_EQ(events_.removedDisks.size(), 1u);
  EXPECT_EQ(events_.removedDisks[0], old);
}

// A card reader keeps its serial when the card in it is swapped; the
// kernel's disk sequence number tells the cards apart.
TEST_F(DriveRouteTest, SwappedCardInTheSameReaderIsANewDisk) {
  PlugStick("sdb", "READER", 16);
  test::FakeSysfs::Write(fs::path(sysfs_.root()) / "block/sdb/diskseq", "7\n");
  auto route = MakeRoute();
  ASSERT_TRUE(route->RefreshDisks());
  const CDisk* old = route->allDisks[0].get();
  test::FakeSysfs::Write(fs::path(sysfs_.root()) / "block/sdb/diskseq", "8\n");
  ASSERT_TRUE(route->RefreshDisks());
  ASSERT_EQ(route->allDisks.size(), 1u);
  ASSERT_EQ(events_.removedDisks.size(), 1u);
  EXPECT_EQ(events_.removedDisks[0], old);
}

TEST_F(DriveRouteTest, VanishedDiskIsRemoved) {
  PlugStick("sdb", "STICK1", 16);
  auto route = MakeRoute();
  ASSERT_TRUE(route->RefreshDisks());
  Unplug("sdb");
  ASSERT_TRUE(route->RefreshDisks());
  EXPECT_TRUE(route->allDisks.empty());
  EXPECT_TRUE(route->visibleDisks.empty());
  EXPECT_EQ(events_.removedDisks.size(), 1u);
}

TEST_F(DriveRouteTest, UnreadableDiskIsReportedNotListed) {
  sysfs_.AddDisk("sdd", 2048, kStickHardware, 8, 48);  // no node under /dev
  auto route = MakeRoute();
  ASSERT_TRUE(route->RefreshDisks());
  EXPECT_TRUE(route->allDisks.empty());
  ASSERT_EQ(route->LastRefreshProblems().size(), 1u);
  EXPECT_EQ(route->LastRefreshProblems()[0].devicePath, dev_.File("sdd"));
  EXPECT_FALSE(route->LastRefreshProblems()[0].reason.empty());
}

TEST_F(DriveRouteTest, MountedVolumeGetsItsMountPointAndReadOnlyState) {
  PlugStick("sdb", "STICK1", 16);
  test::WriteFile(mountInfo_,
                  "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
                  "41 27 8:17 /DCIM /home/user/photos rw - vfat " +
                      dev_.File("sdb1") +
                      " rw\n"
                      "40 27 8:17 / /media/user/QX\\040FAT ro,relatime - vfat " +
                      dev_.File("sdb1") + " rw\n");
  auto route = MakeRoute();
  ASSERT_TRUE(route->RefreshDisks());
  ASSERT_TRUE(route->RefreshVolumes());
  CPart* fat = nullptr;
  for (CPart* part : route->allDisks[0]->Partitions())
    if (part->fsOffset == MbrLayout::kFatOffset) fat = part;
  ASSERT_NE(fat, nullptr);
  EXPECT_EQ(fat->mountPath, "/media/user/QX FAT");
  EXPECT_TRUE(fat->readOnly);
  EXPECT_EQ(fat->volumeGuidPath, dev_.File("sdb1"));
  EXPECT_EQ(fat->volumeInterfacePath, dev_.File("sdb1"));
  EXPECT_EQ(fat->GetDisplayName(), u"/media/user/QX FAT");
  EXPECT_FALSE(fat->CanBeProtected()) << "mounted read-only";

  // Unmounted since: the volume fields go back.
  test::WriteFile(mountInfo_, "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n");
  ASSERT_TRUE(route->RefreshVolumes());
  EXPECT_TRUE(fat->mountPath.empty());
  EXPECT_FALSE(fat->readOnly);
  EXPECT_EQ(fat->GetDisplayName(), u"Win95 FAT32 (0x0c) [no partition name]");
}

// When the device list or the mount table cannot be read, the refresh
// fails and changes nothing: a failed read is not an unplugged disk or an
// unmounted volume.
TEST_F(DriveRouteTest, UnreadableDeviceListOrMountTableChangesNothing) {
  PlugStick("sdb", "STICK1", 16);
  test::WriteFile(mountInfo_, "40 27 8:17 / /media/stick rw - vfat " + dev_.File("sdb1") + " rw\n");
  auto route = MakeRoute();
  ASSERT_TRUE(route->RefreshDisks());
  ASSERT_TRUE(route->RefreshVolumes());
  CPart* fat = route->allDisks.at(0)->Partitions().at(1);
  ASSERT_EQ(fat->mountPath, "/media/stick");

  fs::remove(mountInfo_);
  EXPECT_FALSE(route->RefreshVolumes());
  EXPECT_EQ(fat->mountPath, "/media/stick");

  const fs::path block = fs::path(sysfs_.root()) / "block";
  fs::rename(block, block.string() + ".away");
  EXPECT_FALSE(route->RefreshDisks());
  EXPECT_FALSE(route->RefreshVolumes());
  EXPECT_EQ(route->allDisks.size(), 1u);
  EXPECT_TRUE(events_.removedDisks.empty());
  EXPECT_EQ(fat->mountPath, "/media/stick");
}

// A service that may open what this process may not: it hands over a
// read-only descriptor of the image for one device path and notes every
// path it is asked for.
class OpeningService : public ServiceClient {
 public:
  OpeningService(std::string path, std::string image) : path_(std::move(path)), image_(std::move(image)) {}
  std::vector<std::string> asked;
  int openHandleViaService(const std::string& path) override {
    asked.push_back(path);
    return path == path_ ? ::open(image_.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  }
  bool isConnected() override { return true; }
  std::optional<VolumeProtectionConf> getConfForVolume(const std::string&) override { return std::nullopt; }
  VaultInfo retrieveVaultInfo(const std::string&, const std::string&) override { return {}; }
  VaultRecordList enumVaultRecords(const std::string&) override { return VaultRecordList::Failed("none here"); }

 private:
  std::string path_, image_;
};

// Every device is first handed to the protection service; what it opens is
// used, so a disk this process has no right to open still gets listed.
TEST_F(DriveRouteTest, DevicesAreOpenedThroughTheServiceFirst) {
  sysfs_.AddDisk("sdf", MbrLayout::kDiskSize / 512, kStickHardware, 8, 80);  // no node this process can open
  PlugStick("sdb", "STICK1", 16);
  OpeningService service(dev_.File("sdf"), image_);
  CDriveRoute route({.service = &service, .enumerator = &enumerator_, .events = &events_});
  ASSERT_TRUE(route.RefreshDisks());
  ASSERT_EQ(route.allDisks.size(), 2u);
  EXPECT_TRUE(route.LastRefreshProblems().empty());
  EXPECT_EQ(route.allDisks[1]->devicePath, dev_.File("sdf"));
  EXPECT_EQ(route.allDisks[1]->Partitions().size(), 6u);
  EXPECT_EQ(service.asked, (std::vector<std::string>{dev_.File("sdb"), dev_.File("sdf")}));

  // Attached images go the same way.
  ASSERT_TRUE(route.AddDiskImage(image_));
  EXPECT_EQ(service.asked.back(), std::filesystem::canonical(image_).string());
}

class FakeUdev : public platform::DevicePropertySource {
 public:
  std::map<std::string, std::map<std::string, std::string>> byName;
  std::map<std::string, std::string> PropertiesOf(const std::string& sysPath) const override {
    auto it = byName.find(fs::path(sysPath).filename().string());
    return it == byName.end() ? std::map<std::string, std::string>() : it->second;
  }
};

// What the volume refresh makes of udev's file-system properties and of a
// disk the kernel reports read-only (an SD card with its lock switch on).
TEST_F(DriveRouteTest, VolumeLabelUuidAndReadOnlyDisk) {
  PlugStick("sdb", "STICK1", 16);
  FakeUdev udev;
  udev.byName["sdb1"] = {{"ID_FS_UUID", "1234-ABCD"}, {"ID_FS_LABEL", "HOLIDAY"}, {"ID_FS_TYPE", "vfat"}};
  platform::SysfsBlockDeviceEnumerator withUdev(sysfs_.root(), dev_.Path(), &udev);
  CDriveRoute route({.enumerator = &withUdev, .mountInfoPath = mountInfo_, .events = &events_});
  ASSERT_TRUE(route.RefreshDisks());
  ASSERT_TRUE(route.RefreshVolumes());
  CPart* fat = route.allDisks.at(0)->Partitions().at(1);
  ASSERT_EQ(fat->fsOffset, MbrLayout::kFatOffset);
  EXPECT_EQ(fat->volumeInterfacePath, "/dev/disk/by-uuid/1234-ABCD");
  EXPECT_EQ(fat->volumeGuidPath, dev_.File("sdb1"));
  EXPECT_TRUE(fat->mountPath.empty());
  EXPECT_EQ(fat->GetDisplayName(), u"HOLIDAY") << "an unmounted volume shows its label";

  test::WriteFile(mountInfo_, "40 27 8:17 / /media/user/HOLIDAY rw - vfat " + dev_.File("sdb1") + " rw\n");
  ASSERT_TRUE(route.RefreshVolumes());
  EXPECT_EQ(fat->GetDisplayName(), u"HOLIDAY (/media/user/HOLIDAY)");
  EXPECT_FALSE(fat->readOnly);
  EXPECT_TRUE(fat->CanBeProtected());

  test::FakeSysfs::Write(fs::path(sysfs_.root()) / "block/sdb/ro", "1\n");
  ASSERT_TRUE(route.RefreshVolumes());
  EXPECT_TRUE(fat->readOnly) << "a read-only disk makes its volumes read-only";
  EXPECT_FALSE(fat->CanBeProtected());
}

TEST_F(DriveRouteTest, AttachedImageStaysUntilItsFileGoes) {
  const std::string copy = dev_.File("attached.img");
  test::WriteFile(copy, test::RandomBytes(1 << 20, 5));
  auto route = MakeRoute();
  ASSERT_TRUE(route->AddDiskImage(copy));
  ASSERT_TRUE(route->RefreshDisks());
  ASSERT_EQ(route->allDisks.size(), 1u);
  EXPECT_TRUE(route->allDisks[0]->isImage);
  fs::remove(copy);
  ASSERT_TRUE(route->RefreshDisks());
  EXPECT_TRUE(route->allDisks.empty());
}

}  // namespace
}  // namespace qx
