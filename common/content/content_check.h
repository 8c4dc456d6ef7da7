// ContentCheck: a small fingerprint of a file's bytes, taken by the
// protection service when it records a file and compared by the program
// against what the recorded blocks hold when the file is brought back.
// Blocks freed by a deletion may be taken by any file, also one the service
// never recorded (a temporary file written and removed before its events
// were due), so the runs alone cannot tell whether a deleted file's blocks
// still hold its bytes.
//
// The fingerprint covers the file's size and:
//   - a file of at most the kind's whole limit: every byte;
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
// and changing it needs a new kind. The kinds differ only in the whole
// limit:
//   - kind 3 (kContentCheckKind, what new records get): files of up to
//     kContentCheckWholeLimit (1 MiB) whole. Few of a desktop's files lie
//     between 256 KiB and 1 MiB, and one is read whole in one sequential
//     read: the service's first walk of 100,000 such files took no longer
//     than with the 256 KiB limit (bench/service/first_walk_run.py);
//   - kind 2, taken by earlier builds and still held by their stores: files
//     of up to 256 KiB whole. Such a check is compared as kind 2, never as
//     the current kind, whose bytes differ for files between the limits.
// Kind 1, which covered only the first and last 4 KiB, is no longer taken
// nor trusted: a record holding one is a record without a check; so is one
// of any kind this build does not know.
//
// Not thread-safe; a builder belongs to one copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx {

inline constexpr uint64_t kContentCheckBlock = 4096;
inline constexpr uint64_t kContentCheckSamples = 64;
// The kind of fingerprint new records get, as stored beside a record, and
// the size up to which it covers a file whole.
inline constexpr uint32_t kContentCheckKind = 3;
inline constexpr uint64_t kContentCheckWholeLimit = 1024 * 1024;
// The kind earlier builds took (whole up to 256 KiB), still compared.
inline constexpr uint32_t kWholeTo256KiBContentCheckKind = 2;
// The kind builds before those stored (both ends only), never trusted.
inline constexpr uint32_t kEndsOnlyContentCheckKind = 1;

// Whether checks of `kind` are computed (and so compared) by this build.
bool IsKnownContentCheckKind(uint32_t kind);
// The size up to which a check of the known `kind` covers a file whole.
uint64_t ContentCheckWholeLimitOf(uint32_t kind);

// A check's value with the kind it was taken as: a value means something
// only with its kind's ranges.
struct KindedContentCheck {
  uint32_t kind = kContentCheckKind;
  uint64_t value = 0;
  bool operator==(const KindedContentCheck&) const = default;
};

// A covered stretch [begin, end) of the file.
struct ContentCheckRange {
  uint64_t begin = 0;
  uint64_t end = 0;
  bool operator==(const ContentCheckRange&) const = default;
};
// The covered stretches of a file of `size` bytes by a check of the known
// `kind`, in file order, none empty, none touching another.
std::vector<ContentCheckRange> ContentCheckRangesOf(uint64_t size, uint32_t kind);
// The stretches of a file of `size` bytes that a check by samples covers:
// its first and last `blockBytes`-byte blocks and `samples` blocks spread
// evenly between them (block k of n blocks being the one at
// floor(k * n / (samples + 1))), each aligned to the block size, in file
// order, neighbouring blocks joined. None for an empty file. `samples` at
// most 2^11, so that no product overflows.
std::vector<ContentCheckRange> SampledBlockRangesOf(uint64_t size, uint64_t blockBytes, uint64_t samples);

// Gathers the covered bytes of a file of `size` bytes by a check of the
// known `kind` from pieces given in any order (a copy in chunks, reads of
// the stretches at a scan) and hashes them once all are there.
class ContentCheckBuilder {
 public:
  ContentCheckBuilder(uint64_t size, uint32_t kind);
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
