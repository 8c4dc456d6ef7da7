/*
 * Computes a fingerprint of a file from its size and chosen stretches of its bytes. The range
 * functions decide which stretches count, and the builder lays those out back to back in one
 * buffer. Add copies the useful part of each piece into its place there, so pieces may arrive in
 * any order. Value then hashes the size followed by the buffer, and means something only once
 * Complete is true.
 */
#include "common/content/content_check.h"

#include <algorithm>
#include <cstring>

namespace qx {
namespace {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// Takes the running hash as an argument, so Value can chain two calls as if their bytes were one
// sequence.
uint64_t Fnv1a(uint64_t hash, const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    hash ^= bytes[i];
    hash *= kFnvPrime;
  }
  return hash;
}

constexpr uint64_t kWholeTo256KiBLimit = 256 * 1024;

}  // namespace

bool IsKnownContentCheckKind(uint32_t kind) {
  return kind == kContentCheckKind || kind == kWholeTo256KiBContentCheckKind;
}

// Any kind other than the 256 KiB one gets the current limit, so callers check
// IsKnownContentCheckKind first.
uint64_t ContentCheckWholeLimitOf(uint32_t kind) {
  // Only the whole limit tells the kinds apart; everything else is one code.
  return kind == kWholeTo256KiBContentCheckKind ? kWholeTo256KiBLimit : kContentCheckWholeLimit;
}

std::vector<ContentCheckRange> ContentCheckRangesOf(uint64_t size, uint32_t kind) {
  if (size != 0 && size <= ContentCheckWholeLimitOf(kind)) return {{0, size}};
  return SampledBlockRangesOf(size, kContentCheckBlock, kContentCheckSamples);
}

std::vector<ContentCheckRange> SampledBlockRangesOf(uint64_t size, uint64_t blockBytes, uint64_t samples) {
  std::vector<ContentCheckRange> ranges;
  if (size == 0 || blockBytes == 0) return ranges;
  // Rounds up without adding to size, which could overflow. For 2,000,000 bytes and 4096-byte
  // blocks this gives 489 blocks; with 64 samples, k = 1 picks block 7 and k = 64 block 481, and
  // the last block, 488, holds 1152 bytes.
  const uint64_t blocks = size / blockBytes + (size % blockBytes != 0 ? 1 : 0);
  std::vector<uint64_t> chosen;
  chosen.reserve(samples + 2);
  chosen.push_back(0);
  // blocks < 2^52 and k <= 2^11: the product cannot overflow.
  for (uint64_t k = 1; k <= samples; ++k) chosen.push_back(k * blocks / (samples + 1));
  chosen.push_back(blocks - 1);
  std::sort(chosen.begin(), chosen.end());
  // Small files pick the same block repeatedly: with 10 blocks and 64 samples, k = 1 to 6 all give
  // block 0. unique needs the sorted order, and so does the joining below.
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  for (const uint64_t block : chosen) {
    const uint64_t begin = block * blockBytes;
    const uint64_t end = begin + std::min(size - begin, blockBytes);  // no overflow at the top
    // Neighbouring blocks make one stretch.
    if (!ranges.empty() && ranges.back().end == begin)
      ranges.back().end = end;
    else
      ranges.push_back({begin, end});
  }
  return ranges;
}

ContentCheckBuilder::ContentCheckBuilder(uint64_t size, uint32_t kind)
    : size_(size), ranges_(ContentCheckRangesOf(size, kind)) {
  uint64_t total = 0;
  at_.reserve(ranges_.size());
  for (const ContentCheckRange& range : ranges_) {
    // Ranges [0, 4096) and [28672, 32768) start at 0 and 4096 in covered_.
    at_.push_back(total);
    total += range.end - range.begin;
  }
  covered_.resize(total);
}

void ContentCheckBuilder::Add(uint64_t offset, const void* bytes, uint64_t length) {
  const auto* data = static_cast<const uint8_t*>(bytes);
  // Stops at the largest offset instead of wrapping round, which would make the piece appear to
  // end before it starts.
  const uint64_t pieceEnd = length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
  // The first range that ends after the piece's start.
  auto range = std::upper_bound(ranges_.begin(), ranges_.end(), offset,
                                [](uint64_t at, const ContentCheckRange& r) { return at < r.end; });
  for (; range != ranges_.end() && range->begin < pieceEnd; ++range) {
    const uint64_t from = std::max(offset, range->begin);
    const uint64_t to = std::min(pieceEnd, range->end);
    if (from >= to) continue;
    uint8_t* target =
        covered_.data() + at_[static_cast<size_t>(range - ranges_.begin())] + (from - range->begin);
    if (data == nullptr)
      std::memset(target, 0, to - from);
    else
      std::memcpy(target, data + (from - offset), to - from);
    // Counts bytes, not places, so a byte given twice could hide a missing one from Complete.
    given_ += to - from;
  }
}

uint64_t ContentCheckBuilder::Value() const {
  uint8_t size[8];
  // Shifts fix the byte order, so the hash is the same on every host. For an empty file these 8
  // bytes are all that is hashed.
  for (int i = 0; i < 8; ++i) size[i] = static_cast<uint8_t>(size_ >> (8 * i));
  const uint64_t hash = Fnv1a(kFnvOffset, size, sizeof size);
  return Fnv1a(hash, covered_.data(), covered_.size());
}

}  // namespace qx
