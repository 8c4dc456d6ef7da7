// The quick scan through The Sleuth Kit over an image whose bytes come from
// the input: the device image reads them from a memory file, the library
// opens whatever file system it detects, and the walk (the library's, or the
// program's own for exFAT), the extent rules and the free-space map run over
// it with existing files included. Every walk must end without a crash.
//
// Seeds: small images of any file system (for example the decompressed
// images of tests/fixtures/external, or FAT and ext2 images made with
// mkfs.vfat and mke2fs).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "session/walk_state.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/image/device_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("fuzz-image", MFD_CLOEXEC);
  if (fd < 0) return 0;
  size_t written = 0;
  while (written < size) {
    ssize_t put = write(fd, data + written, size - written);
    if (put <= 0) break;
    written += static_cast<size_t>(put);
  }
  TSK_IMG_INFO* image = qx::OpenDeviceImage(fd, 0);
  if (!image) {
    close(fd);
    return 0;
  }
  if (TSK_FS_INFO* fsInfo = tsk_fs_open_img(image, 0, TSK_FS_TYPE_DETECT)) {
    qx::CAbstractFileSystem fs(fsInfo);
    fs.unmounted = 1;
    qx::WalkStopRequested() = 0;
    std::unique_ptr<qx::WalkBatch> found = fs.QuickScan({});
    std::unique_ptr<qx::CAbstractFilePlace> free = fs.BuildFreeSpaceMap({});
  }
  tsk_error_reset();
  tsk_img_close(image);
  return 0;
}
