// Byte streams: the library's sequential input and output.
//
// A stream object offers up to five interfaces (release, read, write, seek,
// information). It keeps its own error code, so after the first failure every
// further read or write fails at once:
//   0 no error; 25 a failed operation; 28 a request the stream does not
//   support; 29 out of memory; 50 end of data (a read went past the end).
// Error 50 is cleared by a seek; any other error stays. Positions and sizes in
// tell and seek are 32-bit. A stream is used by one thread at a time.
#pragma once

#include <cstdint>

#include "common/error/error_state.h"

namespace qx {

inline constexpr uint32_t kStreamEnd = 50;

enum : int { kTellPosition = 0, kTellSize = 2 };
enum : int { kSeekCurrent = 0, kSeekBegin = 1, kSeekEnd = 2 };

class ReleaseStream {
 public:
  // Closes and frees the stream.
  virtual void release() = 0;

 protected:
  ~ReleaseStream() = default;
};

class ReadStream {
 public:
  // True when `count` bytes were delivered; `outCount` (may be null) gets the
  // number delivered. A null buffer skips `count` bytes.
  virtual bool read(void* buffer, uint32_t count, uint32_t* outCount) = 0;
  // True when the stream's error is the end marker 50.
  virtual bool atEnd() const = 0;

 protected:
  ~ReadStream() = default;
};

class WriteStream {
 public:
  // True when all `count` bytes were written. A null buffer skips `count`
  // bytes.
  virtual bool write(const void* buffer, uint32_t count, uint32_t* outCount) = 0;

 protected:
  ~WriteStream() = default;
};

class SeekStream {
 public:
  // kTellPosition: the position; kTellSize: the size; anything else 0.
  virtual uint32_t tell(int what) = 0;
  // Moves the position (origin kSeekCurrent, kSeekBegin or kSeekEnd) and
  // answers it; clears the end marker.
  virtual uint32_t seek(int origin, int64_t offset) = 0;

 protected:
  ~SeekStream() = default;
};

// Attributes of the information interface.
inline constexpr int kStreamAttrSize = 75;       // 'K': the size
inline constexpr int kStreamAttrWriteTime = 76;  // 'L': the last-write time
// Value types of query answers (those of the value model, plus the raw
// FILETIME form).
inline constexpr int kQueryU32 = 1;
inline constexpr int kQueryU64 = 5;
inline constexpr int kQueryFileTime = 78;

class InfoStream {
 public:
  // Size: type 1 the low 32 bits, type 5 all 64. Write time: type 5
  // milliseconds since 1601, type 78 the FILETIME (100 ns units since 1601,
  // low word first). Any other combination fails with error 28.
  virtual bool query(int attribute, int valueType, void* out) = 0;
  // Always fails with error 28.
  virtual bool unsupported() = 0;

 protected:
  ~InfoStream() = default;
};

}  // namespace qx
