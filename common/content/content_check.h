// ContentCheck: a small fingerprint of a file's bytes, taken by the
// protection service when it records a file and compared by the program
// against what the recorded blocks hold when the file is brought back.
// Blocks freed by a deletion may be taken by any file, also one the service
// never recorded (a temporary file written and removed before its events
// were due), so the runs alone cannot tell whether a deleted file's blocks
// still hold its bytes.
//
// The fingerprint covers the file's size, its first kContentCheckSpan bytes
// and its last kContentCheckSpan bytes (the ranges do not overlap; a file of
// at most that size is covered whole), hashed with 64-bit FNV-1a. It is
// cheap enough to take for every recorded file (two reads) and catches a
// block taken at either end; it says nothing of the blocks in between.
//
// Both ends of the socket compute it with this code: its definition is part
// of the record format (kind 1 in the stored trailer, "nContentCheck" on the
// socket), and changing it needs a new kind.
//
// Not thread-safe; a builder belongs to one copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx {

inline constexpr uint64_t kContentCheckSpan = 4096;
// The kind of fingerprint this code computes, as stored beside a record.
inline constexpr uint32_t kContentCheckKind = 1;

// The byte ranges a fingerprint covers: [0, headEnd) and [tailStart, size).
struct ContentCheckRanges {
  uint64_t headEnd = 0;
  uint64_t tailStart = 0;
  uint64_t size = 0;
  uint64_t headBytes() const { return headEnd; }
  uint64_t tailBytes() const { return size - tailStart; }
};
ContentCheckRanges ContentCheckRangesOf(uint64_t size);

// Gathers the covered bytes of a file of `size` bytes from pieces given in
// any order (a copy in chunks, two reads at a scan) and hashes them once all
// are there.
class ContentCheckBuilder {
 public:
  explicit ContentCheckBuilder(uint64_t size);
  // The `length` bytes at file offset `offset`; null `bytes` stands for
  // zeros (a hole). Pieces may cover bytes outside the ranges (ignored) but
  // must not give a covered byte twice.
  void Add(uint64_t offset, const void* bytes, uint64_t length);
  // Whether every covered byte was given.
  bool Complete() const { return given_ == ranges_.headBytes() + ranges_.tailBytes(); }
  // The fingerprint; meaningful only when Complete().
  uint64_t Value() const;
  const ContentCheckRanges& ranges() const { return ranges_; }

 private:
  ContentCheckRanges ranges_;
  std::vector<uint8_t> head_;
  std::vector<uint8_t> tail_;
  uint64_t given_ = 0;
};

}  // namespace qx
