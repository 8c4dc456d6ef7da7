// The device image over an open descriptor, on regular files: sector-size
// rules, reads clamped to the end, the raw driver's error texts, and the
// library reading through it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "storage/image/descriptor_file.h"
#include "platform/file/fault_injecting_file_system.h"
#include "storage/image/device_image.h"
#include "tests/support/support.h"

namespace qx {
namespace {

using test::TempDir;

// Drives OpenDeviceImage against a temporary file of 10000 known bytes that SetUp writes anew for
// each test. A test hands a descriptor or a platform File to OpenDeviceImage, then inspects the
// returned TSK_IMG_INFO through the library or directly through its read and imgstat callbacks.
// Ownership follows the result: a successful open passes the file to the image, which closes it in
// tsk_img_close, while a failed open leaves it with the caller.
class DeviceImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 10000 is 19 x 512 + 272, so the content ends inside a sector at both 512 and 4096; size and
    // end-of-file checks therefore also show that nothing is rounded to sectors.
    content_ = test::RandomBytes(10000, 42);
    test::WriteFile(dir_.File("disk.img"), content_);
  }
  int OpenImageFile() { return open(dir_.File("disk.img").c_str(), O_RDONLY | O_CLOEXEC); }
  // F_GETFD only reads the descriptor's flags and fails once the number is closed. Descriptor
  // numbers are reused, so nothing may be opened between the close under test and this check.
  static bool DescriptorOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

  TempDir dir_;
  std::string content_;
};

TEST_F(DeviceImageTest, SectorSizeZeroMeans512AndLargerMultiplesAreKept) {
  // The first pair asks for 0 and must come back as 512; the other two must come back as asked.
  for (auto [asked, expected] : {std::pair{0u, 512u}, {512u, 512u}, {4096u, 4096u}}) {
    int fd = OpenImageFile();
    TSK_IMG_INFO* image = OpenDeviceImage(fd, asked);
    ASSERT_NE(image, nullptr) << tsk_error_get();
    EXPECT_EQ(image->sector_size, expected);
    EXPECT_EQ(image->size, 10000);
    tsk_img_close(image);
    EXPECT_FALSE(DescriptorOpen(fd)) << "closing the image closes its descriptor";
  }
}

TEST_F(DeviceImageTest, BadSectorSizesFailAndLeaveTheDescriptorToTheCaller) {
  struct Case {
    uint32_t size;
    const char* message;
  };
  // 520 is large enough but leaves a remainder of 8 over 512; 256 is refused for being too small,
  // with its own message.
  for (const Case& c : {Case{520, "sector size is not a multiple of 512 (520)"},
                        Case{256, "sector size is less than 512 bytes (256)"}}) {
    int fd = OpenImageFile();
    EXPECT_EQ(OpenDeviceImage(fd, c.size), nullptr);
    EXPECT_EQ(tsk_error_get_errno(), static_cast<uint32_t>(TSK_ERR_IMG_ARG));
    EXPECT_STREQ(tsk_error_get_errstr(), c.message);
    EXPECT_TRUE(DescriptorOpen(fd));
    // The failed open did not take the descriptor, so the test has to close it itself.
    close(fd);
  }
}

TEST_F(DeviceImageTest, FailedOpenGivesTheFileBack) {
  std::unique_ptr<platform::File> file = std::make_unique<DescriptorFile>(OpenImageFile(), "disk.img");
  // 700 is no multiple of 512, so this open fails. The file pointer must stay filled, because the
  // same object is opened again below with a valid size.
  EXPECT_EQ(OpenDeviceImage(file, 700), nullptr);
  ASSERT_NE(file, nullptr);
  TSK_IMG_INFO* image = OpenDeviceImage(file, 512);
  ASSERT_NE(image, nullptr);
  // Success moves the file into the image and leaves the caller's pointer null; from here
  // tsk_img_close ends its life.
  EXPECT_EQ(file, nullptr);
  tsk_img_close(image);
}

TEST_F(DeviceImageTest, FoldersAreRefused) {
  int fd = open(dir_.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_EQ(OpenDeviceImage(fd, 512), nullptr);
  EXPECT_EQ(tsk_error_get_errno(), static_cast<uint32_t>(TSK_ERR_IMG_MAGIC));
  EXPECT_STREQ(tsk_error_get_errstr(), "raw_open: image is a directory");
  close(fd);
}

TEST_F(DeviceImageTest, ReadsGoToTheDescriptorAndStopAtTheEnd) {
  TSK_IMG_INFO* image = OpenDeviceImage(OpenImageFile(), 512);
  ASSERT_NE(image, nullptr);
  char buffer[4096];
  // Through the library (and its cache) ...
  ASSERT_EQ(tsk_img_read(image, 1000, buffer, 3000), 3000);
  EXPECT_EQ(std::string(buffer, 3000), content_.substr(1000, 3000));
  // ... and the driver's own read: a read past the end returns what exists.
  EXPECT_EQ(image->read(image, 9000, buffer, 4096), 1000);
  EXPECT_EQ(std::string(buffer, 1000), content_.substr(9000));

  // An offset exactly at the end is an error, not a read of zero bytes, and its text differs from
  // that of an offset beyond the end.
  EXPECT_EQ(image->read(image, 10000, buffer, 10), -1);
  EXPECT_STREQ(tsk_error_get_errstr(), "raw_read: offset 10000 not found in any segments");
  EXPECT_EQ(image->read(image, 10001, buffer, 10), -1);
  EXPECT_STREQ(tsk_error_get_errstr(), "raw_read: offset 10001 too large");
  EXPECT_EQ(tsk_error_get_errno(), static_cast<uint32_t>(TSK_ERR_IMG_READ_OFF));
  tsk_img_close(image);
}

TEST_F(DeviceImageTest, StatusNamesARawImageOfItsSize) {
  TSK_IMG_INFO* image = OpenDeviceImage(OpenImageFile(), 512);
  ASSERT_NE(image, nullptr);
  char* text = nullptr;
  size_t length = 0;
  FILE* stream = open_memstream(&text, &length);
  image->imgstat(image, stream);
  // A memory stream sets text and length reliably only after a flush or close, so the stream is
  // closed before they are read. The buffer then belongs to the test, which frees it.
  fclose(stream);
  EXPECT_EQ(std::string(text, length),
            "IMAGE FILE INFORMATION\n--------------------------------------------\nImage Type: raw\n"
            "\nSize in bytes: 10000\n");
  free(text);
  tsk_img_close(image);
}

TEST_F(DeviceImageTest, ReadErrorsOfTheDeviceAreReadErrors) {
  platform::FaultInjectingFileSystem faulty;
  faulty.FailReads(dir_.File("disk.img"), 4096, 512);
  std::unique_ptr<platform::File> file;
  ASSERT_TRUE(faulty.OpenReadOnly(dir_.File("disk.img"), &file).ok());
  TSK_IMG_INFO* image = OpenDeviceImage(file, 512);
  ASSERT_NE(image, nullptr);
  char buffer[512];
  // Calling the driver's read directly keeps each request at 512 bytes. The library's cache may
  // read a larger piece, which could touch the failing range at 4096 already in this first read.
  EXPECT_EQ(image->read(image, 0, buffer, 512), 512);
  EXPECT_EQ(image->read(image, 4096, buffer, 512), -1);
  // A failing device gives TSK_ERR_IMG_READ, distinct from the TSK_ERR_IMG_READ_OFF of a bad
  // offset.
  EXPECT_EQ(tsk_error_get_errno(), static_cast<uint32_t>(TSK_ERR_IMG_READ));
  tsk_img_close(image);
}

TEST_F(DeviceImageTest, TheSleuthKitOpensAFileSystemThroughIt) {
  std::string image = dir_.File("fat.img");
  QX_REQUIRE_FIXTURE(test::MakeFatImage(image, {16, 16 << 20, 512, 0, "DEV"}, {{"a.txt", "hello"}}));
  int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  TSK_IMG_INFO* img = OpenDeviceImage(fd, 0);
  ASSERT_NE(img, nullptr);
  TSK_FS_INFO* fs = tsk_fs_open_img(img, 0, TSK_FS_TYPE_DETECT);
  ASSERT_NE(fs, nullptr) << tsk_error_get();
  EXPECT_TRUE(TSK_FS_TYPE_ISFAT(fs->ftype));
  TSK_FS_FILE* file = tsk_fs_file_open(fs, nullptr, "/a.txt");
  ASSERT_NE(file, nullptr);
  char text[5];
  EXPECT_EQ(tsk_fs_file_read(file, 0, text, 5, TSK_FS_FILE_READ_FLAG_NONE), 5);
  // The five bytes carry no terminating zero, so the string is built with an explicit length.
  EXPECT_EQ(std::string(text, 5), "hello");
  // Close from the inside out: the file refers to the file system, which reads through the image.
  tsk_fs_file_close(file);
  tsk_fs_close(fs);
  tsk_img_close(img);
}

}  // namespace
}  // namespace qx
