// Which storage reads and writes reach, on a sysfs tree laid out the way
// the kernel does it: partitions are byte ranges of their disk, a
// device-mapper device reaches the devices under it, a loop device its
// backing file. Real loop devices and mounts are covered by the recovery
// destination tests.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

#include "platform/storage_overlap.h"

namespace qx::platform {
namespace {

namespace fs = std::filesystem;

// Builds a small copy of the kernel's block device tree in a fresh temporary directory. Device
// directories live below devices/virtual/block, and dev/block holds one link per "major:minor", so
// a lookup by number lands in the device's directory. The numbers exist only as text and link
// names; no device nodes are made, so the tree itself needs no root.
class SysfsTree {
 public:
  SysfsTree() {
    char pattern[] = "/tmp/qx-overlap-XXXXXX";
    // mkdtemp replaces the X's in place and returns the same buffer, which root_ copies before
    // `pattern` goes out of scope.
    root_ = mkdtemp(pattern);
    fs::create_directories(root_ / "dev/block");
  }
  ~SysfsTree() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    // remove_all deletes symbolic links without following them.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // The second path names a file the tree never creates, so the host's real mounts are not passed
  // in.
  StorageLayout Layout() const { return {root_.string(), (root_ / "no-mountinfo").string()}; }

  fs::path Disk(const std::string& name, int major, int minor, uint64_t sectors) {
    fs::path dir = root_ / "devices/virtual/block" / name;
    Device(dir, major, minor, sectors);
    return dir;
  }
  // `disk` must be the path Disk() returned: the nesting is what ties a partition to its disk.
  // `start` and `sectors` count 512-byte units.
  fs::path Partition(const fs::path& disk, const std::string& name, int major, int minor, uint64_t start,
                     uint64_t sectors) {
    fs::path dir = disk / name;
    Device(dir, major, minor, sectors);
    Write(dir / "partition", "1");
    Write(dir / "start", std::to_string(start));
    return dir;
  }
  void Slave(const fs::path& holder, const std::string& name, const fs::path& slave) {
    fs::create_directories(holder / "slaves");
    fs::create_directory_symlink(slave, holder / "slaves" / name);
  }
  void Backing(const fs::path& loop, const std::string& file) {
    fs::create_directories(loop / "loop");
    Write(loop / "loop/backing_file", file);
  }

 private:
  // A major:minor pair can be used once per tree, because creating a second link of the same name
  // throws.
  void Device(const fs::path& dir, int major, int minor, uint64_t sectors) {
    fs::create_directories(dir);
    Write(dir / "dev", std::to_string(major) + ":" + std::to_string(minor));
    Write(dir / "size", std::to_string(sectors));
    fs::create_directory_symlink(dir,
                                 root_ / "dev/block" / (std::to_string(major) + ":" + std::to_string(minor)));
  }
  // The temporary stream is flushed and closed at the end of the statement, so the text is on disk
  // before anything reads it.
  static void Write(const fs::path& path, const std::string& text) { std::ofstream(path) << text << "\n"; }

  fs::path root_;
};

struct OverlapCase {
  const char* name;
  dev_t read;
  dev_t written;
  bool overlaps;
};

const dev_t kDisk = makedev(8, 0), kFirst = makedev(8, 1), kSecond = makedev(8, 2), kMapper = makedev(253, 0),
            kOtherDisk = makedev(8, 16), kUnknown = makedev(7, 99);

// With SetUp's numbers, sda1 covers sectors 100 to 300 and sda2 400 to 700 of sda. dm-0 has sda2
// as its slave, so it meets sda2 but not sda1. 7:99 is never added to the tree.
const OverlapCase kCases[] = {
    {"SamePartition", kFirst, kFirst, true},
    {"SiblingPartitions", kFirst, kSecond, false},
    {"WholeDiskAndItsPartition", kDisk, kSecond, true},
    {"PartitionAndItsWholeDisk", kSecond, kDisk, true},
    {"MapperOverThePartitionRead", kSecond, kMapper, true},
    {"MapperOverAnotherPartition", kFirst, kMapper, false},
    {"OtherDisk", kDisk, kOtherDisk, false},
    {"UnknownDeviceIsItself", kUnknown, kUnknown, true},
    {"UnknownAndKnown", kUnknown, kDisk, false},
};

class StorageOverlap : public ::testing::TestWithParam<OverlapCase> {
 protected:
  void SetUp() override {
    fs::path disk = tree.Disk("sda", 8, 0, 1000);
    tree.Partition(disk, "sda1", 8, 1, 100, 200);
    fs::path second = tree.Partition(disk, "sda2", 8, 2, 400, 300);
    fs::path mapper = tree.Disk("dm-0", 253, 0, 300);
    tree.Slave(mapper, "sda2", second);
    tree.Disk("sdb", 8, 16, 1000);
  }
  SysfsTree tree;
};

TEST_P(StorageOverlap, ComparesDiskRanges) {
  const OverlapCase& c = GetParam();
  EXPECT_EQ(StorageOverlaps(StorageOfBlockDevice(c.read, false, tree.Layout()),
                            StorageOfBlockDevice(c.written, true, tree.Layout())),
            c.overlaps);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Devices, StorageOverlap, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StorageOverlapPieces, PartitionIsAByteRangeOfItsDisk) {
  SysfsTree tree;
  fs::path disk = tree.Disk("sda", 8, 0, 1000);
  tree.Partition(disk, "sda1", 8, 1, 100, 200);
  std::vector<StoragePiece> pieces = StorageOfBlockDevice(makedev(8, 1), false, tree.Layout());
  ASSERT_EQ(pieces.size(), 1u);
  // The piece carries the disk's number, 8:0, rather than the partition's 8:1; that makes
  // partitions of one disk comparable.
  EXPECT_EQ(pieces[0].device, static_cast<uint64_t>(makedev(8, 0)));
  EXPECT_EQ(pieces[0].start, 100u * 512);
  // The end is exclusive: start 100 plus size 200 gives sector 300, or byte 153600.
  EXPECT_EQ(pieces[0].end, 300u * 512);
}

TEST(StorageOverlapPieces, LoopDeviceReachesItsBackingFile) {
  SysfsTree tree;
  char pattern[] = "/tmp/qx-backing-XXXXXX";
  int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  fs::path loop = tree.Disk("loop0", 7, 0, 100);
  // mkstemp has filled in `pattern`, so it now holds the real name of the file open as `fd`.
  tree.Backing(loop, pattern);
  struct stat backing {};
  ASSERT_EQ(fstat(fd, &backing), 0);
  // Reading the loop device reads the image file; reading the file itself
  // (the scanned image) and writing through the loop device meet there.
  std::vector<StoragePiece> throughLoop = StorageOfBlockDevice(makedev(7, 0), true, tree.Layout());
  EXPECT_TRUE(StorageOverlaps(StorageReadThrough(fd, tree.Layout()), throughLoop));
  // Writing beside the file on its file system does not touch its bytes.
  EXPECT_FALSE(StorageOverlaps(StorageReadThrough(fd, tree.Layout()),
                               StorageOfBlockDevice(backing.st_dev, true, tree.Layout())));
  close(fd);
  unlink(pattern);
}

}  // namespace
}  // namespace qx::platform
