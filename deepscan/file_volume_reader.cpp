/*
 * Maps offsets within a byte range onto the opened file, cutting each read off at the range's end.
 */
#include "deepscan/file_volume_reader.h"

namespace qx {

FileVolumeReader::FileVolumeReader(std::unique_ptr<platform::File> file, uint64_t start, uint64_t length,
                                   uint32_t blockSize)
    : file_(std::move(file)), start_(start), length_(length), blockSize_(blockSize == 0 ? 512 : blockSize) {}

size_t FileVolumeReader::ReadAt(uint64_t offset, void* out, size_t length) const {
  if (offset >= length_) return 0;
  // The check above keeps this from wrapping: at offset 900 of 1000, a request for 512 bytes
  // becomes 100.
  const uint64_t available = length_ - offset;
  const size_t want = length < available ? length : static_cast<size_t>(available);
  size_t got = 0;
  // An I/O error still reports the bytes that arrived before it.
  (void)file_->ReadAt(start_ + offset, out, want, &got);
  return got;
}

}  // namespace qx
