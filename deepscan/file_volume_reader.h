// A VolumeReader over a byte range of an opened file or device (a raw disk
// image, or one partition inside it) with a chosen block size: what the deep
// scan reads when there is no file system to read through.
#pragma once

#include <memory>

#include "deepscan/volume_reader.h"
#include "platform/file/file.h"

namespace qx {

class FileVolumeReader final : public VolumeReader {
 public:
  // Reads `length` bytes of `file` from the byte `start` on; `blockSize`
  // bytes per block (512 for device sectors).
  FileVolumeReader(std::unique_ptr<platform::File> file, uint64_t start, uint64_t length, uint32_t blockSize);

  uint32_t BlockSize() const override { return blockSize_; }
  uint64_t BlockCount() const override { return length_ / blockSize_; }
  uint64_t LastBlock() const override { return BlockCount() == 0 ? 0 : BlockCount() - 1; }
  size_t ReadAt(uint64_t offset, void* out, size_t length) const override;

 private:
  std::unique_ptr<platform::File> file_;
  uint64_t start_;
  uint64_t length_;
  uint32_t blockSize_;
};

}  // namespace qx
