// The volume a deep scan reads: a narrow seam between the carvers and the
// storage below them. The program reads through The Sleuth Kit's file-system
// handle (TskVolumeReader); tests and fuzzers read from memory
// (MemoryVolumeReader). Reads are positional and may run concurrently with the
// worker's read-ahead, so implementations must not keep a shared file position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx {

class VolumeReader {
 public:
  virtual ~VolumeReader() = default;

  // Size in bytes of one block of the volume; every block number of the deep
  // scan counts in these units.
  virtual uint32_t BlockSize() const = 0;
  // Number of blocks of the volume (the file system's block count).
  virtual uint64_t BlockCount() const = 0;
  // Number of the last block of the volume, as the file system reports it.
  virtual uint64_t LastBlock() const = 0;
  // Reads up to `length` bytes at the byte `offset` from the start of the
  // volume into `out`; returns how many bytes were read (short at the end of
  // the volume or on an I/O error). Never writes outside `out[0..length)`.
  virtual size_t ReadAt(uint64_t offset, void* out, size_t length) const = 0;

  // The largest size a carved file may have: block size times block count,
  // saturated instead of wrapping.
  uint64_t MaxFileSize() const {
    const uint64_t count = BlockCount();
    const uint64_t size = BlockSize();
    if (size != 0 && count > UINT64_MAX / size) return UINT64_MAX;
    return count * size;
  }
};

// A volume held in memory: the bytes of an image, one block size.
class MemoryVolumeReader final : public VolumeReader {
 public:
  MemoryVolumeReader(std::vector<uint8_t> bytes, uint32_t blockSize)
      : bytes_(std::move(bytes)), blockSize_(blockSize == 0 ? 512 : blockSize) {}

  uint32_t BlockSize() const override { return blockSize_; }
  uint64_t BlockCount() const override { return bytes_.size() / blockSize_; }
  uint64_t LastBlock() const override { return BlockCount() == 0 ? 0 : BlockCount() - 1; }
  size_t ReadAt(uint64_t offset, void* out, size_t length) const override;

  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint32_t blockSize_;
};

}  // namespace qx
