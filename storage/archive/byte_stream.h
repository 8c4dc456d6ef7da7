// Where an `Archive` writes its bytes and where it reads them from.
//
// Sources know how many bytes are left, which is what lets every reader check a
// count or length against the data before it allocates anything for it.
//
// Not thread-safe: one archive, one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qx {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all `size` bytes or returns false (the sink keeps the reason for Error()).
  virtual bool Write(const void* data, size_t size) = 0;
  // Text of the last failure, for the error message.
  virtual std::string Error() const { return "write failed"; }
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads exactly `size` bytes or returns false (end of data or read error).
  virtual bool Read(void* data, size_t size) = 0;
  // Bytes between the read position and the end of the data.
  virtual uint64_t Remaining() const = 0;
};

// Appends to a byte vector; never fails.
class MemorySink final : public ByteSink {
 public:
  bool Write(const void* data, size_t size) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    return true;
  }
  const std::vector<uint8_t>& bytes() const { return buffer_; }
  std::vector<uint8_t> Take() { return std::move(buffer_); }

 private:
  std::vector<uint8_t> buffer_;
};

// Reads from bytes owned by someone else, which must outlive the source.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> data) : data_(data) {}
  bool Read(void* data, size_t size) override;
  uint64_t Remaining() const override { return data_.size() - position_; }

 private:
  std::span<const uint8_t> data_;
  size_t position_ = 0;
};

}  // namespace qx
