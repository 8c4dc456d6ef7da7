/*
 * Reads and writes share one position over the buffer and one error that sticks. Each transfer
 * checks that error first, so after a failure both directions answer false with a count of 0. A
 * successful seek lifts only the end-of-stream error; any other stays. Written bytes can be read
 * back after seeking to them, and takeBuffer hands the storage to the caller.
 */
#include "common/stream/memory_stream.h"

#include <cstring>

namespace qx {

bool MemoryStream::write(const void* bytes, uint32_t count, uint32_t* outCount) {
  if (outCount) *outCount = 0;
  if (error_.code != 0) return false;
  // Summed in 64 bits: position 4294967295 plus a count of 2 would wrap to 1 in 32 bits and pass
  // the check below.
  uint64_t end = uint64_t{position_} + count;
  if (end > UINT32_MAX) {
    setCode__cause(&error_, kErrorNoMemory);
    return false;
  }
  if (reserveBytes__buffer(&buffer_, end, &error_) == nullptr) return false;
  // With length 4, position 10 and count 3, bytes 4 to 9 are zeroed here, 10 to 12 are written,
  // and the length becomes 13.
  if (position_ > buffer_.length) std::memset(buffer_.data + buffer_.length, 0, position_ - buffer_.length);
  if (bytes) std::memcpy(buffer_.data + position_, bytes, count);
  else std::memset(buffer_.data + position_, 0, count);
  position_ = static_cast<uint32_t>(end);
  if (position_ > buffer_.length) buffer_.length = position_;
  if (outCount) *outCount = count;
  return true;
}

bool MemoryStream::read(void* bytes, uint32_t count, uint32_t* outCount) {
  if (outCount) *outCount = 0;
  if (error_.code != 0) return false;
  uint32_t left = position_ < buffer_.length ? buffer_.length - position_ : 0;
  uint32_t copied = count <= left ? count : left;
  if (bytes && copied) std::memcpy(bytes, buffer_.data + position_, copied);
  position_ += copied;
  if (outCount) *outCount = copied;
  // The bytes that were left are already copied and counted, so a short read delivers them
  // although it answers false.
  if (copied < count) {
    setCode__cause(&error_, kErrorUnspecified);
    error_.code = static_cast<ErrorCode>(kStreamEnd);
    return false;
  }
  return true;
}

uint32_t MemoryStream::tell(int what) {
  if (what == kTellPosition) return position_;
  if (what == kTellSize) return buffer_.length;
  return 0;
}

uint32_t MemoryStream::seek(int origin, int64_t offset) {
  int64_t base;
  switch (origin) {
    case kSeekCurrent: base = position_; break;
    case kSeekBegin: base = 0; break;
    case kSeekEnd: base = buffer_.length; break;
    default:
      if (error_.code == 0) setCode__cause(&error_, kErrorMisuse);
      return position_;
  }
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target) || target < 0 || target > int64_t{UINT32_MAX}) {
    if (error_.code == 0 || error_.code == static_cast<ErrorCode>(kStreamEnd)) setCode__cause(&error_, kErrorMisuse);
    return position_;
  }
  position_ = static_cast<uint32_t>(target);
  if (error_.code == static_cast<ErrorCode>(kStreamEnd)) error_.clear();
  return position_;
}

ByteBuffer MemoryStream::takeBuffer() {
  position_ = 0;
  return std::move(buffer_);
}

}  // namespace qx
