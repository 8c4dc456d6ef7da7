/*
 * Finds where a loaded carve's next header lies relative to the block being fed. The functions
 * build on each other: one computes the offset, the next does so once per load, and the last also
 * reads back header bytes from earlier blocks.
 */
#include "deepscan/carvers/element_walk.h"

#include <cstring>
#include <vector>

#include "deepscan/deep_abstract.h"

namespace qx {

std::optional<int64_t> NextOffsetFromSize(uint64_t size, uint64_t startBlock, uint64_t block,
                                          uint32_t blockSize, size_t headerSize) {
  if (block < startBlock || blockSize == 0) return std::nullopt;
  const uint64_t blocksBefore = block - startBlock;
  if (blocksBefore > static_cast<uint64_t>(INT64_MAX) / blockSize || size > static_cast<uint64_t>(INT64_MAX))
    return std::nullopt;
  // With 512-byte blocks, in the carve's third block, a size of 1030 gives 6 and a size of 1020
  // gives -4: four header bytes already passed.
  const int64_t offset = static_cast<int64_t>(size) - static_cast<int64_t>(blocksBefore * blockSize);
  if (offset < -static_cast<int64_t>(headerSize)) return std::nullopt;
  return offset;
}

bool TakeOffsetFromSize(bool& pending, int64_t& next, uint64_t size, uint64_t startBlock, uint64_t block,
                        uint32_t blockSize, size_t headerSize) {
  if (!pending) return true;
  pending = false;
  const std::optional<int64_t> offset = NextOffsetFromSize(size, startBlock, block, blockSize, headerSize);
  if (!offset) return false;
  next = *offset;
  return true;
}

bool TakeOffsetAndHeaderFromSize(const CDeepAbstract& carve, bool& pending, int64_t& next, uint64_t block,
                                 uint32_t blockSize, uint8_t* header, size_t headerSize) {
  if (!pending) return true;
  if (headerSize == 0 ||
      !TakeOffsetFromSize(pending, next, carve.size, carve.startBlock, block, blockSize, headerSize - 1))
    return false;
  if (next < 0) {
    // The limit of headerSize - 1 above keeps this count within the header buffer.
    const std::vector<uint8_t> begun = carve.ReadBytes(carve.size, static_cast<int32_t>(-next));
    std::memcpy(header, begun.data(), begun.size());
  }
  return true;
}

}  // namespace qx
