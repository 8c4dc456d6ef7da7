/*
 * Checks the block-device enumerator against made-up sysfs trees, and read-only opening against
 * real files in a temporary folder. Typically a test fills a FakeSysfs with disks and partitions,
 * hands its root to a SysfsBlockDeviceEnumerator with or without a udev property source, and
 * compares the returned records. The tree is deleted with its FakeSysfs object, so that object has
 * to live until the enumeration is done. One test asks the real machine instead and can check only
 * what holds on whatever hardware runs it.
 */
#include "platform/block_devices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/platform/fake_sysfs.h"

#include <filesystem>
#include <fstream>
#include <tuple>

namespace qx::platform {
namespace {

namespace fs = std::filesystem;
using test::FakeSysfs;

// Answers for udev with what the test put into the map. The key is the last component of the sysfs
// path, so the /sys/block link and the folder it points to under devices give the same answer:
// both end in "sda". A path with a trailing slash has an empty last component and would not match.
// A device without an entry gets an empty map.
class FakeProperties : public DevicePropertySource {
 public:
  std::map<std::string, std::map<std::string, std::string>> byName;
  std::map<std::string, std::string> PropertiesOf(const std::string& sysPath) const override {
    auto it = byName.find(fs::path(sysPath).filename().string());
    return it == byName.end() ? std::map<std::string, std::string>() : it->second;
  }
};

// The pointer leads into the caller's vector, so the list must be kept in a local; passing a
// temporary would leave it dangling. Null means the name is not listed, which callers assert
// before they dereference.
const BlockDiskInfo* Find(const std::vector<BlockDiskInfo>& disks, const std::string& name) {
  for (const auto& disk : disks)
    if (disk.name == name) return &disk;
  return nullptr;
}

TEST(BlockDevicesTest, SataDiskWithUdevSerialAndPartitions) {
  FakeSysfs sysfs;
  const fs::path sda =
      sysfs.AddDisk("sda", 976773168, "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", 8, 0);
  // The partitions are added in reverse, while the checks below expect them by number.
  sysfs.AddPartition(sda, "sda2", 2, 1050624, 975722496);
  sysfs.AddPartition(sda, "sda1", 1, 2048, 1048576);
  FakeProperties udev;
  // The tree holds no vendor, model or serial file for this disk, so its id and name can only come
  // from these properties. The underscore in ID_MODEL has to come out as a space in the friendly
  // name.
  udev.byName["sda"] = {
      {"ID_SERIAL_SHORT", "WD-WCC4E1234567"}, {"ID_VENDOR", "ATA"}, {"ID_MODEL", "WDC_WD5000AAKX"}};

  const auto disks = SysfsBlockDeviceEnumerator(sysfs.root(), "/dev", &udev).EnumerateDisks().value();
  const BlockDiskInfo* disk = Find(disks, "sda");
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->devNode, "/dev/sda");
  // 976773168 sectors of 512 bytes make 500107862016 bytes. The ull suffix matters: the product
  // does not fit a 32-bit int.
  EXPECT_EQ(disk->sizeBytes, 976773168ull * 512);
  EXPECT_EQ(disk->major, 8u);
  EXPECT_EQ(disk->stableId, "WD-WCC4E1234567");
  EXPECT_EQ(disk->friendlyName, "ATA WDC WD5000AAKX");
  ASSERT_EQ(disk->partitions.size(), 2u);
  EXPECT_EQ(disk->partitions[0].name, "sda1");
  EXPECT_EQ(disk->partitions[0].devNode, "/dev/sda1");
  EXPECT_EQ(disk->partitions[0].startBytes, 2048ull * 512);
  EXPECT_EQ(disk->partitions[1].startBytes, 1050624ull * 512);
  EXPECT_EQ(disk->partitions[1].sizeBytes, 975722496ull * 512);
}

TEST(BlockDevicesTest, RemovableAndReadOnlyFlags) {
  FakeSysfs sysfs;
  const fs::path sdb =
      sysfs.AddDisk("sdb", 30031872, "pci0000:00/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0", 8, 16);
  // AddDisk wrote 0 to both flag files; Write truncates, so these values replace the defaults.
  FakeSysfs::Write(sdb / "removable", "1\n");
  FakeSysfs::Write(sdb / "ro", "1\n");
  // The device entry is a link, so these files land in the hardware node's folder. Both texts
  // carry trailing blanks, which must be gone from the joined name.
  FakeSysfs::Write(sdb / "device/vendor", "SanDisk \n");
  FakeSysfs::Write(sdb / "device/model", "Cruzer Blade    \n");

  const auto disks = SysfsBlockDeviceEnumerator(sysfs.root(), "/dev", nullptr).EnumerateDisks().value();
  const BlockDiskInfo* disk = Find(disks, "sdb");
  ASSERT_NE(disk, nullptr);
  EXPECT_TRUE(disk->removable);
  EXPECT_TRUE(disk->readOnly);
  EXPECT_EQ(disk->friendlyName, "SanDisk Cruzer Blade");
}

TEST(BlockDevicesTest, NvmeAndMmcPartitionNamesAndSysfsSerials) {
  FakeSysfs sysfs;
  const fs::path nvme =
      sysfs.AddDisk("nvme0n1", 1000215216, "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", 259, 0);
  // The serial is padded with blanks; the id expected below has none.
  FakeSysfs::Write(nvme / "device/serial", "S4EWNX0N123456     \n");
  FakeSysfs::Write(nvme / "device/model", "Samsung SSD 970 EVO Plus 500GB\n");
  FakeSysfs::Write(nvme / "queue/logical_block_size", "4096\n");
  sysfs.AddPartition(nvme, "nvme0n1p1", 1, 2048, 1048576);
  // As text "nvme0n1p10" sorts before "nvme0n1p2", so the expected order 1, 2, 10 holds only if
  // partitions are sorted by number.
  sysfs.AddPartition(nvme, "nvme0n1p10", 10, 2099200, 2048);
  sysfs.AddPartition(nvme, "nvme0n1p2", 2, 1050624, 1048576);
  const fs::path mmc =
      sysfs.AddDisk("mmcblk0", 62333952, "platform/fe340000.mmc/mmc_host/mmc0/mmc0:aaaa", 179, 0);
  FakeSysfs::Write(mmc / "device/serial", "0x8a3b2c1d\n");
  FakeSysfs::Write(mmc / "device/name", "SC64G\n");
  sysfs.AddPartition(mmc, "mmcblk0p1", 1, 8192, 62325760);
  // This area shares the card's hardware folder, and with it the serial file, and has a size of
  // its own. It must still not count as a disk, hence two entries below and not three.
  sysfs.AddDisk("mmcblk0boot0", 8192, "platform/fe340000.mmc/mmc_host/mmc0/mmc0:aaaa", 179, 8);

  const auto disks = SysfsBlockDeviceEnumerator(sysfs.root(), "/dev", nullptr).EnumerateDisks().value();
  ASSERT_EQ(disks.size(), 2u);
  const BlockDiskInfo* disk = Find(disks, "nvme0n1");
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->stableId, "S4EWNX0N123456");
  EXPECT_EQ(disk->logicalSectorSize, 4096u);
  ASSERT_EQ(disk->partitions.size(), 3u);
  EXPECT_EQ(disk->partitions[0].devNode, "/dev/nvme0n1p1");
  EXPECT_EQ(disk->partitions[1].devNode, "/dev/nvme0n1p2");
  EXPECT_EQ(disk->partitions[2].devNode, "/dev/nvme0n1p10");
  // sysfs counts 512-byte units even on a 4096-byte-sector disk.
  EXPECT_EQ(disk->partitions[1].startBytes, 1050624ull * 512);
  const BlockDiskInfo* card = Find(disks, "mmcblk0");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->stableId, "0x8a3b2c1d");
  EXPECT_EQ(card->friendlyName, "SC64G");
  ASSERT_EQ(card->partitions.size(), 1u);
  EXPECT_EQ(card->partitions[0].devNode, "/dev/mmcblk0p1");
}

TEST(BlockDevicesTest, LoopDevicesCountOnlyWithABackingFileWhichIsTheirId) {
  FakeSysfs sysfs;
  // Without a hardware folder AddDisk makes no device link, so there is neither a serial nor a
  // hardware path to build an id from.
  const fs::path loop0 = sysfs.AddDisk("loop0", 2097152, "", 7, 0);
  FakeSysfs::Write(loop0 / "loop/backing_file", "/home/user/images/card.img\n");
  sysfs.AddPartition(loop0, "loop0p1", 1, 2048, 2095104);
  sysfs.AddDisk("loop1", 0, "", 7, 1);
  sysfs.AddDisk("loop2", 2048, "", 7, 2);  // size without backing file: a detached leftover

  const auto disks = SysfsBlockDeviceEnumerator(sysfs.root(), "/dev", nullptr).EnumerateDisks().value();
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_EQ(disks[0].name, "loop0");
  EXPECT_EQ(disks[0].stableId, "/home/user/images/card.img");
  // The id is the whole path of the backing file, the name shows only its last component.
  EXPECT_EQ(disks[0].friendlyName, "Loop device - card.img");
  ASSERT_EQ(disks[0].partitions.size(), 1u);
  EXPECT_EQ(disks[0].partitions[0].devNode, "/dev/loop0p1");
}

TEST(BlockDevicesTest, DevicesThatAreNoScannableDiskAreLeftOut) {
  FakeSysfs sysfs;
  // Each of these has a size of 2048 sectors, so being empty cannot be the reason they are
  // dropped.
  for (const char* name : {"ram0", "zram0", "dm-0", "md127", "sr0", "fd0"})
    sysfs.AddDisk(name, 2048, "", 1, 0);
  sysfs.AddDisk("sdd", 0, "pci0000:00/usb2/2-1/host9/target9:0:0/9:0:0:0", 8, 48);  // card reader, no card
  const fs::path hidden = sysfs.AddDisk("nvme0c0n1", 2048, "pci0000:00/nvme/nvme0", 259, 9);
  // AddDisk does not create this file, so the other disks in these tests have no hidden flag at
  // all.
  FakeSysfs::Write(hidden / "hidden", "1\n");
  const fs::path vda = sysfs.AddDisk("vda", 2048, "pci0000:00/0000:00:02.0/virtio1", 254, 0);
  FakeSysfs::Write(vda / "device/vendor", "0x1af4\n");  // the PCI vendor number, no name

  const auto disks = SysfsBlockDeviceEnumerator(sysfs.root(), "/dev", nullptr).EnumerateDisks().value();
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_EQ(disks[0].name, "vda");
  // No model file exists and the vendor is only a number, so a generic name is expected.
  EXPECT_EQ(disks[0].friendlyName, "Virtual disk");
}

TEST(BlockDevicesTest, VanishedDiskIsNoLongerListed) {
  FakeSysfs sysfs;
  sysfs.AddDisk("sda", 2048, "pci0000:00/ata1/0:0:0:0", 8, 0);
  sysfs.AddDisk("sdb", 2048, "pci0000:00/usb1/6:0:0:0", 8, 16);
  // The same enumerator is asked twice, which shows that the second call reads the tree again and
  // does not repeat the first result.
  SysfsBlockDeviceEnumerator enumerator(sysfs.root(), "/dev", nullptr);
  ASSERT_EQ(enumerator.EnumerateDisks().value().size(), 2u);
  sysfs.Remove("sdb");
  const auto disks = enumerator.EnumerateDisks().value();
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_EQ(disks[0].name, "sda");
}

// A USB disk unplugged as sdb and plugged back as sdc must keep its id, with
// or without a serial; two different disks never share one.
TEST(BlockDevicesTest, RenamedDiskKeepsItsId) {
  struct Case {
    const char* label;
    bool withSerial;
  };
  for (const Case& c : {Case{"serial", true}, Case{"hardware path", false}}) {
    // Declared outside the blocks because each id has to outlive the tree it was read from.
    std::string before, after;
    {
      FakeSysfs sysfs;
      const fs::path dir = sysfs.AddDisk("sdb", 2048, "pci0000:00/usb1/1-2/host6/target6:0:0/6:0:0:0", 8, 16);
      // A four-byte header comes before the serial; its last byte is the length, 6 for XY1234. The
      // explicit count of 10 is needed because the literal begins with a null byte and would
      // otherwise give an empty string.
      if (c.withSerial) FakeSysfs::Write(dir / "device/vpd_pg80", std::string("\0\x80\0\x06XY1234", 10));
      before =
          SysfsBlockDeviceEnumerator(sysfs.root(), "/dev", nullptr).EnumerateDisks().value().at(0).stableId;
    }
    {
      FakeSysfs sysfs;
      // The hardware path is the same as before; the name and the minor number differ. The root
      // folder is a new random one as well, so equal ids also mean that the root's path is not
      // part of them.
      const fs::path dir = sysfs.AddDisk("sdc", 2048, "pci0000:00/usb1/1-2/host6/target6:0:0/6:0:0:0", 8, 32);
      if (c.withSerial) FakeSysfs::Write(dir / "device/vpd_pg80", std::string("\0\x80\0\x06XY1234", 10));
      after =
          SysfsBlockDeviceEnumerator(sysfs.root(), "/dev", nullptr).EnumerateDisks().value().at(0).stableId;
    }
    EXPECT_EQ(before, after) << c.label;
    EXPECT_FALSE(before.empty()) << c.label;
    // The kernel name must not be part of the id, since it is what changes on replugging.
    EXPECT_EQ(before.find("sdb"), std::string::npos) << c.label;
    if (c.withSerial) {
      EXPECT_EQ(before, "XY1234");
    }
  }
}

// An unreadable list is a failure, not an empty machine: the disk list
// would otherwise take every disk for unplugged.
// A card reader with two slots is one USB device with one serial; each slot
// is a logical unit of it, and two identical cards must not share an id.
TEST(BlockDevicesTest, SlotsOfACardReaderGetTheirOwnIds) {
  FakeSysfs sysfs;
  const std::string reader = "pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/host7/target7:0:0/";
  // The header's length byte 0x0c is 12, the number of digits in the serial. The digits stand in a
  // separate string because within the same literal they would be read as part of the hex escape.
  const std::string page80 = std::string("\0\x80\0\x0c", 4) + "000000000819";
  for (const auto& [name, lun, minor] :
       {std::tuple{"sdc", "7:0:0:0", 32}, std::tuple{"sdd", "7:0:0:1", 48}}) {
    const fs::path dir = sysfs.AddDisk(name, 62333952, reader + lun, 8, minor);
    FakeSysfs::Write(dir / "device/vpd_pg80", page80);
  }
  const auto disks = SysfsBlockDeviceEnumerator(sysfs.root(), "/dev", nullptr).EnumerateDisks().value();
  ASSERT_EQ(disks.size(), 2u);
  // Unit 0 keeps the bare serial; unit 1, the last number in 7:0:0:1, is told apart by a suffix.
  // The indexes rely on the list being ordered by name.
  EXPECT_EQ(disks[0].stableId, "000000000819");
  EXPECT_EQ(disks[1].stableId, "000000000819-1");
}

TEST(BlockDevicesTest, FileSystemPropertiesOfPartitionsComeFromUdev) {
  FakeSysfs sysfs;
  const fs::path sdb = sysfs.AddDisk("sdb", 30031872, "pci0000:00/usb1/1-1/host6/target6:0:0/6:0:0:0", 8, 16);
  sysfs.AddPartition(sdb, "sdb1", 1, 2048, 30029824);
  FakeProperties udev;
  // Only the partition has an entry, so a file system type on the disk itself would have been
  // taken from the wrong device.
  udev.byName["sdb1"] = {{"ID_FS_TYPE", "vfat"}, {"ID_FS_UUID", "1234-ABCD"}, {"ID_FS_LABEL", "HOLIDAY"}};
  const auto disks = SysfsBlockDeviceEnumerator(sysfs.root(), "/dev", &udev).EnumerateDisks().value();
  ASSERT_EQ(disks.at(0).partitions.size(), 1u);
  const BlockPartitionInfo& partition = disks[0].partitions[0];
  EXPECT_EQ(partition.fsType, "vfat");
  EXPECT_EQ(partition.fsUuid, "1234-ABCD");
  EXPECT_EQ(partition.fsLabel, "HOLIDAY");
  EXPECT_TRUE(disks[0].fsType.empty()) << "the whole disk holds a table, not a file system";
}

TEST(BlockDevicesTest, MissingSysfsIsAFailureNotAnEmptyList) {
  EXPECT_FALSE(
      SysfsBlockDeviceEnumerator("/nonexistent-sysfs", "/dev", nullptr).EnumerateDisks().has_value());
  // The constructor creates the empty block folder, which is the whole difference from the missing
  // tree above.
  FakeSysfs sysfs;
  EXPECT_TRUE(SysfsBlockDeviceEnumerator(sysfs.root(), "/dev", nullptr).EnumerateDisks().value().empty())
      << "a machine without disks is an empty list";
}

TEST(BlockDevicesTest, TheRealMachineEnumeratesWithoutError) {
  const auto disks = MakeSystemBlockDeviceEnumerator()->EnumerateDisks();
  // This must stop the test on failure, because the loop dereferences the result. With no disks
  // the loop does not run and the test passes.
  ASSERT_TRUE(disks.has_value());
  for (const auto& disk : *disks) {
    EXPECT_FALSE(disk.stableId.empty()) << disk.name;
    EXPECT_GT(disk.sizeBytes, 0u) << disk.name;
  }
}

TEST(BlockDevicesTest, OpenReadOnlyRefusesFifosAndFolders) {
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char pattern[] = "/tmp/qx-open-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(OpenDeviceReadOnly(fifo), -1);  // must not block waiting for a writer
  EXPECT_EQ(OpenDeviceReadOnly(dir), -1);
  // errno belongs to the open just above; another system call in between could overwrite it.
  EXPECT_EQ(errno, EISDIR);
  // The temporary stream is closed at the end of this statement, so all 4096 bytes are in the file
  // before it is opened below.
  std::ofstream(dir / "image.img") << std::string(4096, 'x');
  const int fd = OpenDeviceReadOnly(dir / "image.img");
  ASSERT_GE(fd, 0);
  // F_GETFL returns further flags too; the mask leaves only the access mode.
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  DeviceGeometry geometry;
  ASSERT_TRUE(ReadDeviceGeometry(fd, geometry));
  EXPECT_EQ(geometry.sizeBytes, 4096u);
  // An image file has no sector size of its own; 512 is expected for it.
  EXPECT_EQ(geometry.sectorSize, 512u);
  close(fd);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qx::platform
