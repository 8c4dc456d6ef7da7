/*
 * Implements a byte stream over a platform file, using a 64-bit position of its own that is passed
 * to each read and write. Failures are stored in error_, and reads and writes check it first, so
 * one failure stops those that follow. The end marker is the exception: a successful seek clears
 * it, and streams that accept short reads treat it as success with 0 bytes. A stream comes from
 * open and ends with release, which frees it.
 */
#include "common/stream/file_stream.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "common/error/clock.h"

namespace qx {

namespace {
constexpr ErrorCode kEnd = static_cast<ErrorCode>(kStreamEnd);
}

// Any mode other than kFileStreamRead opens for writing and creates a missing file;
// kFileStreamReadWrite alone among them keeps the existing content. Null means failure, with the
// state filled.
FileStream* FileStream::open(const char* path, uint32_t flags, ErrorState* state, platform::FileSystem& fileSystem) {
  std::unique_ptr<platform::File> file;
  platform::IoStatus status;
  uint32_t mode = flags & kFileStreamModeMask;
  if (mode == kFileStreamRead) {
    status = fileSystem.OpenReadOnly(path, &file);
  } else {
    platform::WriteOptions options;
    options.create = true;
    options.truncate = mode != kFileStreamReadWrite;
    status = fileSystem.OpenForWriting(path, options, &file);
  }
  if (!status.ok()) {
    setErrno__cause(state, status.error());
    setText__cause(state, status.message());
    return nullptr;
  }
  FileStream* stream = new (std::nothrow) FileStream(std::move(file), flags);
  if (stream == nullptr) setCode__cause(state, kErrorNoMemory);
  return stream;
}

void FileStream::failIo(const platform::IoStatus& status) {
  // A failed status without an error number is stored as EIO, so the failure still has a system
  // cause.
  setErrno__cause(&error_, status.error() ? status.error() : EIO);
  setText__cause(&error_, status.message());
}

// With 100 bytes left and 300 asked for, a stream accepting short reads answers true with 100 and
// sets the end marker on the next read, which gets 0. Otherwise the same read delivers the 100
// bytes but answers false and sets the marker at once.
bool FileStream::read(void* buffer, uint32_t count, uint32_t* outCount) {
  lastCount_ = 0;
  if (outCount) *outCount = 0;
  bool shortOk = (flags_ & kFileStreamShortReadsOk) != 0;
  if (error_.code == kEnd && shortOk) return true;
  if (error_.code != 0 || file_ == nullptr) return false;
  // A skip does not consult the file, so it can pass the end; the next real read finds that out.
  if (buffer == nullptr) {
    position_ += count;
    lastCount_ = count;
    if (outCount) *outCount = count;
    return true;
  }
  size_t got = 0;
  platform::IoStatus status = file_->ReadAt(position_, buffer, count, &got);
  position_ += got;
  lastCount_ = static_cast<uint32_t>(got);
  if (outCount) *outCount = lastCount_;
  if (!status.ok()) {
    failIo(status);
    return false;
  }
  if (got == count) return true;
  if (shortOk) {
    if (got == 0) setCode__cause(&error_, kEnd);
    return true;
  }
  setCode__cause(&error_, kEnd);
  return false;
}

bool FileStream::write(const void* buffer, uint32_t count, uint32_t* outCount) {
  lastCount_ = 0;
  if (outCount) *outCount = 0;
  // The end marker blocks writes too, even where short reads are accepted; seek first to append
  // after reading to the end.
  if (error_.code != 0 || file_ == nullptr) return false;
  if (buffer != nullptr && count != 0) {
    platform::IoStatus status = file_->WriteAt(position_, buffer, count);
    if (!status.ok()) {
      failIo(status);
      return false;
    }
  }
  position_ += count;
  lastCount_ = count;
  if (outCount) *outCount = count;
  return true;
}

bool FileStream::sync() {
  if (file_ == nullptr) return false;
  platform::IoStatus status = file_->Sync();
  if (!status.ok()) {
    failIo(status);
    return false;
  }
  return true;
}

uint32_t FileStream::tell(int what) {
  // Just the low 32 bits survive: a position of 5 GiB is reported as 1 GiB.
  if (what == kTellPosition) return static_cast<uint32_t>(position_);
  if (what == kTellSize && file_) {
    uint64_t size = 0;
    if (file_->Size(&size).ok()) return static_cast<uint32_t>(size);
  }
  return 0;
}

uint32_t FileStream::seek(int origin, int64_t offset) {
  int64_t base;
  switch (origin) {
    case kSeekCurrent: base = static_cast<int64_t>(position_); break;
    case kSeekBegin: base = 0; break;
    case kSeekEnd: {
      uint64_t size = 0;
      if (file_ == nullptr || !file_->Size(&size).ok()) return static_cast<uint32_t>(position_);
      base = static_cast<int64_t>(size);
      break;
    }
    default: return static_cast<uint32_t>(position_);
  }
  // The bound is tested before adding because signed overflow is undefined. A refused seek leaves
  // the position unchanged and does not overwrite an error already stored.
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) {
    if (error_.code == 0) setCode__cause(&error_, kErrorMisuse);
    return static_cast<uint32_t>(position_);
  }
  position_ = static_cast<uint64_t>(base + offset);
  if (error_.code == kEnd) error_.clear();
  return static_cast<uint32_t>(position_);
}

bool FileStream::query(int attribute, int valueType, void* out) {
  if (file_ == nullptr) return false;
  if (attribute == kStreamAttrSize && (valueType == kQueryU32 || valueType == kQueryU64)) {
    uint64_t size = 0;
    platform::IoStatus status = file_->Size(&size);
    if (!status.ok()) {
      failIo(status);
      return false;
    }
    if (valueType == kQueryU32) {
      uint32_t low = static_cast<uint32_t>(size);
      std::memcpy(out, &low, 4);
    } else {
      std::memcpy(out, &size, 8);
    }
    return true;
  }
  if (attribute == kStreamAttrWriteTime && (valueType == kQueryU64 || valueType == kQueryFileTime)) {
    struct stat info {};
    if (fstat(file_->Descriptor(), &info) != 0) {
      setErrno__cause(&error_, errno);
      return false;
    }
    uint64_t millis = unixToMillis1601(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    uint64_t value = millis;
    // A time of 2 s and 1234500 ns gives 20000000 + 12345 = 20012345 units since 1970, to which
    // the offset from 1601 is added.
    if (valueType == kQueryFileTime) {
      // 100-ns units since 1601, keeping the sub-millisecond part.
      value = static_cast<uint64_t>(info.st_mtim.tv_sec) * 10000000u + static_cast<uint64_t>(info.st_mtim.tv_nsec) / 100u +
              kMillisFrom1601To1970 * 10000u;
    }
    std::memcpy(out, &value, 8);
    return true;
  }
  // This error sticks like a failed read: later reads and writes fail, and a seek does not clear
  // it.
  setCode__cause(&error_, kErrorMisuse);
  return false;
}

bool FileStream::unsupported() {
  setCode__cause(&error_, kErrorMisuse);
  return false;
}

// The stream object outlives its file; write, sync and query then answer false.
void closeFile__stream(FileStream* stream) {
  // Closing once; the not-indexed attribute has no Linux counterpart.
  stream->file_.reset();
}

void FileStream::release() {
  closeFile__stream(this);
  delete this;
}

}  // namespace qx
