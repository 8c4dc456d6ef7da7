#include "storage/image/device_image.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <new>

#include "common/thread/end_progress.h"
#include "storage/image/descriptor_file.h"

namespace qx {

namespace {

// The library image record comes first, so the library's pointer to it is
// also a pointer to the whole state (the external-image interface relies on
// exactly this).
struct DeviceImageState {
  TSK_IMG_INFO info;
  uint64_t magic;
  std::unique_ptr<platform::File> device;
  uint64_t size;
  // The library prints image names in some messages; ours is one empty name.
  TSK_TCHAR emptyName[1];
  TSK_TCHAR* names[1];
};

constexpr uint64_t kDeviceImageMagic = 0x5158'4445'5649'4345ULL;  // "QXDEVICE"

DeviceImageState* StateOf(TSK_IMG_INFO* image) {
  if (!image || image->tag != TSK_IMG_INFO_TAG || image->itype != TSK_IMG_TYPE_EXTERNAL) return nullptr;
  auto* state = reinterpret_cast<DeviceImageState*>(image);
  return state->magic == kDeviceImageMagic ? state : nullptr;
}

ssize_t DeviceImageRead(TSK_IMG_INFO* image, TSK_OFF_T offset, char* buffer, size_t length) {
  DeviceImageState* state = StateOf(image);
  if (tsk_verbose) tsk_fprintf(stderr, "raw_read: byte offset: %" PRIdOFF " len: %zu\n", offset, length);
  if (!state || offset < 0) {
    tsk_error_reset();
    tsk_error_set_errno(TSK_ERR_IMG_READ_OFF);
    tsk_error_set_errstr("raw_read: offset %" PRIdOFF " too large", offset);
    return -1;
  }
  uint64_t start = static_cast<uint64_t>(offset);
  if (start > state->size) {
    tsk_error_reset();
    tsk_error_set_errno(TSK_ERR_IMG_READ_OFF);
    tsk_error_set_errstr("raw_read: offset %" PRIdOFF " too large", offset);
    return -1;
  }
  if (start == state->size) {
    tsk_error_reset();
    tsk_error_set_errno(TSK_ERR_IMG_READ_OFF);
    tsk_error_set_errstr("raw_read: offset %" PRIdOFF " not found in any segments", offset);
    return -1;
  }
  // Device semantics: never ask for bytes past the end.
  size_t wanted = length;
  if (wanted > state->size - start) wanted = static_cast<size_t>(state->size - start);
  size_t got = 0;
  platform::IoStatus status = state->device->ReadAt(start, buffer, wanted, &got);
  // A read that answered, with bytes or an error, is progress: a worker
  // asked to stop at the program's end gets there through such reads, and
  // only one that never answers makes the end wait for nothing.
  NoteEndProgress();
  if (!status.ok()) {
    tsk_error_reset();
    tsk_error_set_errno(TSK_ERR_IMG_READ);
    tsk_error_set_errstr("raw_read: file \"%s\" offset: %" PRIdOFF " read len: %zu - %d", state->device->Path().c_str(),
                         offset, wanted, status.error());
    return -1;
  }
  return static_cast<ssize_t>(got);
}

void DeviceImageClose(TSK_IMG_INFO* image) {
  DeviceImageState* state = StateOf(image);
  if (!state) return;
  state->magic = 0;
  delete state;
}

void DeviceImageStatus(TSK_IMG_INFO* image, FILE* stream) {
  tsk_fprintf(stream, "IMAGE FILE INFORMATION\n");
  tsk_fprintf(stream, "--------------------------------------------\n");
  tsk_fprintf(stream, "Image Type: raw\n");
  tsk_fprintf(stream, "\nSize in bytes: %" PRIdOFF "\n", image->size);
}

void SetOpenError(uint32_t error, const char* text, long value) {
  tsk_error_reset();
  tsk_error_set_errno(error);
  tsk_error_set_errstr(text, value);
}

}  // namespace

int64_t DeviceImageSize(platform::File& device) {
  int fd = device.Descriptor();
  struct stat status {};
  if (fd >= 0 && fstat(fd, &status) != 0) {
    tsk_error_reset();
    tsk_error_set_errno(TSK_ERR_IMG_STAT);
    tsk_error_set_errstr("raw_open: image - %s", strerror(errno));
    return -2;
  }
  if (fd >= 0 && S_ISDIR(status.st_mode)) {
    tsk_error_reset();
    tsk_error_set_errno(TSK_ERR_IMG_MAGIC);
    tsk_error_set_errstr("raw_open: image is a directory");
    return -3;
  }
  uint64_t size = 0;
  platform::IoStatus sized = device.Size(&size);
  if (!sized.ok() || size > static_cast<uint64_t>(INT64_MAX)) {
    SetOpenError(TSK_ERR_IMG_OPEN, "raw_open: file size: %ld", sized.error());
    return -1;
  }
  return static_cast<int64_t>(size);
}

TSK_IMG_INFO* OpenDeviceImage(std::unique_ptr<platform::File>& device, uint32_t sectorSize) {
  if (!device) {
    SetOpenError(TSK_ERR_IMG_ARG, "raw_open: no device (%ld)", 0);
    return nullptr;
  }
  if (sectorSize > 0 && sectorSize < 512) {
    SetOpenError(TSK_ERR_IMG_ARG, "sector size is less than 512 bytes (%ld)", static_cast<long>(sectorSize));
    return nullptr;
  }
  if (sectorSize % 512 != 0) {
    SetOpenError(TSK_ERR_IMG_ARG, "sector size is not a multiple of 512 (%ld)", static_cast<long>(sectorSize));
    return nullptr;
  }
  int64_t size = DeviceImageSize(*device);
  // A device whose size is unknown could never be read: refuse it at once
  // instead of keeping an image on which every read fails.
  if (size < 0) return nullptr;
  if (sectorSize == 0) {
    sectorSize = 512;
    struct stat status {};
    int logical = 0;
    int fd = device->Descriptor();
    if (fd >= 0 && fstat(fd, &status) == 0 && S_ISBLK(status.st_mode) && ioctl(fd, BLKSSZGET, &logical) == 0 &&
        logical >= 512 && logical % 512 == 0)
      sectorSize = static_cast<uint32_t>(logical);
  }

  // Zeroed: the library's record, cache slots included, must start empty.
  auto* state = new (std::nothrow) DeviceImageState{};
  if (!state) {
    SetOpenError(TSK_ERR_IMG_OPEN, "raw_open: out of memory (%ld)", 0);
    return nullptr;
  }
  state->magic = kDeviceImageMagic;
  state->size = static_cast<uint64_t>(size);
  TSK_IMG_INFO* image = tsk_img_open_external(state, size, sectorSize, DeviceImageRead, DeviceImageClose,
                                              DeviceImageStatus);
  if (!image) {
    // The library refused before taking the record: free it without the
    // close operation, which would release the caller's device.
    delete state;
    return nullptr;
  }
  state->names[0] = state->emptyName;
  image->images = state->names;
  image->num_img = 1;
  state->device = std::move(device);
  if (tsk_verbose)
    tsk_fprintf(stderr, "raw_open: segment: 0  size: %" PRIdOFF "  max offset: %" PRIdOFF "  path: %s\n", size,
                size, state->device->Path().c_str());
  return image;
}

TSK_IMG_INFO* OpenDeviceImage(int fd, uint32_t sectorSize) {
  if (fd < 0) {
    SetOpenError(TSK_ERR_IMG_OPEN, "raw_open: file (error %ld)", EBADF);
    return nullptr;
  }
  auto file = std::make_unique<DescriptorFile>(fd, "fd " + std::to_string(fd));
  DescriptorFile* raw = file.get();
  std::unique_ptr<platform::File> device = std::move(file);
  TSK_IMG_INFO* image = OpenDeviceImage(device, sectorSize);
  if (!image) raw->Release();  // the caller keeps its descriptor
  return image;
}

platform::File* DeviceImageFile(TSK_IMG_INFO* image) {
  DeviceImageState* state = StateOf(image);
  return state ? state->device.get() : nullptr;
}

}  // namespace qx
