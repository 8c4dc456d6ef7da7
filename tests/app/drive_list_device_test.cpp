// The drive list over a real block device: a partitioned image attached as a
// loop device, one partition mounted. Its row shows the mount, the size and
// the free bytes; when the device loses its media the row leaves through the
// device monitor. Needs root and loop devices (elsewhere skipped with the
// reason).
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/main/list_drive.h"
#include "app/main/main_frame.h"
#include "tests/app/drive_list_wait.h"
#include "storage/disks/disk.h"
#include "storage/disks/part.h"
#include "storage/text/size_text.h"
#include "tests/support/support.h"

namespace qx {
namespace {

// A loop device with partitions over an image, undone on destruction. The
// kernel reads the partition table itself where it has the parser; else the
// partitions are added by hand (partx), as the window must list them either
// way.
class PartitionedLoop {
 public:
  ~PartitionedLoop() {
    if (!mountPoint_.empty()) ::umount2(mountPoint_.c_str(), MNT_DETACH);
    if (!device_.empty()) test::RunCommand({"losetup", "-d", device_});
  }
  test::FixtureStatus Attach(const std::string& image) {
    const test::CommandResult attached = test::RunCommand({"losetup", "-P", "-f", "--show", image});
    if (!attached.Ok()) return test::FixtureStatus::Unavailable("losetup -P: " + attached.err);
    device_ = attached.out.substr(0, attached.out.find('\n'));
    if (!std::filesystem::exists(device_ + "p1")) test::RunCommand({"partx", "-a", device_});
    for (int i = 0; i < 50 && !std::filesystem::exists(device_ + "p1"); ++i) QTest::qWait(100);
    if (!std::filesystem::exists(device_ + "p1"))
      return test::FixtureStatus::Unavailable("no partition nodes appeared for " + device_);
    return test::FixtureStatus::Ok();
  }
  test::FixtureStatus MountFirst(const std::string& at) {
    std::filesystem::create_directories(at);
    const test::CommandResult mounted = test::RunCommand({"mount", "-t", "ext4", device_ + "p1", at});
    if (!mounted.Ok()) return test::FixtureStatus::Unavailable("mount: " + mounted.err);
    mountPoint_ = at;
    return test::FixtureStatus::Ok();
  }
  void Unmount() {
    if (!mountPoint_.empty()) ::umount2(mountPoint_.c_str(), 0);
    mountPoint_.clear();
  }
  const std::string& Device() const { return device_; }

 private:
  std::string device_;
  std::string mountPoint_;
};

CDisk* DiskAt(CMainFrame& window, const std::string& device) {
  for (const auto& disk : window.Drives().allDisks)
    if (disk->devicePath == device) return disk.get();
  return nullptr;
}

TEST(DriveListDevice, AMountedLoopPartitionShowsItsMountSizeAndFreeBytesAndLeavesWithItsMedia) {
  QX_REQUIRE_FIXTURE(test::LoopDevicesAvailable());
  test::TempDir folder("qx-mainwin-loop");
  const uint64_t mib = 1 << 20;
  const std::string image = folder.Path() + "/disk.img";
  ASSERT_TRUE(test::MakePartitionedImage(image, 120 * mib, test::PartitionTable::kMbr,
                                         {{2048, 80 * mib / 512, "83", ""}, {2048 + 80 * mib / 512, 0, "c", ""}})
                  .ok());
  const std::string ext4 = folder.Path() + "/ext4.img";
  test::Ext4Options options;
  options.sizeBytes = 80 * mib;
  options.label = "LOOPDATA";
  ASSERT_TRUE(test::MakeExt4Image(ext4, options, {{"kept.bin", test::RandomBytes(3 * mib, 5)}}).ok());
  ASSERT_TRUE(test::WriteImageAt(image, ext4, 2048 * 512).ok());

  PartitionedLoop loop;
  QX_REQUIRE_FIXTURE(loop.Attach(image));
  const std::string mountPoint = folder.Path() + "/mnt";
  QX_REQUIRE_FIXTURE(loop.MountFirst(mountPoint));

  // The window lists the machine's disks, as the program does.
  MainFrameSeams seams;
  seams.machineDisks = true;
  CMainFrame window(seams);
  window.CreateViews();
  window.CreateButtons();
  window.SetUiMode(kModeNoDrive);
  window.show();
  bool freeRead = false;
  QObject::connect(&window, &CMainFrame::freeSpaceRead, [&] { freeRead = true; });
  QElapsedTimer refreshClock;
  refreshClock.start();
  ASSERT_TRUE(test::RefreshDriveListAndWait(window));
  // What one reading of the disks costs on this machine now, for the bound
  // on the row's leaving below.
  const qint64 refreshMs = refreshClock.elapsed();
  CDisk* disk = DiskAt(window, loop.Device());
  ASSERT_NE(disk, nullptr) << "no row for " << loop.Device();
  CPart* mounted = nullptr;
  for (CPart* part : disk->Partitions())
    if (part->mountPath == mountPoint) mounted = part;
  ASSERT_NE(mounted, nullptr) << "no partition of " << loop.Device() << " mounted at " << mountPoint;
  CListDrive* list = window.DriveList();
  window.OnDiskFilter();  // every partition shown: the 80 MiB one is small
  EXPECT_TRUE(list->IndexOf(disk).isValid());
  EXPECT_TRUE(list->IndexOf(mounted).isValid());
  EXPECT_EQ(mounted->size, 80 * mib);
  EXPECT_EQ(mounted->volumeGuidPath, loop.Device() + "p1");
  // Named by its mount point (with the label before it where udev knows it).
  EXPECT_TRUE(mounted->GetDisplayName().ends_with(std::u16string(mountPoint.begin(), mountPoint.end())));

  // Free bytes as the file system reports them, read off the GUI thread.
  ASSERT_TRUE(QTest::qWaitFor([&] { return freeRead; }, 5000));
  struct statvfs volume {};
  ASSERT_EQ(statvfs(mountPoint.c_str(), &volume), 0);
  const uint64_t expectedFree = std::min<uint64_t>(uint64_t(volume.f_bfree) * volume.f_frsize, mounted->size);
  EXPECT_EQ(mounted->freeBytes, expectedFree);
  EXPECT_LT(mounted->freeBytes, mounted->size - 3 * mib + 1);  // the 3 MiB file is used space
  const QString line = CListDrive::PartitionSizeLine(*mounted);
  EXPECT_EQ(line, QStringLiteral("ext4, %1 / %2 free")
                      .arg(QString::fromStdU16String(FormatSizeTextDecimal(80 * mib)),
                           QString::fromStdU16String(FormatSizeTextDecimal(expectedFree))));
  // The disk row sums its mounted partitions.
  EXPECT_EQ(CListDrive::DiskFreeBytes(*disk), expectedFree);

  // Unplugged: the kernel keeps a detached loop device while the list holds
  // it open, so the media go first (the backing file cut to nothing and the
  // device told), as a card pulled from its reader. The device monitor sees
  // the change and the row leaves (nothing else reads the disks again here).
  int refreshes = 0;
  QObject::connect(&window, &CMainFrame::driveListRefreshed, [&] { ++refreshes; });
  loop.Unmount();
  ASSERT_TRUE(test::RunCommand({"losetup", "-d", loop.Device()}).Ok());
  std::filesystem::resize_file(image, 0);
  ASSERT_TRUE(test::RunCommand({"losetup", "-c", loop.Device()}).Ok());
  QElapsedTimer clock;
  clock.start();
  // Waited for generously (CI has two cores, shared): a monitor that never
  // fires fails here.
  ASSERT_TRUE(QTest::qWaitFor([&] { return DiskAt(window, loop.Device()) == nullptr; }, 20000))
      << "the row was still listed 20 s after its media went (" << refreshes << " refreshes)";
  const qint64 leftMs = clock.elapsed();
  std::printf("the row left %lld ms after the media (one reading of the disks took %lld ms)\n",
              static_cast<long long>(leftMs), static_cast<long long>(refreshMs));
  // Within the monitor's own period (udev's 500 ms of settling, or a 2 s
  // poll of /proc/partitions, whichever runs here) plus the reading of the
  // disks that follows it, that reading allowed four times what it took
  // above (at least 250 ms) and two seconds of scheduling on a loaded
  // machine. A monitor that never fires, or polls or settles far beyond
  // its period, still fails; a loaded machine's slow refresh does not.
  const qint64 boundMs = 2000 + 4 * std::max<qint64>(refreshMs, 250) + 2000;
  EXPECT_LE(leftMs, boundMs) << "the row took " << leftMs << " ms to leave";
  EXPECT_FALSE(list->IndexOf(disk).isValid());
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// The disk that holds the file system mounted at "/" opens in the list at
// the first reading of the disks, once: a partitioned loop device whose
// first partition the mount table names as the root.
TEST(DriveListDevice, TheDiskHoldingTheRootOpensAtTheFirstReading) {
  QX_REQUIRE_FIXTURE(test::LoopDevicesAvailable());
  test::TempDir folder("qx-mainwin-root");
  const uint64_t mib = 1 << 20;
  const std::string image = folder.Path() + "/disk.img";
  // Above the disk filter's 256 MiB, so that the row is shown.
  ASSERT_TRUE(test::MakePartitionedImage(image, 340 * mib, test::PartitionTable::kMbr,
                                         {{2048, 300 * mib / 512, "83", ""}, {2048 + 300 * mib / 512, 0, "83", ""}})
                  .ok());
  const std::string ext4 = folder.Path() + "/ext4.img";
  test::Ext4Options options;
  options.sizeBytes = 300 * mib;
  ASSERT_TRUE(test::MakeExt4Image(ext4, options, {{"etc/hostname", "qx\n"}}).ok());
  ASSERT_TRUE(test::WriteImageAt(image, ext4, 2048 * 512).ok());
  PartitionedLoop loop;
  QX_REQUIRE_FIXTURE(loop.Attach(image));
  struct stat node {};
  ASSERT_EQ(stat((loop.Device() + "p1").c_str(), &node), 0);
  // The mount table as if the system ran from that partition.
  const std::string mountInfo = folder.Path() + "/mountinfo";
  std::ofstream(mountInfo) << "22 1 " << major(node.st_rdev) << ":" << minor(node.st_rdev) << " / / rw,relatime - ext4 "
                           << loop.Device() << "p1 rw\n";
  MainFrameSeams seams;
  seams.machineDisks = true;
  seams.mountInfoPath = mountInfo;
  CMainFrame window(seams);
  window.CreateViews();
  window.CreateButtons();
  window.SetUiMode(kModeNoDrive);
  window.show();
  ASSERT_TRUE(test::RefreshDriveListAndWait(window));
  CDisk* disk = DiskAt(window, loop.Device());
  ASSERT_NE(disk, nullptr) << "no row for " << loop.Device();
  CListDrive* list = window.DriveList();
  EXPECT_TRUE(list->isExpanded(list->IndexOf(disk)));
  for (const auto& other : window.Drives().allDisks)
    if (other.get() != disk && list->IndexOf(other.get()).isValid()) {
      EXPECT_FALSE(list->isExpanded(list->IndexOf(other.get()))) << other->devicePath;
    }
  // Once a run: closed by the user, it stays closed at the next reading.
  list->setExpanded(list->IndexOf(disk), false);
  ASSERT_TRUE(test::RefreshDriveListAndWait(window));
  disk = DiskAt(window, loop.Device());
  ASSERT_NE(disk, nullptr);
  EXPECT_FALSE(list->isExpanded(list->IndexOf(disk)));
}

}  // namespace
}  // namespace qx
