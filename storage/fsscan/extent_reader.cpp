#include "storage/fsscan/extent_reader.h"

#include <cstring>

#include "storage/fsscan/abstract_file_system.h"

namespace qx {

ExtentReader::ExtentReader(const CAbstractFileSystem& fs, uint8_t unit)
    : fs_(fs.FsInfo()), unit_(unit), unitBytes_(unit == DeviceSectors ? fs.SectorSize() : fs.blockSize) {
  if (unitBytes_ == 0) unitBytes_ = 512;
}

uint64_t ExtentReader::ExtentBytes(const FileExtent& extent) const {
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(extent.length, unitBytes_, &bytes)) return UINT64_MAX;
  return bytes;
}

bool ExtentReader::Read(const FileExtent& extent, uint64_t offset, void* buffer, size_t length) const {
  if (length == 0) return true;
  if (HasNoPlace(extent)) {
    std::memset(buffer, 0, length);
    return true;
  }
  if (!fs_) return false;
  uint64_t at = 0;
  if (__builtin_mul_overflow(extent.start, unitBytes_, &at) || __builtin_add_overflow(at, offset, &at) ||
      at > static_cast<uint64_t>(INT64_MAX) - length)
    return false;
  ssize_t got =
      unit_ == DeviceSectors
          ? tsk_img_read(fs_->img_info, static_cast<TSK_OFF_T>(at), static_cast<char*>(buffer), length)
          : tsk_fs_read(fs_, static_cast<TSK_OFF_T>(at), static_cast<char*>(buffer), length);
  if (got < 0 || static_cast<size_t>(got) != length) {
    // The library keeps its error per thread; a failure handled here must
    // not surface in the next unrelated message.
    tsk_error_reset();
    return false;
  }
  return true;
}

}  // namespace qx
