#include "common/content/content_check.h"

#include <algorithm>
#include <cstring>

namespace qx {
namespace {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

uint64_t Fnv1a(uint64_t hash, const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    hash ^= bytes[i];
    hash *= kFnvPrime;
  }
  return hash;
}

// Copies the part of the piece [offset, offset + length) that falls in
// [begin, end) of the file into `out` (which holds [begin, end)); the number
// of bytes copied.
uint64_t CopyOverlap(uint64_t offset, const uint8_t* bytes, uint64_t length, uint64_t begin, uint64_t end,
                     std::vector<uint8_t>& out) {
  const uint64_t pieceEnd = length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
  const uint64_t from = std::max(offset, begin);
  const uint64_t to = std::min(pieceEnd, end);
  if (from >= to) return 0;
  uint8_t* target = out.data() + (from - begin);
  if (bytes == nullptr)
    std::memset(target, 0, to - from);
  else
    std::memcpy(target, bytes + (from - offset), to - from);
  return to - from;
}

}  // namespace

ContentCheckRanges ContentCheckRangesOf(uint64_t size) {
  ContentCheckRanges ranges;
  ranges.size = size;
  ranges.headEnd = std::min(size, kContentCheckSpan);
  ranges.tailStart = std::max(ranges.headEnd, size >= kContentCheckSpan ? size - kContentCheckSpan : 0);
  return ranges;
}

ContentCheckBuilder::ContentCheckBuilder(uint64_t size)
    : ranges_(ContentCheckRangesOf(size)), head_(ranges_.headBytes()), tail_(ranges_.tailBytes()) {}

void ContentCheckBuilder::Add(uint64_t offset, const void* bytes, uint64_t length) {
  const auto* data = static_cast<const uint8_t*>(bytes);
  given_ += CopyOverlap(offset, data, length, 0, ranges_.headEnd, head_);
  given_ += CopyOverlap(offset, data, length, ranges_.tailStart, ranges_.size, tail_);
}

uint64_t ContentCheckBuilder::Value() const {
  uint8_t size[8];
  for (int i = 0; i < 8; ++i) size[i] = static_cast<uint8_t>(ranges_.size >> (8 * i));
  uint64_t hash = Fnv1a(kFnvOffset, size, sizeof size);
  hash = Fnv1a(hash, head_.data(), head_.size());
  return Fnv1a(hash, tail_.data(), tail_.size());
}

}  // namespace qx
