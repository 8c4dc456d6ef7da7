// The carver kit: the shapes every carver repeats, built once and tested
// once. A carver author needs this header, deep_abstract.h and
// storage/archive/archive_fields.h; nothing else.
//
// Rules every carver keeps (the helpers below enforce them where they can):
//
// 1. Positions and sizes are 64-bit (uint64_t in the file, int64_t for an
//    offset relative to the bytes being fed). Sums of values read from disk
//    go through CheckedAdd; an overflow is "not a file", never a wrap.
// 2. Every walk over on-disk structures moves forward and is bounded: use
//    BoundedWalk. A step of 0, a step backwards or an exhausted budget ends
//    the walk (and usually the carve).
// 3. Reads stay inside the bytes given: a block is `length` bytes, plus the
//    look-behind below. Bytes beyond the block come from ReadBytes (always the
//    requested length, zero-filled), which costs a volume read: use it for
//    rare structures, never per block.
// 4. Names taken from file contents go only through SetCustomName, which
//    cleans them; never into customName directly.
// 5. A carve that has grown past the volume's largest file can never be
//    reported: the engine drops it after the FeedBlock in which it grew.
//    Check GrewPastLargestFile() before adding to a carve that might still be
//    reported in the same call.
// 6. FinishCarve marks the carve finished; the engine removes it after the
//    call returns, so `this` stays valid to the end of the call. A finished
//    carve is never fed again. Return right after FinishCarve all the same.
// 7. The saved form is schema 8 and byte-exact: write Serialize with
//    ArchiveFields, listing the fields in their saved order, with FromSchema
//    gates for fields that older forms lack. State the form does not hold is
//    rebuilt in RebuildAfterLoad (from the file's bytes, ReadBytes from
//    startBlock) or, where that is not cheap, its loss is written in the
//    carver's header comment.
//
// The look-behind contract: the engine guarantees that the block before the
// bytes a carver is given (`bytes - blockSize` up to `bytes`) is readable and
// holds the volume's bytes before them, or zeros where there are none (the
// area's first block, after a failed read or a gap). A carver may look into
// it, but only at bytes that already belong to its file (FindEndPattern does
// this for end patterns).
//
// Declaring first bytes (first_bytes.h): override DeclareFirstBytes with the
// bytes at fixed offsets without which TestBlock does nothing (or, for a
// trailer found in the block before, its first two bytes: AddPairBefore);
// the scanner then calls TestBlock only for blocks that hold them.
//
// Permission flags (a carver of several extensions): declare them in a
// PermissionSet, one line per extension key, and let the set fill them from
// the exclusion list, save them and copy them into a carve.
//
// Not thread-safe: everything here runs on the carving thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "deepscan/first_bytes.h"
#include "storage/archive/archive_fields.h"

namespace qx {

class CDeepAbstract;

// a + b, or nothing when the sum does not fit in 64 bits.
inline std::optional<uint64_t> CheckedAdd(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

// a + b for a signed adjustment b, or nothing below 0 or above 2^64 - 1.
inline std::optional<uint64_t> CheckedAdjust(uint64_t a, int64_t b) {
  if (b >= 0) return CheckedAdd(a, static_cast<uint64_t>(b));
  const uint64_t down = static_cast<uint64_t>(-(b + 1)) + 1;  // |b| without overflow at INT64_MIN
  if (down > a) return std::nullopt;
  return a - down;
}

// ---- End pattern with look-behind ----------------------------------------

// Searches the fed bytes `bytes[0..length)` of a carve that has already
// counted `carvedBefore` bytes for the first `pattern`. The pattern may begin
// up to its length - 1 bytes before `bytes` (in the look-behind), but never
// before the file's first byte, so at most `carvedBefore` bytes back.
// Returns the carve offset (bytes from the file's first byte) at which the
// pattern begins, or nothing. The look-behind the engine guarantees is one
// block of the scanner's block size: pass the carver's LookBehindLimit() as
// `lookBehindLimit`, never a constant (a saved scan's block size is data, and
// may be smaller than any pattern).
// With `from`, only occurrences that begin at that carve offset or later count.
std::optional<uint64_t> FindEndPattern(const uint8_t* bytes, uint64_t length, uint64_t carvedBefore,
                                       const uint8_t* pattern, size_t patternLength, uint64_t lookBehindLimit,
                                       uint64_t from = 0);

// Every such occurrence, in order (they may overlap), from the carve offset
// `from` on: for files that end at the last of several markers in a block.
std::vector<uint64_t> FindEndPatterns(const uint8_t* bytes, uint64_t length, uint64_t carvedBefore,
                                      const uint8_t* pattern, size_t patternLength, uint64_t lookBehindLimit,
                                      uint64_t from = 0);

// Ends `carve` with its file of `fileSize` bytes: reports it and finishes it
// (a size the volume cannot hold is refused by ReportFile, and the carve
// still ends).
void ReportCarve(CDeepAbstract& carve, uint64_t fileSize, std::u16string_view extension, int32_t groupTextId);

// Counts `length` fed bytes that did not hold the end; past `limit` bytes
// the carve ends unreported and the answer is false.
bool CountFedBytes(CDeepAbstract& carve, int32_t length, uint64_t limit);

// ---- Header gathered across blocks ---------------------------------------

// A fixed-size header (a marker, a record header) that a structure walk reads
// at a position that may lie in a later block, or straddle two or more.
//
// `next` is the walk's position relative to the next bytes fed: >= 0 means
// the header starts `next` bytes into them; < 0 means -next header bytes are
// already held in `header` from earlier blocks. It lives in the carver (often
// unsaved: a load can recompute it from `size`).
//
// Offer hands the next fed bytes to it:
// - kPending: the header is not complete yet (bytes held, or still ahead);
//   `next` is updated for the next block. Return and wait.
// - kComplete: `header` holds the whole header, which starts at `start`
//   relative to `bytes` (negative when it began in an earlier block).
// - kDropped: `next` claims more held bytes than the header has room for (a
//   damaged saved form); nothing was copied. End the carve.
//
// After a complete header, the walk moves to the next one with Advance.
struct GatheredHeader {
  enum Status { kPending, kComplete, kDropped } status = kPending;
  int64_t start = 0;
};

GatheredHeader GatherHeader(uint8_t* header, size_t headerSize, int64_t& next, const uint8_t* bytes,
                            int64_t length);

// Moves the walk from the header at `start` (as GatherHeader returned it) by
// `step` bytes. Returns the position of the next header relative to `bytes`
// when it lies inside them (the walk goes on in this block; `next` becomes
// 0), or nothing when it lies beyond (`next` is set for the next block).
// A step must be positive: the caller ends the carve on a step of 0.
std::optional<int64_t> AdvanceWalk(int64_t start, uint64_t step, int64_t length, int64_t& next);

// ---- Report at once by a size field ---------------------------------------

// A file whose size is a field of its header: `width` bytes (1, 2, 3, 4 or
// 8) at `offset` from the file's first byte, plus `adjustment` (the header
// bytes the field does not count, say). A size outside [minimum, maximum],
// a sum that overflows or goes below 0, or a width the kit does not know is
// "not a file".
struct SizeField {
  uint64_t offset = 0;
  uint32_t width = 4;
  bool bigEndian = false;
  int64_t adjustment = 0;
  uint64_t minimum = 1;
  uint64_t maximum = UINT64_MAX;
};

// The file's size from the field in `field` (the field's `width` bytes, read
// by the caller: from the block when the field lies inside it, else with
// ReadBytes), or nothing.
std::optional<uint64_t> SizeFromField(const SizeField& field, const uint8_t* fieldBytes);

// The registered carver reports at once the file of `fileSize` bytes that
// starts at block `start` (its own start block and size are scratch, and such
// a file has no time of its own). No size, 0 bytes or more than `maximum` is
// no file: nothing is reported and the answer is false.
bool ReportAtOnce(CDeepAbstract& carver, uint64_t start, std::optional<uint64_t> fileSize,
                  std::u16string_view extension, int32_t groupTextId, uint64_t maximum = UINT64_MAX);

// The same for the file whose size is `field` of the block `bytes` (`length`
// bytes, block number `block`); a field the block does not hold is no file.
bool ReportBySizeField(CDeepAbstract& carver, const uint8_t* bytes, int32_t length, uint64_t block,
                       const SizeField& field, std::u16string_view extension, int32_t groupTextId);

// ---- Saved permission set --------------------------------------------------

// The permission flags of a carver that reports several extensions, bound to
// their extension keys in one declaration:
//
//   const PermissionSet<CDeepOGG> kPermissions = {{u"ogg", &CDeepOGG::allowOgg},
//                                                 {u"ogm", &CDeepOGG::allowOgm}};
//
// The flags are fields of the carver (Flag: bool, or int32_t for a form that
// saves them as 32-bit numbers), or elements of one flag array of the carver
// (`index` into what `FlagArray` returns). The entries are listed in their
// saved order.
//
// - Set: once, from the exclusion list (the carver's ExtensionFlagsSet). A
//   loaded carver keeps the flags its saved form held: the set is not asked
//   again, so a resume never re-derives them from a list it may not have.
// - Archive: writes or reads the entries [first, first + count) in their
//   order, in the carver's own saved form (Bool8, or I32 for int32_t flags);
//   schema gates between runs stay the Serialize's, as do fields saved between
//   two flags.
// - CopyInto: a new carve takes the registered carver's flags (all, or the
//   keys named).
template <class Carver, class Flag = bool>
class PermissionSet {
  static_assert(std::is_same_v<Flag, bool> || std::is_same_v<Flag, int32_t>);

 public:
  struct Entry {
    std::u16string_view key;
    Flag Carver::*flag = nullptr;  // a field of its own, or
    size_t index = 0;              // this element of the flag array
  };
  using FlagArray = Flag* (*)(Carver&);
  static constexpr size_t kToTheEnd = SIZE_MAX;

  PermissionSet(std::initializer_list<Entry> entries) : entries_(entries) {}
  PermissionSet(FlagArray array, std::vector<Entry> entries) : array_(array), entries_(std::move(entries)) {}
  // A flag array whose element i is permitted by keys[i], saved in index order.
  template <class Keys>
  PermissionSet(FlagArray array, const Keys& keys) : array_(array) {
    for (const auto& key : keys) entries_.push_back({key, nullptr, entries_.size()});
  }

  size_t Size() const { return entries_.size(); }

  void Set(Carver& carver) const {
    for (size_t i = 0; i < entries_.size(); ++i) {
      At(carver, i) = static_cast<Flag>(carver.ExtensionAllowed(entries_[i].key) ? 1 : 0);
    }
  }

  void CopyInto(const Carver& from, Carver& to) const {
    for (size_t i = 0; i < entries_.size(); ++i) At(to, i) = At(const_cast<Carver&>(from), i);
  }
  void CopyInto(const Carver& from, Carver& to, std::initializer_list<std::u16string_view> keys) const {
    for (size_t i = 0; i < entries_.size(); ++i) {
      for (std::u16string_view key : keys) {
        if (entries_[i].key == key) At(to, i) = At(const_cast<Carver&>(from), i);
      }
    }
  }

  ArchiveFields& Archive(ArchiveFields& fields, Carver& carver, size_t first = 0,
                         size_t count = kToTheEnd) const {
    for (size_t i = first; i < entries_.size() && i - first < count; ++i) {
      if constexpr (std::is_same_v<Flag, bool>) {
        fields.Bool8(At(carver, i));
      } else {
        fields.I32(At(carver, i));
      }
    }
    return fields;
  }

 private:
  Flag& At(Carver& carver, size_t i) const {
    const Entry& entry = entries_[i];
    return entry.flag != nullptr ? carver.*entry.flag : array_(carver)[entry.index];
  }

  FlagArray array_ = nullptr;
  std::vector<Entry> entries_;
};

// ---- Bounded structure walk -----------------------------------------------

// Bounds a walk over on-disk structures.
//
// A chain (records one after another, each naming the next): Step(from, to)
// allows moving from `from` to `to` only forward and within the budget.
// A pointer graph (directories pointing to directories, Exif IFDs): Visit(at)
// allows entering `at` once, within the budget; Descend/Ascend bound the
// nesting.
class BoundedWalk {
 public:
  BoundedWalk(uint32_t visitBudget, uint32_t maxDepth = UINT32_MAX)
      : budget_(visitBudget), maxDepth_(maxDepth) {}

  bool Step(uint64_t from, uint64_t to) {
    if (to <= from || budget_ == 0) return false;
    --budget_;
    return true;
  }
  bool Visit(uint64_t at) {
    if (budget_ == 0 || !visited_.insert(at).second) return false;
    --budget_;
    return true;
  }
  // Enters one level deeper; false (and no change) past the depth bound.
  bool Descend() {
    if (depth_ >= maxDepth_) return false;
    ++depth_;
    return true;
  }
  void Ascend() {
    if (depth_ > 0) --depth_;
  }

  uint32_t BudgetLeft() const { return budget_; }
  uint32_t Depth() const { return depth_; }

 private:
  uint32_t budget_;
  uint32_t maxDepth_;
  uint32_t depth_ = 0;
  std::unordered_set<uint64_t> visited_;
};

// ---- Walking a carve's headers again after a load --------------------------

// Steps a load-time walk allows: a carve whose state the saved form lacks
// (a count of elements, a mode) walks its file's headers again from its first
// byte, one volume read per header, and gives up after this many.
inline constexpr uint32_t kLoadWalkBudget = 65536;

// What a header read again says about its element.
struct RewalkStep {
  bool counts = false;  // the element counts as one walked
  uint64_t size = 0;    // its whole size; 0 ends the walk after it
};

struct RewalkResult {
  uint64_t counted = 0;  // elements that counted
  uint64_t reached = 0;  // where the walk stopped, from the file's first byte
};

// Reads the `headerSize`-byte headers of `carve`'s file from its first byte
// (ReadBytes) while they start before `end`, asking `judge` about each, and
// moves by the sizes it answers: forward only, within kLoadWalkBudget steps.
RewalkResult RewalkHeaders(const CDeepAbstract& carve, uint64_t end, int32_t headerSize,
                           const std::function<RewalkStep(const uint8_t* header)>& judge);

}  // namespace qx
