/*
 * Turns the bytes fed to a carve into offsets, header positions and file sizes, and ends or
 * reports the carve from them. Pattern searches answer in offsets from the file's first byte,
 * while the header walk works relative to the bytes being fed. GatherHeader and AdvanceWalk take
 * turns on the caller's `next`, which carries the walk from one block to the following one. Size
 * helpers answer nothing for a value that cannot be a file, and the reporting helpers pass that on
 * as false.
 */
#include "deepscan/carver_kit.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "deepscan/deep_abstract.h"

namespace qx {

std::optional<uint64_t> FindEndPattern(const uint8_t* bytes, uint64_t length, uint64_t carvedBefore,
                                       const uint8_t* pattern, size_t patternLength, uint64_t lookBehindLimit,
                                       uint64_t from) {
  if (patternLength == 0) return std::nullopt;
  // One byte less than the pattern is enough, since a match lying wholly before these bytes was
  // within reach of the previous search. With a 4-byte pattern and 2 carved bytes the look-behind
  // is 2, so the search begins at the file's first byte.
  const uint64_t lookBehind = std::min<uint64_t>({patternLength - 1, carvedBefore, lookBehindLimit});
  const uint8_t* base = bytes - lookBehind;
  const uint64_t total = length + lookBehind;
  // carvedBefore >= lookBehind, so nothing below the file's first byte counts.
  const uint64_t baseOffset = carvedBefore - lookBehind;  // the carve offset of base[0]
  // With 1000 bytes carved and a 4-byte pattern, baseOffset is 997: a `from` of 1001 skips 4
  // bytes, and a `from` of 0 skips none.
  const uint64_t position = from > baseOffset ? from - baseOffset : 0;
  if (position >= total) return std::nullopt;
  const std::optional<size_t> found =
      FindBytes(base + position, static_cast<size_t>(total - position), pattern, patternLength);
  if (!found) return std::nullopt;
  return baseOffset + position + *found;
}

std::vector<uint64_t> FindEndPatterns(const uint8_t* bytes, uint64_t length, uint64_t carvedBefore,
                                      const uint8_t* pattern, size_t patternLength, uint64_t lookBehindLimit,
                                      uint64_t from) {
  std::vector<uint64_t> hits;
  while (const std::optional<uint64_t> at =
             FindEndPattern(bytes, length, carvedBefore, pattern, patternLength, lookBehindLimit, from)) {
    hits.push_back(*at);
    // Moving on by one byte keeps overlapping matches and makes each search start past the last
    // hit, so the loop ends.
    from = *at + 1;
  }
  return hits;
}

GatheredHeader GatherHeader(uint8_t* header, size_t headerSize, int64_t& next, const uint8_t* bytes,
                            int64_t length) {
  GatheredHeader result;
  if (length < 0) length = 0;
  const int64_t size = static_cast<int64_t>(headerSize);
  if (next >= 0) {
    // The header starts beyond these bytes, so only the distance to it shrinks.
    if (next >= length) {
      next -= length;
      return result;
    }
    const int64_t available = length - next;
    // The header straddles the end. For an 8-byte header at 508 of 512 bytes, 4 are copied and
    // next becomes -4; the following call copies the other 4 and returns a start of -4.
    if (available < size) {
      std::memcpy(header, bytes + next, static_cast<size_t>(available));
      next = -available;
      return result;
    }
    std::memcpy(header, bytes + next, headerSize);
    result.status = GatheredHeader::kComplete;
    result.start = next;
    return result;
  }
  // INT64_MIN has no negation: such an offset only comes from a damaged
  // saved form, and is dropped before it is negated.
  if (next == INT64_MIN || -next > size) {
    result.status = GatheredHeader::kDropped;
    return result;
  }
  const int64_t held = -next;
  const int64_t need = size - held;
  // A block too short to complete the header adds what it has, and the held count grows; an empty
  // block changes nothing.
  if (length < need) {
    std::memcpy(header + held, bytes, static_cast<size_t>(length));
    next = -(held + length);
    return result;
  }
  std::memcpy(header + held, bytes, static_cast<size_t>(need));
  result.status = GatheredHeader::kComplete;
  result.start = -held;
  return result;
}

std::optional<int64_t> AdvanceWalk(int64_t start, uint64_t step, int64_t length, int64_t& next) {
  // start >= -headerSize and start < length, so length - start is positive.
  const uint64_t untilEnd = static_cast<uint64_t>(length - start);
  // From a header at 500 in 512 bytes, 12 remain: a step of 10 returns 510, a step of 12 sets next
  // to 0, the first byte of the following block, and a step of 20 sets it to 8.
  if (step < untilEnd) {
    next = 0;
    return start + static_cast<int64_t>(step);
  }
  const uint64_t beyond = step - untilEnd;
  // Capping keeps next from turning negative, which GatherHeader would read as header bytes
  // already held.
  next = beyond > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(beyond);
  return std::nullopt;
}

std::optional<uint64_t> SizeFromField(const SizeField& field, const uint8_t* fieldBytes) {
  const std::optional<uint64_t> value = LoadUnsigned(fieldBytes, field.width, field.bigEndian);
  // A size field of 0 is no file, whatever the adjustment would make of it.
  if (!value || *value == 0) return std::nullopt;
  const std::optional<uint64_t> size = CheckedAdjust(*value, field.adjustment);
  // The range applies to the adjusted size: a field of 100 with an adjustment of 8 is tested as
  // 108. Zero is tested separately because a minimum of 0 would let it through.
  if (!size || *size < field.minimum || *size > field.maximum || *size == 0) return std::nullopt;
  return size;
}

void ReportCarve(CDeepAbstract& carve, uint64_t fileSize, std::u16string_view extension,
                 int32_t groupTextId) {
  // Neither call below is given fileSize, so the field must hold it first.
  carve.size = fileSize;
  carve.ReportFile(extension, groupTextId, carve.MakePlace());
  carve.FinishCarve();
}

bool CountFedBytes(CDeepAbstract& carve, int32_t length, uint64_t limit) {
  // The length must not be negative, as the cast would make it a huge count. A size equal to the
  // limit still continues.
  carve.size += static_cast<uint64_t>(length);
  if (carve.size > limit) {
    carve.FinishCarve();
    return false;
  }
  return true;
}

bool ReportAtOnce(CDeepAbstract& carver, uint64_t start, std::optional<uint64_t> fileSize,
                  std::u16string_view extension, int32_t groupTextId, uint64_t maximum) {
  if (!fileSize || *fileSize == 0 || *fileSize > maximum) return false;
  carver.startBlock = start;
  carver.size = *fileSize;
  carver.fileTime = 0;
  carver.ReportFile(extension, groupTextId, carver.MakePlace());
  return true;
}

bool ReportBySizeField(CDeepAbstract& carver, const uint8_t* bytes, int32_t length, uint64_t block,
                       const SizeField& field, std::u16string_view extension, int32_t groupTextId) {
  // The sign is tested before the cast. A 4-byte field at offset 4 needs a block of at least 8
  // bytes.
  if (length < 0 || static_cast<uint64_t>(length) < field.offset + field.width) return false;
  return ReportAtOnce(carver, block, SizeFromField(field, bytes + field.offset), extension, groupTextId);
}

RewalkResult RewalkHeaders(const CDeepAbstract& carve, uint64_t end, int32_t headerSize,
                           const std::function<RewalkStep(const uint8_t* header)>& judge) {
  RewalkResult result;
  BoundedWalk walk(kLoadWalkBudget);
  while (result.reached < end) {
    const std::vector<uint8_t> header = carve.ReadBytes(result.reached, headerSize);
    const RewalkStep step = judge(header.data());
    // An element is counted before its size is looked at, so a last element of size 0 can count
    // without moving `reached`.
    if (step.counts) ++result.counted;
    if (step.size == 0) break;
    const std::optional<uint64_t> next = CheckedAdd(result.reached, step.size);
    if (!next || !walk.Step(result.reached, *next)) break;
    // The last step may pass `end`: with end 120 and sizes of 100 and 50, the walk stops at 150.
    result.reached = *next;
  }
  return result;
}

}  // namespace qx
