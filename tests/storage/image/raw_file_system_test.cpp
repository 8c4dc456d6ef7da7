// The raw file system over a partition: sized to the partition, at its byte
// offset, in the image's sectors, every block allocated.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "storage/image/device_image.h"
#include "storage/image/raw_file_system.h"
#include "tests/support/support.h"

namespace qx {
namespace {

// Checks OpenRawFileSystem on images holding one MBR partition, with the sector size, start and
// length taken from a RawCase. Each run builds the disk, opens it as a device image, lets the
// library find the partition, and compares the resulting file system's offset and block range with
// the case. The error test needs no disk, since it passes a null partition and one without a
// volume system.
struct RawCase {
  int sectorSize;
  uint64_t start;  // in sectors
  uint64_t length;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in RawCase's namespace. The
// first case prints as 512@2048+1000.
void PrintTo(const RawCase& c, std::ostream* out) { *out << c.sectorSize << "@" << c.start << "+" << c.length; }

class RawFileSystem : public ::testing::TestWithParam<RawCase> {};

TEST_P(RawFileSystem, CoversExactlyThePartition) {
  const RawCase& c = GetParam();
  test::TempDir dir;
  std::string disk = dir.File("disk.img");
  // The 8 MiB disk must hold every case; the largest ends at (256 + 1000) x 4096 = 5144576 bytes.
  QX_REQUIRE_FIXTURE(test::MakePartitionedImage(disk, 8 * 1024 * 1024, test::PartitionTable::kMbr,
                                                {{c.start, c.length, "83", ""}}, c.sectorSize));
  int fd = open(disk.c_str(), O_RDONLY | O_CLOEXEC);
  TSK_IMG_INFO* image = OpenDeviceImage(fd, c.sectorSize);
  ASSERT_NE(image, nullptr) << tsk_error_get();
  TSK_VS_INFO* vs = tsk_vs_open(image, 0, TSK_VS_TYPE_DOS);
  ASSERT_NE(vs, nullptr) << tsk_error_get();
  const TSK_VS_PART_INFO* partition = nullptr;
  for (TSK_PNUM_T i = 0; i < vs->part_count; ++i) {
    const TSK_VS_PART_INFO* p = tsk_vs_part_get(vs, i);
    // The library also lists entries for the table itself and for unused space, so only the
    // allocated flag picks out the partition.
    if (p->flags & TSK_VS_PART_FLAG_ALLOC) partition = p;
  }
  ASSERT_NE(partition, nullptr);
  TSK_FS_INFO* fs = OpenRawFileSystem(partition);
  ASSERT_NE(fs, nullptr) << tsk_error_get();
  EXPECT_EQ(fs->ftype, TSK_FS_TYPE_RAW);
  // The offset is in bytes, the start in sectors: 63 x 512 gives 32256, and 256 x 4096 gives
  // 1048576.
  EXPECT_EQ(fs->offset, static_cast<TSK_OFF_T>(c.start * c.sectorSize));
  EXPECT_EQ(fs->block_size, static_cast<unsigned>(c.sectorSize));
  EXPECT_EQ(fs->block_count, c.length);
  EXPECT_EQ(fs->first_block, 0u);
  // Block numbers count from the partition's start, so 1000 blocks run from 0 to 999.
  EXPECT_EQ(fs->last_block, c.length - 1);
  EXPECT_EQ(fs->last_block_act, c.length - 1);
  for (TSK_DADDR_T block : {TSK_DADDR_T{0}, TSK_DADDR_T{c.length / 2}, TSK_DADDR_T{c.length - 1}})
    EXPECT_TRUE(fs->block_getflags(fs, block) & TSK_FS_BLOCK_FLAG_ALLOC) << block;
  // The partition entry belongs to the volume system, which in turn uses the image, hence this
  // closing order.
  tsk_fs_close(fs);
  tsk_vs_close(vs);
  tsk_img_close(image);
}

INSTANTIATE_TEST_SUITE_P(Sectors, RawFileSystem,
                         ::testing::Values(RawCase{512, 2048, 1000}, RawCase{512, 63, 4000},
                                           RawCase{4096, 256, 1000}),
                         [](const auto& info) {
                           // Test names must be unique and use only letters, digits and
                           // underscores; the first case becomes Sector512Start2048.
                           return "Sector" + std::to_string(info.param.sectorSize) + "Start" +
                                  std::to_string(info.param.start);
                         });

TEST(RawFileSystemErrors, NoPartitionOrNoVolumeSystem) {
  EXPECT_EQ(OpenRawFileSystem(nullptr), nullptr);
  EXPECT_EQ(tsk_error_get_errno(), static_cast<uint32_t>(TSK_ERR_FS_ARG));
  EXPECT_STREQ(tsk_error_get_errstr(), "tsk_fs_open_vol: Null vpart handle");
  // Zero initialisation leaves its volume system pointer null, which leads past the first check to
  // the second message.
  TSK_VS_PART_INFO orphan{};
  EXPECT_EQ(OpenRawFileSystem(&orphan), nullptr);
  EXPECT_STREQ(tsk_error_get_errstr(), "tsk_fs_open_vol: Null vs handle");
}

}  // namespace
}  // namespace qx
