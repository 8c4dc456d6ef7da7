#include "storage/model/carved_content_check.h"

#include <algorithm>

#include "storage/model/disk_fingerprint.h"

namespace qx {

std::vector<CarvedCheckRange> CarvedCheckRangesOf(uint64_t size) {
  std::vector<CarvedCheckRange> ranges;
  if (size == 0) return ranges;
  const uint64_t blocks = size / kCarvedCheckBlock + (size % kCarvedCheckBlock != 0 ? 1 : 0);
  std::vector<uint64_t> chosen;
  chosen.reserve(kCarvedCheckSamples + 2);
  chosen.push_back(0);
  // blocks < 2^52 and k <= 16: the product cannot overflow.
  for (uint64_t k = 1; k <= kCarvedCheckSamples; ++k)
    chosen.push_back(k * blocks / (kCarvedCheckSamples + 1));
  chosen.push_back(blocks - 1);
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  for (const uint64_t block : chosen) {
    const uint64_t begin = block * kCarvedCheckBlock;
    const uint64_t end = begin + std::min(size - begin, kCarvedCheckBlock);
    if (!ranges.empty() && ranges.back().end == begin)
      ranges.back().end = end;
    else
      ranges.push_back({begin, end});
  }
  return ranges;
}

CarvedCheckHasher::CarvedCheckHasher(uint64_t size) : ranges_(CarvedCheckRangesOf(size)) {
  uint8_t sizeBytes[8];
  for (int i = 0; i < 8; ++i) sizeBytes[i] = static_cast<uint8_t>(size >> (8 * i));
  hash_ = FnvHash(sizeBytes, sizeof sizeBytes);
}

void CarvedCheckHasher::Add(uint64_t offset, const uint8_t* bytes, uint64_t length) {
  if (broken_ || length == 0) return;
  if (offset != given_) {
    broken_ = true;  // out of order: the hash would not be the file's
    return;
  }
  const uint64_t end = length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
  static constexpr uint8_t kZeros[4096] = {};
  while (next_ < ranges_.size() && ranges_[next_].begin < end) {
    const CarvedCheckRange& range = ranges_[next_];
    const uint64_t from = std::max(offset, range.begin);
    const uint64_t to = std::min(end, range.end);
    if (from < to) {
      if (bytes) {
        hash_ = FnvHash(bytes + (from - offset), static_cast<size_t>(to - from), hash_);
      } else {
        for (uint64_t at = from; at < to; at += sizeof kZeros)
          hash_ = FnvHash(kZeros, static_cast<size_t>(std::min<uint64_t>(sizeof kZeros, to - at)), hash_);
      }
    }
    if (to < range.end) break;
    ++next_;
  }
  given_ = end;
}

void CarvedCheckHasher::Lose(uint64_t offset, uint64_t length) {
  if (broken_ || length == 0) return;
  const uint64_t end = length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
  for (size_t r = next_; r < ranges_.size() && ranges_[r].begin < end; ++r)
    if (ranges_[r].end > offset) {
      broken_ = true;
      return;
    }
  // Bytes no range covers: the order is kept.
  if (offset == given_)
    given_ = end;
  else
    broken_ = true;
}

}  // namespace qx
