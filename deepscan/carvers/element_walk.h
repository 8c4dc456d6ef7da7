// The walk the stream carvers share: a file made of elements (blocks,
// frames, units, atoms, chunks, records, segments) that each begin with a
// fixed-size header saying how long the element is. The header of the next
// element is gathered across blocks (GatherHeader); a measure function looks
// at it and says where the next one starts, that the file ends (at this
// header, or after this element), that the walk gives way to another search
// after it, or that it is not a file after all.
//
// The carve's `size` is always the offset of the next header from the file's
// first byte, so a loaded carve can recompute where that header lies in the
// next block it is fed (NextOffsetFromSize) instead of trusting a saved
// 32-bit offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "deepscan/carver_kit.h"

namespace qx {

struct ElementStep {
  enum Kind {
    kNext,       // the next header starts `length` (> 0) bytes after this one
    kRemeasure,  // the header moved by `length` bytes (either way) and the
                 // header buffer already holds the bytes there: measure again
    kEnd,        // the file ends where this header starts
    kDrop,       // not a file
    kLast,       // the file ends after this element of `length` (>= 0) bytes
    kLeave,      // the walk stops `length` (>= 0) bytes after this header's
                 // start: what follows is read another way (a scan for an
                 // end marker, a search for a descriptor)
  };
  Kind kind = kEnd;
  int64_t length = 0;
};

// kLeft: the walk stopped at a kLeave; `next` is then where the bytes after
// the element begin, from the first byte fed to this call (negative when they
// lie in the look-behind, `length` or more when they lie in later blocks).
enum class WalkState { kWaiting, kEnded, kDropped, kLeft };

// Where a complete header lies among the bytes being walked, for a measure
// that also looks at the bytes after its header: the header starts `start`
// bytes into `bytes` (`length` of them); negative when its first bytes came
// from earlier blocks.
struct ElementPlace {
  const uint8_t* bytes = nullptr;
  int64_t length = 0;
  int64_t start = 0;

  // The `count` bytes `offset` bytes after the header's first byte, when
  // they lie in `bytes`; else nothing (read them from the volume).
  const uint8_t* Holds(uint64_t offset, uint64_t count) const {
    const int64_t from = start + static_cast<int64_t>(offset);
    if (offset > static_cast<uint64_t>(INT64_MAX / 2) || count > static_cast<uint64_t>(INT64_MAX / 2) ||
        from < 0 || from + static_cast<int64_t>(count) > length)
      return nullptr;
    return bytes + from;
  }
};

// Feeds `bytes[0..length)` to the walk. `next` is the walk position (see
// GatherHeader), `size` the carve's size, `maxSize` the largest size a
// reported file may have: an element that would carry the size past it
// drops the carve. A header may be re-measured once (a resynchronisation);
// a second request in a row drops the carve. The measure is called as
// measure(header) or, when it takes one, measure(header, place) with the
// header's ElementPlace. It is called with `size` at the header's offset.
template <class Measure>
WalkState WalkElements(uint8_t* header, size_t headerSize, int64_t& next, const uint8_t* bytes,
                       int64_t length, uint64_t& size, uint64_t maxSize, Measure&& measure) {
  const auto measured = [&](const uint8_t* p, int64_t n, int64_t start) {
    if constexpr (std::is_invocable_v<Measure&, uint8_t*, const ElementPlace&>) {
      return measure(header, ElementPlace{p, n, start});
    } else {
      return measure(header);
    }
  };
  const uint8_t* p = bytes;
  int64_t n = length < 0 ? 0 : length;
  while (true) {
    const GatheredHeader gathered = GatherHeader(header, headerSize, next, p, n);
    if (gathered.status == GatheredHeader::kDropped) return WalkState::kDropped;
    if (gathered.status == GatheredHeader::kPending) return WalkState::kWaiting;
    int64_t start = gathered.start;
    ElementStep step = measured(p, n, start);
    if (step.kind == ElementStep::kRemeasure) {
      const std::optional<uint64_t> moved = CheckedAdjust(size, step.length);
      if (!moved) return WalkState::kDropped;
      size = *moved;
      start += step.length;
      step = measured(p, n, start);
      if (step.kind == ElementStep::kRemeasure) return WalkState::kDropped;
    }
    if (step.kind == ElementStep::kEnd) return WalkState::kEnded;
    const bool last = step.kind == ElementStep::kLast || step.kind == ElementStep::kLeave;
    if (step.kind == ElementStep::kDrop || step.length < 0 || (step.length == 0 && !last))
      return WalkState::kDropped;
    const std::optional<uint64_t> grown = CheckedAdd(size, static_cast<uint64_t>(step.length));
    if (!grown || *grown > maxSize) return WalkState::kDropped;
    size = *grown;
    if (step.kind == ElementStep::kLast) return WalkState::kEnded;
    if (step.kind == ElementStep::kLeave) {
      // p - bytes + n is the whole length fed.
      const int64_t fed = (p - bytes) + n;
      const uint64_t untilEnd = static_cast<uint64_t>(n - start);
      const uint64_t elementLength = static_cast<uint64_t>(step.length);
      if (elementLength < untilEnd) {
        next = (p - bytes) + start + step.length;
      } else {
        const uint64_t beyond = elementLength - untilEnd;
        next =
            beyond > static_cast<uint64_t>(INT64_MAX - fed) ? INT64_MAX : fed + static_cast<int64_t>(beyond);
      }
      return WalkState::kLeft;
    }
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

// The same for a carve whose saved form holds neither the offset nor the
// header bytes gathered before the save: those (the first -next bytes of the
// header, when it began before `block`) are read again from the volume. At
// most all but one header byte may lie before `block`: a whole header there
// would have been measured before the save.
bool TakeOffsetAndHeaderFromSize(const CDeepAbstract& carve, bool& pending, int64_t& next, uint64_t block,
                                 uint32_t blockSize, uint8_t* header, size_t headerSize);

}  // namespace qx
