// ContentCheck: a small fingerprint of a file's bytes, taken by the
// protection service when it records a file and compared by the program
// against what the recorded blocks hold when the file is brought back.
// Blocks freed by a deletion may be taken by any file, also one the service
// never recorded (a temporary file written and removed before its events
// were due), so the runs alone cannot tell whether a deleted file's blocks
// still hold its bytes.
//
// The fingerprint covers the file's size and:
//   - a file of at most kContentCheckWholeLimit bytes: every byte;
//   - a larger one: its first and last kContentCheckBlock-byte blocks (the
//     last one as long as the file has it) and kContentCheckSamples blocks
//     spread evenly between them, block k of n blocks being the one at
//     floor(k * n / (kContentCheckSamples + 1)), each aligned to the block
//     size in the file, so that a sample lies inside one cluster of any
//     file system with clusters of up to that size, and covers whole ones
//     of those with smaller clusters;
// hashed with 64-bit FNV-1a over the size (8 bytes, little-endian) and the
// covered bytes in file order. Blocks taken in the middle of a small file
// change it always; in a large one, a taken stretch longer than the gap
// between two samples (a 65th of the file) does, and one inside a gap goes
// unseen: the program's row of such a copy says that only samples were
// compared (storage/fsscan/content_verification.h).
//
// Both ends of the socket compute it with this code: its definition is part
// of the record format (the kind in the stored trailer, the socket's key),
// and changing it needs a new kind. Kind 1, which covered only the first
// and last 4 KiB, is no longer taken nor trusted: a record holding one is a
// record without a check.
//
// Not thread-safe; a builder belongs to one copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx {

inline constexpr uint64_t kContentCheckWholeLimit = 256 * 1024;
inline constexpr uint64_t kContentCheckBlock = 4096;
inline constexpr uint64_t kContentCheckSamples = 64;
// The kind of fingerprint this code computes, as stored beside a record.
inline constexpr uint32_t kContentCheckKind = 2;
// The kind earlier builds stored (both ends only).
inline constexpr uint32_t kEndsOnlyContentCheckKind = 1;

// A covered stretch [begin, end) of the file.
struct ContentCheckRange {
  uint64_t begin = 0;
  uint64_t end = 0;
  bool operator==(const ContentCheckRange&) const = default;
};
// The covered stretches of a file of `size` bytes, in file order, none
// empty, none touching another.
std::vector<ContentCheckRange> ContentCheckRangesOf(uint64_t size);
// The stretches of a file of `size` bytes that a check by samples covers:
// its first and last `blockBytes`-byte blocks and `samples` blocks spread
// evenly between them (block k of n blocks being the one at
// floor(k * n / (samples + 1))), each aligned to the block size, in file
// order, neighbouring blocks joined. None for an empty file. `samples` at
// most 2^11, so that no product overflows.
std::vector<ContentCheckRange> SampledBlockRangesOf(uint64_t size, uint64_t blockBytes, uint64_t samples);

// Gathers the covered bytes of a file of `size` bytes from pieces given in
// any order (a copy in chunks, reads of the stretches at a scan) and hashes
// them once all are there.
class ContentCheckBuilder {
 public:
  explicit ContentCheckBuilder(uint64_t size);
  // The `length` bytes at file offset `offset`; null `bytes` stands for
  // zeros (a hole). Pieces may cover bytes outside the ranges (ignored) but
  // must not give a covered byte twice.
  void Add(uint64_t offset, const void* bytes, uint64_t length);
  // Whether every covered byte was given.
  bool Complete() const { return given_ == covered_.size(); }
  // The fingerprint; meaningful only when Complete().
  uint64_t Value() const;
  const std::vector<ContentCheckRange>& ranges() const { return ranges_; }

 private:
  uint64_t size_;
  std::vector<ContentCheckRange> ranges_;
  // Where each range's bytes start in covered_.
  std::vector<uint64_t> at_;
  std::vector<uint8_t> covered_;
  uint64_t given_ = 0;
};

}  // namespace qx
