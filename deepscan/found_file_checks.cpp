/*
 * Gives the checks of a carved file its bytes, read from the volume through the file's extents.
 * Only places counted in file system blocks are accepted; each read walks the extents from the
 * first, so reads may come in any order.
 */
#include "deepscan/found_file_checks.h"

#include <algorithm>
#include <cstring>

#include "storage/model/first_block_check.h"

namespace qx {
namespace {

// Reads the file's bytes [offset, offset + length) through its extents.
bool ReadThroughExtents(const VolumeReader& volume, uint64_t blockSize, const CAbstractFilePlace& place,
                        uint64_t offset, uint8_t* into, size_t length) {
  uint64_t extentFirst = 0;  // the file offset of the extent's first byte
  for (const FileExtent& extent : place.extents) {
    if (length == 0) return true;
    uint64_t extentBytes = 0;
    if (__builtin_mul_overflow(extent.length, blockSize, &extentBytes)) return false;
    const uint64_t extentEnd = extentFirst + extentBytes;
    if (extentEnd < extentFirst) return false;
    if (offset < extentEnd) {
      const uint64_t inExtent = offset - extentFirst;
      // With 512-byte blocks and a first extent of 2, reading 100 bytes at 1000 takes 24 here and
      // 76 from the next extent.
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(length, extentEnd - offset));
      if (extent.start == kHoleStart) {
        std::memset(into, 0, piece);
      } else if (extent.start == kMissingStart) {
        // Missing content has no bytes to give, unlike a hole, which reads as zeros.
        return false;
      } else {
        uint64_t at = 0;
        if (__builtin_mul_overflow(extent.start, blockSize, &at) || __builtin_add_overflow(at, inExtent, &at))
          return false;
        if (volume.ReadAt(at, into, piece) != piece) return false;
      }
      offset += piece;
      into += piece;
      length -= piece;
    }
    extentFirst = extentEnd;
  }
  // A read running past the last extent fails, though `into` may be partly filled.
  return length == 0;
}

}  // namespace

bool TakeCarvedFileChecks(const VolumeReader& volume, uint32_t blockSize, CAbstractFile& file) {
  if (!file.place || file.place->unit != FileSystemBlocks || blockSize == 0) return false;
  const CAbstractFilePlace& place = *file.place;
  return TakeFoundFileChecks(file, [&](uint64_t offset, uint8_t* into, size_t length) {
    return ReadThroughExtents(volume, blockSize, place, offset, into, length);
  });
}

}  // namespace qx
