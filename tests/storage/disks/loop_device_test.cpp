// A real block device: a loop device over a partitioned image appears in
// the machine's own disk list with its partitions, identified by its
// backing file, and a mounted partition gets its mount point.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "storage/disks/drive_route.h"
#include "tests/platform/fake_sysfs.h"
#include "tests/storage/disks/disk_fixtures.h"

namespace qx {
namespace {

using test::MbrLayout;

CDisk* FindDisk(CDriveRoute& route, const std::string& devicePath) {
  for (const auto& disk : route.allDisks)
    if (disk->devicePath == devicePath) return disk.get();
  return nullptr;
}

TEST(LoopDeviceTest, LoopDeviceIsADiskWithItsPartitions) {
  QX_REQUIRE_FIXTURE(test::LoopDevicesAvailable());
  std::string image;
  QX_REQUIRE_FIXTURE(test::MbrDiskImage(image));
  test::LoopDevice loop;
  QX_REQUIRE_FIXTURE(loop.Attach(image, 0, 0, 512, /*readOnly=*/true));
  // Partition nodes (loopNp1...) let the volume refresh find mounts.
  test::RunCommand({"partx", "--add", loop.Path()});

  auto enumerator = platform::MakeSystemBlockDeviceEnumerator();
  CDriveRoute route({.enumerator = enumerator.get()});
  ASSERT_TRUE(route.RefreshDisks());
  CDisk* disk = FindDisk(route, loop.Path());
  ASSERT_NE(disk, nullptr) << "the loop device is not in the list";
  EXPECT_EQ(disk->diskId, std::filesystem::canonical(image).string());
  EXPECT_EQ(disk->GetKey(), disk->diskId + "-" + std::to_string(MbrLayout::kDiskSize));
  EXPECT_EQ(disk->geometry.diskSize, MbrLayout::kDiskSize);
  EXPECT_EQ(disk->geometry.bytesPerSector, 512u);
  const auto parts = disk->Partitions();
  ASSERT_EQ(parts.size(), 6u);
  EXPECT_EQ(parts[1]->fsOffset, MbrLayout::kFatOffset);
  EXPECT_EQ(parts[1]->fileSystemTypeName, u"fat32");
  EXPECT_EQ(parts[4]->fileSystemTypeName, u"ext4");

  const std::string ext4Node = loop.Path() + "p3";
  if (!std::filesystem::exists(ext4Node)) GTEST_SKIP() << "no partition nodes for " << loop.Path();
  test::TempDir mountPoint("qx-loop-mnt");
  if (mount(ext4Node.c_str(), mountPoint.Path().c_str(), "ext4", MS_RDONLY, nullptr) != 0)
    GTEST_SKIP() << "cannot mount " << ext4Node << ": " << std::strerror(errno);
  ASSERT_TRUE(route.RefreshVolumes());
  EXPECT_EQ(parts[4]->mountPath, mountPoint.Path());
  EXPECT_EQ(parts[4]->volumeGuidPath, ext4Node);
  EXPECT_TRUE(parts[4]->readOnly);
  EXPECT_GT(parts[4]->GetFreeSpace(), 0u);
  umount2(mountPoint.Path().c_str(), MNT_DETACH);
  test::RunCommand({"partx", "--delete", loop.Path()});
}

// A driver that opens the device by its path (qxscan quick /dev/loopN)
// keys it as the disk list does, so that a scan saved from it finds its disk
// in the program; a partition's node and a file keep the key of an image.
TEST(LoopDeviceTest, ADeviceAttachedByItsPathIsKeyedAsTheDiskListKeysIt) {
  QX_REQUIRE_FIXTURE(test::LoopDevicesAvailable());
  std::string image;
  QX_REQUIRE_FIXTURE(test::MbrDiskImage(image));
  test::LoopDevice loop;
  QX_REQUIRE_FIXTURE(loop.Attach(image, 0, 0, 512, /*readOnly=*/true));

  auto enumerator = platform::MakeSystemBlockDeviceEnumerator();
  CDriveRoute listed({.enumerator = enumerator.get()});
  ASSERT_TRUE(listed.RefreshDisks());
  CDisk* disk = FindDisk(listed, loop.Path());
  ASSERT_NE(disk, nullptr);

  CDriveRoute byPath;  // no enumerator of its own: the system's is asked
  ASSERT_TRUE(byPath.AddDiskImage(loop.Path()));
  ASSERT_EQ(byPath.allDisks.size(), 1u);
  EXPECT_EQ(byPath.allDisks[0]->GetKey(), disk->GetKey());

  CDriveRoute asFile;
  ASSERT_TRUE(asFile.AddDiskImage(image));
  EXPECT_NE(asFile.allDisks[0]->GetKey(), disk->GetKey()) << "the file itself is an image of its own";
}

// The listing names a disk by its node and device numbers; when the node
// leads to another device by the time it is opened (a stick pulled, another
// plugged in under the same name), that device is not taken for the listed
// one.
TEST(LoopDeviceTest, NodeThatLeadsToAnotherDeviceIsNotOpened) {
  QX_REQUIRE_FIXTURE(test::LoopDevicesAvailable());
  std::string image;
  QX_REQUIRE_FIXTURE(test::MbrDiskImage(image));
  test::LoopDevice loop;
  QX_REQUIRE_FIXTURE(loop.Attach(image, 0, 0, 512, /*readOnly=*/true));
  struct stat status {};
  ASSERT_EQ(stat(loop.Path().c_str(), &status), 0);

  const struct {
    const char* what;
    unsigned major, minor;
    bool opened;
  } cases[] = {
      {"the listed device", major(status.st_rdev), minor(status.st_rdev), true},
      {"another device under the listed name", 8, 240, false},
  };
  for (const auto& c : cases) {
    test::FakeSysfs sysfs;
    test::TempDir dev("qx-fake-dev");
    sysfs.AddDisk("sdp", MbrLayout::kDiskSize / 512, "pci0000:00/usb1/1-4/host9/target9:0:0/9:0:0:0",
                  static_cast<int>(c.major), static_cast<int>(c.minor));
    std::filesystem::create_symlink(loop.Path(), dev.File("sdp"));
    platform::SysfsBlockDeviceEnumerator enumerator(sysfs.root(), dev.Path(), nullptr);
    CDriveRoute route({.enumerator = &enumerator});
    ASSERT_TRUE(route.RefreshDisks()) << c.what;
    EXPECT_EQ(route.allDisks.size(), c.opened ? 1u : 0u) << c.what;
    if (!c.opened) {
      ASSERT_EQ(route.LastRefreshProblems().size(), 1u) << c.what;
      EXPECT_EQ(route.LastRefreshProblems()[0].reason, std::strerror(ENODEV)) << c.what;
    }
  }
}

}  // namespace
}  // namespace qx
