// The walk the stream carvers share: a file made of elements (blocks,
// frames, units, atoms) that each begin with a fixed-size header saying how
// long the element is. The header of the next element is gathered across
// blocks (GatherHeader); a measure function looks at it and says where the
// next one starts, or that the file ends or is not a file after all.
//
// The carve's `size` is always the offset of the next header from the file's
// first byte, so a loaded carve can recompute where that header lies in the
// next block it is fed (NextOffsetFromSize) instead of trusting a saved
// 32-bit offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "deepscan/carver_kit.h"

namespace qx {

struct ElementStep {
  enum Kind {
    kNext,       // the next header starts `length` (> 0) bytes after this one
    kRemeasure,  // the header moved by `length` bytes (either way) and the
                 // header buffer already holds the bytes there: measure again
    kEnd,        // the file ends where this header starts
    kDrop,       // not a file
  };
  Kind kind = kEnd;
  int64_t length = 0;
};

enum class WalkState { kWaiting, kEnded, kDropped };

// Feeds `bytes[0..length)` to the walk. `next` is the walk position (see
// GatherHeader), `size` the carve's size, `maxSize` the largest size a
// reported file may have: an element that would carry the size past it
// drops the carve. A header may be re-measured once (a resynchronisation);
// a second request in a row drops the carve.
template <class Measure>
WalkState WalkElements(uint8_t* header, size_t headerSize, int64_t& next, const uint8_t* bytes,
                       int64_t length, uint64_t& size, uint64_t maxSize, Measure&& measure) {
  const uint8_t* p = bytes;
  int64_t n = length < 0 ? 0 : length;
  while (true) {
    const GatheredHeader gathered = GatherHeader(header, headerSize, next, p, n);
    if (gathered.status == GatheredHeader::kDropped) return WalkState::kDropped;
    if (gathered.status == GatheredHeader::kPending) return WalkState::kWaiting;
    int64_t start = gathered.start;
    ElementStep step = measure(header);
    if (step.kind == ElementStep::kRemeasure) {
      const std::optional<uint64_t> moved = CheckedAdjust(size, step.length);
      if (!moved) return WalkState::kDropped;
      size = *moved;
      start += step.length;
      step = measure(header);
      if (step.kind == ElementStep::kRemeasure) return WalkState::kDropped;
    }
    if (step.kind == ElementStep::kEnd) return WalkState::kEnded;
    if (step.kind == ElementStep::kDrop || step.length <= 0) return WalkState::kDropped;
    const std::optional<uint64_t> grown = CheckedAdd(size, static_cast<uint64_t>(step.length));
    if (!grown || *grown > maxSize) return WalkState::kDropped;
    size = *grown;
    const std::optional<int64_t> following = AdvanceWalk(start, static_cast<uint64_t>(step.length), n, next);
    if (!following) return WalkState::kWaiting;
    p += *following;
    n -= *following;
  }
}

// Where the next header of a walk lies relative to the bytes of `block`, for
// a carve whose size is that header's offset in the file: size minus the
// bytes of the blocks before `block`. Nothing when `block` precedes the carve,
// the value does not fit, or more than `headerSize` bytes of it would lie in
// earlier blocks (a damaged saved form).
std::optional<int64_t> NextOffsetFromSize(uint64_t size, uint64_t startBlock, uint64_t block,
                                          uint32_t blockSize, size_t headerSize);

// For the first block fed after a load (`pending` set by the load): sets
// `next` from the size and clears `pending`. False when the saved form cannot
// be right (the carve then ends). Does nothing when `pending` is clear.
bool TakeOffsetFromSize(bool& pending, int64_t& next, uint64_t size, uint64_t startBlock, uint64_t block,
                        uint32_t blockSize, size_t headerSize);

}  // namespace qx
