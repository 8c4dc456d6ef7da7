#include "storage/fsscan/extent_reader.h"

#include <algorithm>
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
  size_t got = 0;
  return ReadBeforeDeviceEnd(extent, offset, buffer, length, &got) && got == length;
}

bool ExtentReader::ReadBeforeDeviceEnd(const FileExtent& extent, uint64_t offset, void* buffer, size_t length,
                                       size_t* got) const {
  *got = 0;
  if (length == 0) return true;
  if (HasNoPlace(extent)) {
    std::memset(buffer, 0, length);
    *got = length;
    return true;
  }
  if (!fs_ || !fs_->img_info) return false;
  uint64_t at = 0;
  if (__builtin_mul_overflow(extent.start, unitBytes_, &at) || __builtin_add_overflow(at, offset, &at) ||
      at > static_cast<uint64_t>(INT64_MAX) - length)
    return false;
  // Where the range starts on the device: blocks count from the file
  // system's first byte.
  uint64_t onDevice = at;
  if (unit_ != DeviceSectors &&
      (fs_->offset < 0 || __builtin_add_overflow(at, static_cast<uint64_t>(fs_->offset), &onDevice)))
    return false;
  const uint64_t deviceBytes = fs_->img_info->size > 0 ? static_cast<uint64_t>(fs_->img_info->size) : 0;
  const size_t available =
      onDevice >= deviceBytes ? 0 : static_cast<size_t>(std::min<uint64_t>(length, deviceBytes - onDevice));
  std::memset(static_cast<char*>(buffer) + available, 0, length - available);
  if (available == 0) return true;
  // The library refuses file-system reads in a last block the image holds
  // only part of; those bytes come straight from the image, which is the
  // same place when the file system adds nothing around its blocks.
  const uint64_t wholeBlocksEnd =
      fs_->block_size == 0 ? 0 : static_cast<uint64_t>(fs_->last_block_act + 1) * fs_->block_size;
  const bool throughImage = unit_ == DeviceSectors ||
                            (at + available > wholeBlocksEnd && fs_->block_pre_size == 0 && fs_->block_post_size == 0);
  ssize_t read = throughImage
                     ? tsk_img_read(fs_->img_info, static_cast<TSK_OFF_T>(onDevice), static_cast<char*>(buffer), available)
                     : tsk_fs_read(fs_, static_cast<TSK_OFF_T>(at), static_cast<char*>(buffer), available);
  if (read < 0 || static_cast<size_t>(read) != available) {
    // The library keeps its error per thread; a failure handled here must
    // not surface in the next unrelated message.
    tsk_error_reset();
    return false;
  }
  *got = available;
  return true;
}

}  // namespace qx
