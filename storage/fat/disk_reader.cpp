#include "storage/fat/disk_reader.h"

namespace qx {

int32_t TskDiskReader::Read(uint64_t offset, void* buffer, uint32_t length) {
  if (image_ == nullptr || offset >= size_) return -1;
  // A damaged boot sector may point anywhere: keep every read inside the area.
  uint64_t available = size_ - offset;
  if (length > available) length = static_cast<uint32_t>(available);
  if (length > 0x7FFFFFFFu) length = 0x7FFFFFFFu;
  ssize_t got = tsk_img_read(image_, static_cast<TSK_OFF_T>(baseOffset_ + offset), static_cast<char*>(buffer),
                             length);
  return got < 0 ? -1 : static_cast<int32_t>(got);
}

}  // namespace qx
