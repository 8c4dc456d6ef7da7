// ReadFileData and ReadBlocks of CAbstractFileSystem: random reads of a
// found file's bytes (hex view, preview) and whole-block reads (deep scan).
#include <algorithm>
#include <climits>
#include <cstring>

#include "storage/fsscan/abstract_file_system.h"
#include "storage/fsscan/extent_reader.h"
#include "storage/fsscan/file_api_reader.h"
#include "storage/model/abstract_file.h"

namespace qx {
namespace {

// Reads go to the device in whole pieces of this size, or multiples of it,
// straight into the caller's buffer; only an unaligned head or tail passes
// through one local buffer.
constexpr uint64_t kPieceBytes = 4096;

// True when `next` starts where `run` ends on the device (or both are holes,
// or both missing data), so that the two read as one.
bool ContinuesOnDevice(const FileExtent& run, const FileExtent& next) {
  uint64_t end = 0, length = 0;
  if (__builtin_add_overflow(run.length, next.length, &length)) return false;
  if (HasNoPlace(run)) return next.start == run.start;
  return !HasNoPlace(next) && !__builtin_add_overflow(run.start, run.length, &end) && next.start == end;
}

}  // namespace

int32_t CAbstractFileSystem::ReadFileData(const CAbstractFile& file, uint64_t offset, void* buffer,
                                          uint32_t length) const {
  if (ReadsThroughFileSystem(file)) {
    if (offset >= file.size) return 0;
    const uint64_t wanted =
        std::min<uint64_t>({length, file.size - offset, static_cast<uint64_t>(INT32_MAX)});
    std::unique_ptr<FileApiReader> reader = FileApiReader::Open(*this, file, nullptr);
    if (!reader || !reader->Read(offset, buffer, static_cast<size_t>(wanted))) return -1;
    return static_cast<int32_t>(wanted);
  }
  if (!file.place || file.place->extents.empty() || offset >= file.size) return 0;
  uint64_t wanted = std::min<uint64_t>({length, file.size - offset, static_cast<uint64_t>(INT32_MAX)});
  const std::vector<FileExtent>& extents = file.place->extents;
  const ExtentReader reader(*this, file.place->unit);

  // The extent holding the offset, and where it starts within the file.
  size_t index = 0;
  uint64_t extentStart = 0;
  for (; index < extents.size(); ++index) {
    const uint64_t bytes = reader.ExtentBytes(extents[index]);
    if (bytes > offset - extentStart) break;
    extentStart += bytes;
  }
  if (index == extents.size()) return 0;

  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t position = offset;
  uint64_t remaining = wanted;
  uint8_t bounce[kPieceBytes];
  // Where the device ends inside the range (an image whose size is not a
  // multiple of the unit ends inside the file's last unit), the bytes before
  // its end are returned as a short count; a request none of whose bytes are
  // on the device fails as any unreadable one does.
  bool deviceEnded = false;
  while (remaining > 0 && index < extents.size() && !deviceEnded) {
    // Extents that follow on from each other on the device are read as one
    // (FAT chains come listed cluster by cluster): one device read per
    // request instead of one per cluster.
    FileExtent extent = extents[index];
    size_t runEnd = index + 1;
    while (runEnd < extents.size() && ContinuesOnDevice(extent, extents[runEnd])) extent.length += extents[runEnd++].length;
    const uint64_t extentBytes = reader.ExtentBytes(extent);
    const uint64_t inside = position - extentStart;
    uint64_t copied = 0;
    size_t got = 0;
    const bool aligned = position == extentStart || position % kPieceBytes == 0;
    const uint64_t direct = std::min(remaining / kPieceBytes * kPieceBytes, extentBytes - inside);
    if (aligned && direct > 0) {
      if (!reader.ReadBeforeDeviceEnd(extent, inside, out, static_cast<size_t>(direct), &got)) return -1;
      copied = got;
      deviceEnded = got < direct;
    } else {
      // One piece through the local buffer: from the aligned position below,
      // never before the extent's start.
      uint64_t readAt = inside, skip = 0;
      if (!aligned) {
        const uint64_t alignedPosition = position / kPieceBytes * kPieceBytes;
        readAt = alignedPosition > extentStart ? alignedPosition - extentStart : 0;
        skip = inside - readAt;
      }
      const uint64_t n = std::min(kPieceBytes, extentBytes - readAt);
      if (!reader.ReadBeforeDeviceEnd(extent, readAt, bounce, static_cast<size_t>(n), &got)) return -1;
      copied = got > skip ? std::min(got - skip, remaining) : 0;
      deviceEnded = got < n && copied < remaining;
      std::memcpy(out, bounce + skip, static_cast<size_t>(copied));
    }
    out += copied;
    position += copied;
    remaining -= copied;
    if (position - extentStart == extentBytes) {
      extentStart += extentBytes;
      index = runEnd;
    }
  }
  if (deviceEnded && remaining == wanted) return -1;
  return static_cast<int32_t>(wanted - remaining);
}

int32_t CAbstractFileSystem::ReadBlocks(uint64_t firstBlock, void* buffer, uint64_t count) const {
  if (!fsInfo || count == 0) return 0;
  uint64_t bytes = 0, at = 0;
  if (__builtin_mul_overflow(count, uint64_t{blockSize}, &bytes) ||
      bytes > static_cast<uint64_t>(INT32_MAX) ||
      __builtin_mul_overflow(firstBlock, uint64_t{blockSize}, &at) || at > static_cast<uint64_t>(INT64_MAX))
    return 0;
  ssize_t got =
      tsk_fs_read(fsInfo, static_cast<TSK_OFF_T>(at), static_cast<char*>(buffer), static_cast<size_t>(bytes));
  if (got != static_cast<ssize_t>(bytes)) {
    tsk_error_reset();
    return 0;
  }
  return static_cast<int32_t>(bytes);
}

}  // namespace qx
