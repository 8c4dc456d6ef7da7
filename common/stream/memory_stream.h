// MemoryStream: a byte stream over a growable byte buffer. The property-list
// writer writes message bodies through one.
#pragma once

#include "common/memory/allocator.h"
#include "common/stream/byte_stream.h"

namespace qx {

class MemoryStream final : public ReadStream, public WriteStream, public SeekStream {
 public:
  MemoryStream() = default;
  // Takes over `buffer` (its length is the stream's length); hand it back
  // with takeBuffer().
  explicit MemoryStream(ByteBuffer&& buffer) : buffer_(std::move(buffer)) {}

  // Grows the buffer to position + count (error 29 when memory runs out),
  // zero-fills any gap left by a seek beyond the length, copies the bytes and
  // advances; the length follows the position.
  bool write(const void* buffer, uint32_t count, uint32_t* outCount) override;
  // Copies what is left up to `count`; fewer than `count` sets error 50 and
  // answers false. A position at or beyond the length is the end.
  bool read(void* buffer, uint32_t count, uint32_t* outCount) override;
  bool atEnd() const override { return error_.code == static_cast<ErrorCode>(kStreamEnd); }
  uint32_t tell(int what) override;
  // Positions below 0 or above 4 GiB fail with error 28 and leave the
  // position as it was.
  uint32_t seek(int origin, int64_t offset) override;

  ErrorState& error() { return error_; }
  const ByteBuffer& buffer() const { return buffer_; }
  ByteBuffer takeBuffer();

 private:
  ByteBuffer buffer_;
  uint32_t position_ = 0;
  ErrorState error_;
};

}  // namespace qx
