// Random-access byte reader under the program's own FAT32 quick scan: one
// area (a partition) of a disk image, addressed from the area's start.
#pragma once

#include <cstdint>

#include <tsk/libtsk.h>

namespace qx {

class DiskReader {
 public:
  virtual ~DiskReader() = default;
  // Size of the readable area in bytes.
  virtual uint64_t GetSize() const = 0;
  // Reads up to `length` bytes at `offset` of the area; the number of bytes
  // read, or a negative value on failure. Nothing beyond the area is read.
  virtual int32_t Read(uint64_t offset, void* buffer, uint32_t length) = 0;
};

// Reads an area of an image opened by The Sleuth Kit (not owned).
class TskDiskReader : public DiskReader {
 public:
  TskDiskReader(TSK_IMG_INFO* image, uint64_t baseOffset, uint64_t size)
      : image_(image), baseOffset_(baseOffset), size_(size) {}

  uint64_t GetSize() const override { return size_; }
  int32_t Read(uint64_t offset, void* buffer, uint32_t length) override;

 private:
  TSK_IMG_INFO* image_;
  uint64_t baseOffset_;
  uint64_t size_;
};

}  // namespace qx
