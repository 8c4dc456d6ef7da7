// The content check of a carved file (first_block_check.h): a hash of the
// file's size and of stretches spread over its bytes, taken by the deep scan
// when it finds the file and compared by the recovery as it copies it.
//
// It covers, of a file of `size` bytes cut into blocks of
// kCarvedCheckBlock bytes (the last one as long as the file has it), the
// first and the last block and kCarvedCheckSamples blocks spread evenly
// between them, block k of n being the one at floor(k * n /
// (kCarvedCheckSamples + 1)); a file of at most kCarvedCheckSamples + 1
// blocks is so covered whole. Hashed over the size (8 bytes, little-endian)
// followed by the covered bytes in file order, taken as little-endian 64-bit
// words w (the last one filled up with zero bytes): from h = 0, each step
// h = (h XOR w) * kCarvedCheckMultiplier, then h = h XOR (h >> 32); at the
// end h = (h XOR the count of bytes hashed) * kCarvedCheckMultiplier, then
// h XOR (h >> 29). A word at a time: the scan hashes every byte of each small
// file it finds, and a byte at a time (FNV-1a) slowed a scan of many small
// files by half.
//
// The protection service's ContentCheck (common/content) has the same shape
// for the files it records, and both place their blocks with
// SampledBlockRangesOf there; the block size, the count of samples and the
// hash here are a form of the saved scan and do not change with that one's. It tells one file from another put at its place
// (files of one format share their first kilobytes, rarely more), not a few
// changed bytes: fewer samples keep a scan of many small files cheap, as each
// found file's covered bytes are hashed (and read back when the scan no
// longer holds them).
//
// Not thread-safe; a hasher belongs to one file's copy or scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx {

inline constexpr uint64_t kCarvedCheckBlock = 4096;
inline constexpr uint64_t kCarvedCheckSamples = 16;
inline constexpr uint64_t kCarvedCheckMultiplier = 0x9E3779B97F4A7C15ull;

// A covered stretch [begin, end) of the file.
struct CarvedCheckRange {
  uint64_t begin = 0;
  uint64_t end = 0;
  bool operator==(const CarvedCheckRange&) const = default;
};
// The covered stretches of a file of `size` bytes, in file order, none
// empty, none touching another. None for an empty file.
std::vector<CarvedCheckRange> CarvedCheckRangesOf(uint64_t size);

// Hashes the covered bytes of a file as they come in file order.
class CarvedCheckHasher {
 public:
  explicit CarvedCheckHasher(uint64_t size);
  // The `length` bytes at file offset `offset`, which must follow the bytes
  // given before; null `bytes` stands for zeros (a hole). Bytes outside the
  // covered stretches are passed over.
  void Add(uint64_t offset, const uint8_t* bytes, uint64_t length);
  // The bytes at [offset, offset + length) are not known (not located, not
  // readable): a check that covers any of them cannot be made.
  void Lose(uint64_t offset, uint64_t length);
  // Whether every covered byte was given, none lost, all in order.
  bool Complete() const { return !broken_ && next_ == ranges_.size(); }
  // The check; meaningful only when Complete().
  uint64_t Value() const;
  const std::vector<CarvedCheckRange>& ranges() const { return ranges_; }

 private:
  // Hashes `length` bytes of the stream (zeros for null `bytes`).
  void Feed(const uint8_t* bytes, uint64_t length);

  std::vector<CarvedCheckRange> ranges_;
  size_t next_ = 0;     // the first range not yet wholly given
  uint64_t given_ = 0;  // the file offset up to which bytes were given
  uint64_t hash_ = 0;
  uint64_t hashed_ = 0;   // bytes fed so far
  uint8_t word_[8] = {};  // the bytes of the word being filled
  size_t wordBytes_ = 0;
  bool broken_ = false;
};

}  // namespace qx
