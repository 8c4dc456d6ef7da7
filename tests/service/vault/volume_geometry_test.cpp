// Volume identification and boot-sector geometry, on boot sectors made by
// mkfs.vfat and mkntfs with the sizes the table names.
#include "service/vault/volume_geometry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "tests/support/support.h"

namespace qx::service {
namespace {

// Checks ParseBootSector and IdentifyFileSystem against freshly formatted images, a hand-damaged
// buffer and a table of type names. BootSector reads the start of an image into a zero-filled
// buffer and reports no error, so a missing or short image reaches the parser as zeros. The
// expected sizes are the ones passed to the formatting tool; for FAT, DataAreaStart adds the data
// offset as fsck.fat sees it. The image tests skip themselves when their formatting tool is
// absent, while the other two need no tools.
std::vector<uint8_t> BootSector(const std::string& image) {
  std::vector<uint8_t> bytes(kBootSectorBytes);
  std::ifstream(image, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), bytes.size());
  return bytes;
}

// The FAT data offset the way the kernel's tools count it: the first data
// sector, from fsck.fat's verbose report ("Data area starts at byte N").
uint64_t DataAreaStart(const std::string& image) {
  // With -n fsck.fat changes nothing on the image, so the boot sector read earlier still matches
  // it.
  const qx::test::CommandResult result = qx::test::RunCommand({"fsck.fat", "-n", "-v", image});
  const size_t at = result.out.find("Data area starts at byte ");
  // 0 stands for "no answer", for instance when the report lacks the line; the caller then leaves
  // out the offset comparison.
  if (at == std::string::npos) return 0;
  // stoull stops at the first character that is not a digit, so the rest of the report may follow
  // the number.
  return std::stoull(result.out.substr(at + std::strlen("Data area starts at byte ")));
}

TEST(VolumeGeometry, FatImages) {
  if (!qx::test::HaveTool("mkfs.vfat")) GTEST_SKIP() << "mkfs.vfat (dosfstools) is not installed";
  // The values are strings because they go to mkfs.vfat as arguments; the checks convert them, so
  // "4096" and "2" expect a cluster of 8192 bytes.
  struct Case {
    const char* fatBits;
    const char* sectorSize;
    const char* sectorsPerCluster;
    const char* size;
  } cases[] = {{"12", "512", "4", "4M"},    {"16", "512", "8", "64M"},  {"32", "512", "1", "64M"},
               {"32", "4096", "1", "300M"}, {"16", "4096", "2", "64M"}, {"32", "512", "16", "300M"}};
  qx::test::TempDir dir("geometry");
  for (const Case& c : cases) {
    const std::string image =
        dir.File(std::string("fat") + c.fatBits + "-" + c.sectorSize + "-" + c.sectorsPerCluster);
    // truncate makes a sparse file, so even the 300M images take up little real space.
    ASSERT_TRUE(qx::test::RunCommand({"truncate", "-s", c.size, image}).Ok());
    const qx::test::CommandResult made = qx::test::RunCommand(
        {"mkfs.vfat", "-F", c.fatBits, "-S", c.sectorSize, "-s", c.sectorsPerCluster, image});
    ASSERT_TRUE(made.Ok()) << made.Describe();
    const std::vector<uint8_t> boot = BootSector(image);
    VolumeGeometry geometry;
    ErrorState state;
    ASSERT_TRUE(ParseBootSector(boot.data(), boot.size(), VolumeKind::kFat, &geometry, &state)) << image;
    EXPECT_EQ(geometry.sectorSize, std::stoul(c.sectorSize)) << image;
    EXPECT_EQ(geometry.clusterSize, std::stoul(c.sectorSize) * std::stoul(c.sectorsPerCluster)) << image;
    const uint64_t expected = DataAreaStart(image);
    if (expected != 0) {
      EXPECT_EQ(geometry.fatDataOffset, expected) << image;
    }
  }
}

TEST(VolumeGeometry, NtfsImagesAndLargeClusters) {
  if (!qx::test::HaveTool("mkntfs")) GTEST_SKIP() << "mkntfs (ntfs-3g) is not installed";
  qx::test::TempDir dir("geometry");
  // With 512-byte sectors, 65536 is 128 sectors per cluster, but 131072 is 256, which does not fit
  // the single byte at offset 13 as a plain count. The parser has to handle the encoded form too.
  for (const unsigned cluster : {512u, 4096u, 65536u, 131072u}) {
    const std::string image = dir.File("ntfs-" + std::to_string(cluster));
    ASSERT_TRUE(qx::test::RunCommand({"truncate", "-s", "64M", image}).Ok());
    const qx::test::CommandResult made =
        qx::test::RunCommand({"mkntfs", "-F", "-Q", "-q", "-c", std::to_string(cluster), image});
    if (!made.Ok() && cluster > 65536) continue;  // older mkntfs stop at 64 KiB
    ASSERT_TRUE(made.Ok()) << made.Describe();
    const std::vector<uint8_t> boot = BootSector(image);
    VolumeKind kind;
    // Starts as true so that the check below proves the call really sets it to false.
    bool testType = true;
    ErrorState state;
    // "fuseblk" does not tell which file system is behind it, so the boot sector has to decide;
    // with an exFAT sector the same type is refused in FileSystemTypes.
    ASSERT_TRUE(IdentifyFileSystem("fuseblk", boot.data(), boot.size(), false, &kind, &testType, &state));
    EXPECT_EQ(kind, VolumeKind::kNtfs);
    EXPECT_FALSE(testType);
    VolumeGeometry geometry;
    ASSERT_TRUE(ParseBootSector(boot.data(), boot.size(), VolumeKind::kNtfs, &geometry, &state))
        << cluster << " byte 13 = " << int(boot[13]) << " sector " << int(boot[11] | boot[12] << 8);
    EXPECT_EQ(geometry.sectorSize, 512u);
    EXPECT_EQ(geometry.clusterSize, cluster);
    EXPECT_EQ(geometry.fatDataOffset, 0u);
  }
}

TEST(VolumeGeometry, DamagedBootSectorsAreUnknown) {
  std::vector<uint8_t> boot(kBootSectorBytes, 0);
  boot[11] = 0x00;  // sector size 0 would divide by zero
  boot[12] = 0x00;
  boot[13] = 1;
  VolumeGeometry geometry;
  ErrorState state;
  EXPECT_FALSE(ParseBootSector(boot.data(), boot.size(), VolumeKind::kFat, &geometry, &state));
  EXPECT_NE(state.text().find("Unknown type of file system (fat)."), std::string::npos) << state.text();
  // Offsets 11 and 12 hold the sector size with the low byte first: 0x00 and 0x02 make 0x0200.
  boot[12] = 0x02;  // 512
  boot[13] = 3;     // not a power of two
  state.clear();
  EXPECT_FALSE(ParseBootSector(boot.data(), boot.size(), VolumeKind::kNtfs, &geometry, &state));
  // 8 is a power of two again, so the cluster size is no longer a reason to refuse the sector.
  boot[13] = 8;
  boot[14] = 0;  // no reserved sectors
  EXPECT_FALSE(ParseBootSector(boot.data(), boot.size(), VolumeKind::kFat, &geometry, &state));
}

TEST(VolumeGeometry, FileSystemTypes) {
  struct Case {
    const char* type;
    bool allowTest;
    bool known;
    VolumeKind kind;
    bool testType;
  } cases[] = {
      {"vfat", false, true, VolumeKind::kFat, false},    {"msdos", false, true, VolumeKind::kFat, false},
      {"ntfs3", false, true, VolumeKind::kNtfs, false},  {"ntfs", false, true, VolumeKind::kNtfs, false},
      {"exfat", false, false, VolumeKind::kNtfs, false}, {"fuseblk", false, false, VolumeKind::kNtfs, false},
      {"ext4", false, false, VolumeKind::kNtfs, false},  {"ext4", true, true, VolumeKind::kNtfs, true}};
  // Every row gets this exFAT sector, so the vfat and ntfs rows show that their type name is
  // enough, whatever the bytes say. The initializer gives 11 of the 16 bytes; the rest are zero.
  const uint8_t exfatBoot[16] = {0xEB, 0x76, 0x90, 'E', 'X', 'F', 'A', 'T', ' ', ' ', ' '};
  for (const Case& c : cases) {
    VolumeKind kind = VolumeKind::kNtfs;
    bool testType = false;
    ErrorState state;
    EXPECT_EQ(IdentifyFileSystem(c.type, exfatBoot, sizeof exfatBoot, c.allowTest, &kind, &testType, &state),
              c.known)
        << c.type;
    // `kind` and `testType` are compared for known types only; in the other rows those columns are
    // mere fillers. The two ext4 rows differ in `allowTest`, which alone decides whether the type
    // is accepted.
    if (c.known) {
      EXPECT_EQ(kind, c.kind) << c.type;
      EXPECT_EQ(testType, c.testType) << c.type;
    } else {
      EXPECT_NE(state.text().find(std::string("Unknown type of file system (") + c.type + ")."),
                std::string::npos)
          << state.text();
    }
  }
}

}  // namespace
}  // namespace qx::service
