// The device image over real block devices: the size and the logical sector
// size come from the device (BLKGETSIZE64, BLKSSZGET).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "storage/image/device_image.h"
#include "tests/support/support.h"

namespace qx {
namespace {

TEST(DeviceImageOnLoopDevices, SizeAndSectorSizeComeFromTheDevice) {
  for (int sectorSize : {512, 4096}) {
    test::TempDir dir;
    std::string backing = dir.File("backing.img");
    test::WriteFile(backing, test::RandomBytes(3 * 1024 * 1024, 9));
    test::LoopDevice loop;
    QX_REQUIRE_FIXTURE(loop.Attach(backing, 0, 0, sectorSize, /*readOnly=*/true));
    int fd = open(loop.Path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    TSK_IMG_INFO* image = OpenDeviceImage(fd, 0);
    ASSERT_NE(image, nullptr) << tsk_error_get();
    EXPECT_EQ(image->sector_size, static_cast<unsigned>(sectorSize));
    EXPECT_EQ(image->size, 3 * 1024 * 1024);
    char tail[100];
    EXPECT_EQ(image->read(image, 3 * 1024 * 1024 - 100, tail, 4096), 100);
    tsk_img_close(image);
  }
}

}  // namespace
}  // namespace qx
