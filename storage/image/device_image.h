// The device image: a disk, partition or image file that is already open,
// presented to The Sleuth Kit as one of its images, so that every volume
// system, file system and raw read of the library goes to that descriptor.
//
// Unlike the library's own raw driver it opens nothing by name, takes the
// size from the device (BLKGETSIZE64 for block devices, the file size
// otherwise), clamps reads to that size, and keeps the descriptor open for
// the image's whole life. Disk-image files the user attaches are opened with
// the library's raw driver instead.
//
// Errors go through the library's per-thread error state with the raw
// driver's wording ("raw_open: ...", "raw_read: ..."), as its own drivers do.
//
// Thread-safety: reads use pread and keep no position, so the library may
// read one image from several threads (it serialises its cache itself).
#pragma once

#include <tsk/libtsk.h>

#include <cstdint>
#include <memory>

#include "platform/file/file.h"

namespace qx {

// Wraps `device` in a library image with `sectorSize`-byte sectors. 0 means
// the device's logical sector size (BLKSSZGET) for a block device and 512 for
// anything else. Sizes from 1 to 511 and sizes that are not a multiple of 512
// fail the open.
//
// On success the image owns the device (`device` is emptied) and
// tsk_img_close releases both. On failure null is returned, the library's
// error state says why, and `device` still holds the caller's file.
TSK_IMG_INFO* OpenDeviceImage(std::unique_ptr<platform::File>& device, uint32_t sectorSize);

// The same over a bare descriptor (for example one received from the
// protection service). The image owns `fd` on success only; after a failure
// the caller still owns and must close it.
TSK_IMG_INFO* OpenDeviceImage(int fd, uint32_t sectorSize);

// Size in bytes of `device`, or a negative error with the library's error
// state set: -2 when it cannot be examined, -3 when it is a folder, -1 when
// its size cannot be found.
int64_t DeviceImageSize(platform::File& device);

// The file a device image reads from; null for images that are not ours.
platform::File* DeviceImageFile(TSK_IMG_INFO* image);

}  // namespace qx
