// ExtentReader: reads bytes of a found file's extents through The Sleuth
// Kit in the unit of its place: unit 1 (file-system blocks) through the file
// system, so that block 0 is the file system's first byte; unit 0 (device
// sectors) through the image under it, in the image's sector size. A hole
// (start kHoleStart) or missing data (kMissingStart) reads as zeros without
// touching the device. Nothing is ever asked of the device past its end: an
// image whose size is not a multiple of the unit ends inside its last unit,
// and a file's last bytes may lie just before that end.
//
// Every address is computed with overflow checks: places come from saved
// scans and damaged disks, and an extent that points past 2^64 bytes is a
// failed read, not a wrapped one.
//
// Thread-safety: no state of its own beyond the file system, which the
// library serialises.
#pragma once

#include <tsk/libtsk.h>

#include <cstddef>
#include <cstdint>

#include "storage/model/abstract_file_place.h"

namespace qx {

class CAbstractFileSystem;

class ExtentReader {
 public:
  ExtentReader(const CAbstractFileSystem& fs, uint8_t unit);

  // Bytes per unit of the place: the block size or the image's sector size.
  uint64_t UnitBytes() const { return unitBytes_; }
  // False when there is nothing to read through (no file system record).
  bool Usable() const { return fs_ != nullptr; }

  // Reads `length` bytes from byte `offset` inside `extent` into `buffer`.
  // True only when every byte arrived.
  bool Read(const FileExtent& extent, uint64_t offset, void* buffer, size_t length) const;

  // Reads the part of those `length` bytes that lies before the end of the
  // device: `*got` receives its length (less than `length` only where the
  // device ends inside the range), the rest of `buffer` is zero-filled. True
  // when every byte of that part arrived; false (and `*got` 0) when a read
  // failed or the range's address overflows.
  bool ReadBeforeDeviceEnd(const FileExtent& extent, uint64_t offset, void* buffer, size_t length,
                           size_t* got) const;

  // The extent's length in bytes, saturated at UINT64_MAX.
  uint64_t ExtentBytes(const FileExtent& extent) const;

 private:
  TSK_FS_INFO* fs_;
  uint8_t unit_;
  uint64_t unitBytes_;
};

}  // namespace qx
