/*
 * Hashes a carved file's size and its sampled stretches while the bytes arrive in file order. Add
 * cuts each piece to the stretches and passes the covered part to Feed, which gathers it into
 * 64-bit words. Add and Lose share the offset reached so far, and a gap or a lost covered byte
 * marks the hasher broken for good. Value is worth reading only once Complete holds.
 */
#include "storage/model/carved_content_check.h"

#include <algorithm>

#include <cstring>

#include "common/byte_order.h"
#include "common/content/content_check.h"

namespace qx {

std::vector<CarvedCheckRange> CarvedCheckRangesOf(uint64_t size) {
  std::vector<CarvedCheckRange> ranges;
  for (const ContentCheckRange& range : SampledBlockRangesOf(size, kCarvedCheckBlock, kCarvedCheckSamples))
    ranges.push_back({range.begin, range.end});
  return ranges;
}

namespace {

// Multiplying carries changes only towards the high bits; the shift brings them back into the low
// half.
uint64_t MixWord(uint64_t hash, uint64_t word) {
  hash = (hash ^ word) * kCarvedCheckMultiplier;
  return hash ^ (hash >> 32);
}

}  // namespace

CarvedCheckHasher::CarvedCheckHasher(uint64_t size) : ranges_(CarvedCheckRangesOf(size)) {
  uint8_t sizeBytes[8];
  StoreLe64(sizeBytes, size);
  // The size fills exactly one word, so file bytes start on a word boundary, and hashed_ counts
  // these 8 bytes too.
  Feed(sizeBytes, sizeof sizeBytes);
}

void CarvedCheckHasher::Feed(const uint8_t* bytes, uint64_t length) {
  hashed_ += length;
  while (length > 0) {
    // Whole words are taken only when no partial word waits. With 3 bytes waiting and 20 given, 5
    // complete the word, 8 are mixed directly and 7 are kept.
    if (wordBytes_ == 0 && length >= 8) {
      // Whole words straight from the bytes.
      const uint64_t words = length / 8;
      if (bytes) {
        for (uint64_t w = 0; w < words; ++w) hash_ = MixWord(hash_, LoadLe64(bytes + 8 * w));
        bytes += 8 * words;
      } else {
        for (uint64_t w = 0; w < words; ++w) hash_ = MixWord(hash_, 0);
      }
      length -= 8 * words;
      continue;
    }
    const size_t take = static_cast<size_t>(std::min<uint64_t>(length, 8 - wordBytes_));
    if (bytes) {
      std::memcpy(word_ + wordBytes_, bytes, take);
      bytes += take;
    } else {
      std::memset(word_ + wordBytes_, 0, take);
    }
    wordBytes_ += take;
    length -= take;
    if (wordBytes_ == 8) {
      hash_ = MixWord(hash_, LoadLe64(word_));
      wordBytes_ = 0;
    }
  }
}

uint64_t CarvedCheckHasher::Value() const {
  // Finishing on a copy leaves the running state untouched.
  uint64_t hash = hash_;
  if (wordBytes_ > 0) {
    uint8_t last[8] = {};
    std::memcpy(last, word_, wordBytes_);
    hash = MixWord(hash, LoadLe64(last));
  }
  hash = (hash ^ hashed_) * kCarvedCheckMultiplier;
  return hash ^ (hash >> 29);
}

void CarvedCheckHasher::Add(uint64_t offset, const uint8_t* bytes, uint64_t length) {
  if (broken_ || length == 0) return;
  if (offset != given_) {
    broken_ = true;  // out of order: the hash would not be the file's
    return;
  }
  const uint64_t end = length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
  while (next_ < ranges_.size() && ranges_[next_].begin < end) {
    const CarvedCheckRange& range = ranges_[next_];
    const uint64_t from = std::max(offset, range.begin);
    const uint64_t to = std::min(end, range.end);
    if (from < to) Feed(bytes ? bytes + (from - offset) : nullptr, to - from);
    // The piece ended inside this range, so next_ stays for the next call. For range [0, 4096), a
    // piece of 1000 bytes stops here and the following one supplies the other 3096.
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
