// FileStream: a byte stream over a file, opened through the platform layer's
// FileSystem (so tests can inject short reads, I/O errors and full disks).
// vaultd writes its settings through one.
//
// Open flags: the low four bits are the mode (0 read an existing file; 1 open
// or create for reading and writing; anything else create or truncate for
// reading and writing); kFileStreamShortReadsOk accepts reads that deliver
// fewer bytes than asked; kFileStreamNotIndexed is accepted for compatibility
// and has no effect here (Linux has no content indexer to keep away).
#pragma once

#include <cstdint>
#include <memory>

#include "common/error/error_state.h"
#include "common/stream/byte_stream.h"
#include "platform/file/file.h"

namespace qx {

enum : uint32_t {
  kFileStreamModeMask = 0x0F,
  kFileStreamRead = 0,
  kFileStreamReadWrite = 1,
  kFileStreamCreate = 2,
  kFileStreamNotIndexed = 0x10,
  kFileStreamShortReadsOk = 0x20,
};

class FileStream final : public ReleaseStream,
                         public ReadStream,
                         public WriteStream,
                         public SeekStream,
                         public InfoStream {
 public:
  // Null with the state filled (code 25 and the system error) when the file
  // cannot be opened, or code 29 when memory runs out.
  static FileStream* open(const char* path, uint32_t flags, ErrorState* state,
                          platform::FileSystem& fileSystem = platform::PosixFileSystem());

  // A short read sets error 50 and answers false, unless short reads are
  // accepted: then it answers true and only a read of 0 bytes sets error 50
  // (and further reads answer true with 0 bytes). A failing read sets error
  // 25. A null buffer moves the position by `count`.
  bool read(void* buffer, uint32_t count, uint32_t* outCount) override;
  bool atEnd() const override { return error_.code == static_cast<ErrorCode>(kStreamEnd); }
  // True only when all bytes were written; a failure sets error 25.
  bool write(const void* buffer, uint32_t count, uint32_t* outCount) override;
  uint32_t tell(int what) override;
  // Negative positions fail with error 28 and leave the position alone.
  uint32_t seek(int origin, int64_t offset) override;
  bool query(int attribute, int valueType, void* out) override;
  bool unsupported() override;
  // Closes the file and frees the stream.
  void release() override;

  // Makes the written bytes durable; false with error 25 on failure.
  bool sync();

  ErrorState& error() { return error_; }
  uint32_t lastCount() const { return lastCount_; }
  uint32_t flags() const { return flags_; }
  bool isOpen() const { return file_ != nullptr; }

 private:
  friend void closeFile__stream(FileStream*);
  FileStream(std::unique_ptr<platform::File> file, uint32_t flags) : file_(std::move(file)), flags_(flags) {}
  ~FileStream() = default;
  void failIo(const platform::IoStatus& status);

  std::unique_ptr<platform::File> file_;
  uint32_t flags_;
  uint64_t position_ = 0;
  uint32_t lastCount_ = 0;
  ErrorState error_;
};

// Closes the file once; the stream stays allocated until released.
void closeFile__stream(FileStream* stream);

}  // namespace qx
