/*
 * Carves files as table rows describe them, either from a start signature to an end marker or at
 * once from a measured header. For marker files, TestBlock checks the signatures and
 * StartMarkerCarve opens a carve and feeds it the rest of its first block. FeedBlock then searches
 * the bytes it gets through FindEnd, adds them to `size` while no end turns up, and otherwise
 * takes the file's size from FileEnd. Positions are relative to the fed bytes, negative ones lying
 * in the look-behind, and `size` counts the file's bytes before them.
 */
#include "deepscan/carver_rows.h"

#include <algorithm>
#include <cstring>

#include "deepscan/carver_kit.h"
#include "deepscan/deep_scanner.h"

namespace qx {

namespace {

bool BytesAt(const uint8_t* at, const RowBytes& expected) {
  return std::memcmp(at, expected.bytes, expected.length) == 0;
}

}  // namespace

void CDeepEndMarker::DeclareFirstBytes(FirstBytes& declaration) const {
  // Declarations are alternatives: the longer signature alone, which the
  // block must hold as well as the other.
  const EndMarkerRow& row = Row();
  // A row without a second signature has length 0 there, so the first one is declared.
  if (row.secondSignature.length > row.signature.length)
    declaration.Add(row.secondSignatureOffset, row.secondSignature.bytes, row.secondSignature.length);
  else
    declaration.Add(row.signatureOffset, row.signature.bytes, row.signature.length);
}

bool CDeepEndMarker::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  const EndMarkerRow& row = Row();
  const auto holds = [&](const RowBytes& signature, uint32_t offset) {
    // The offset is widened to 64 bits so that the sum cannot wrap.
    return length >= 0 && uint64_t{offset} + signature.length <= static_cast<uint64_t>(length) &&
           BytesAt(bytes + offset, signature);
  };
  if (!holds(row.signature, row.signatureOffset)) return false;
  if (row.secondSignature.length != 0 && !holds(row.secondSignature, row.secondSignatureOffset)) return false;
  return StartMarkerCarve(bytes, length, block) != nullptr;
}

CDeepEndMarker* CDeepEndMarker::StartMarkerCarve(const uint8_t* bytes, int32_t length, uint64_t block) {
  const EndMarkerRow& row = Row();
  // This must come before the new carve is started, or the new one could be cancelled too.
  if (row.dropsOthers) CancelCarvesOfSameType();
  CDeepEndMarker* carve = static_cast<CDeepEndMarker*>(StartCarve(NewCarve(block)));
  if (carve == nullptr) return nullptr;
  // The skipped bytes belong to the file. With a feedOffset of 8, a marker at 100 in the fed bytes
  // lies at file offset 108.
  carve->size = row.feedOffset;
  if (static_cast<int64_t>(row.feedOffset) < length)
    carve->FeedBlock(bytes + row.feedOffset, length - static_cast<int32_t>(row.feedOffset), block);
  // The carve may already have finished inside FeedBlock; a non-null result only says that it was
  // started.
  return carve;
}

// With a size of 3, position -4 would lie before the file's first byte and is refused.
bool CDeepEndMarker::LookBehindAllowed(int64_t from) const {
  // In the file, and in the bytes the engine keeps readable.
  return from >= 0 || -from <= static_cast<int64_t>(std::min<uint64_t>(size, LookBehindLimit()));
}

// Every non-empty guard must match at its distance before the marker. A marker at 2 with a
// distance of 6 looks at -4, and a guard out of reach counts as failed.
bool CDeepEndMarker::GuardsHold(const uint8_t* bytes, int64_t at) const {
  for (const MarkerGuard& guard : Row().guards) {
    if (guard.bytes.length == 0) continue;
    const int64_t from = at - static_cast<int64_t>(guard.distance);
    if (!LookBehindAllowed(from)) return false;
    if (!BytesAt(bytes + from, guard.bytes)) return false;
  }
  return true;
}

// With 1024 bytes counted, a marker at -2 and endAfterMarker 4, the file is 1026 bytes; a sum
// below 0 gives nothing.
std::optional<uint64_t> CDeepEndMarker::FileEnd(const uint8_t*, int64_t at, int64_t) const {
  return CheckedAdjust(size, at + Row().endAfterMarker);
}

std::optional<int64_t> CDeepEndMarker::FindEnd(const uint8_t* bytes, int64_t length) const {
  const EndMarkerRow& row = Row();
  const int64_t markerLength = static_cast<int64_t>(row.marker.length);
  const int64_t back = static_cast<int64_t>(std::min<uint64_t>({row.lookBehind, size, LookBehindLimit()}));
  // The last position where a marker may begin: 508 for a 4-byte marker in 512 bytes, or 490 when
  // lastPositionFromEnd is 22.
  const int64_t lastStart = row.lastPositionFromEnd != 0
                                ? length - static_cast<int64_t>(row.lastPositionFromEnd)
                                : length - markerLength;
  int64_t from = -back;
  while (from <= lastStart) {
    const std::optional<size_t> found =
        FindBytes(bytes + from, static_cast<size_t>(lastStart - from + markerLength), row.marker.bytes,
                  row.marker.length);
    if (!found) return std::nullopt;
    const int64_t at = from + static_cast<int64_t>(*found);
    if (!GuardsHold(bytes, at)) {
      if (row.firstOccurrenceOnly) return std::nullopt;
      // Only one byte is skipped, so a marker overlapping the rejected one is still found.
      from = at + 1;
      continue;
    }
    const RowBytes& more = row.continuation;
    // A marker followed by the continuation does not end the file, so the search resumes behind
    // that marker.
    if (more.length != 0 && at + markerLength + static_cast<int64_t>(more.length) <= length &&
        BytesAt(bytes + at + markerLength, more)) {
      from = at + markerLength;
      continue;
    }
    return at;
  }
  return std::nullopt;
}

void CDeepEndMarker::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t) {
  if (length <= 0) return;
  const EndMarkerRow& row = Row();
  bool searched = true;
  // A start signature in these bytes or shortly before them leaves the whole block unsearched,
  // though it is still counted below.
  if (row.suppressOnSignature) {
    const int64_t before = std::min<int64_t>(row.suppressBefore, static_cast<int64_t>(LookBehindLimit()));
    searched = !FindBytes(bytes - before, static_cast<size_t>(length + before), row.signature.bytes,
                          row.signature.length);
  }
  // The size tested excludes the current bytes: with a threshold of 4096 and 512-byte blocks fed
  // from offset 0, the first search happens at size 4608.
  if (row.searchOnceSizeAbove != 0 && size <= row.searchOnceSizeAbove) searched = false;
  const std::optional<int64_t> at = searched ? FindEnd(bytes, length) : std::nullopt;
  if (!at) {
    size += static_cast<uint64_t>(length);
    if (row.limit != 0 && size > row.limit) {
      // The report comes before FinishCarve and covers all bytes counted so far, this block
      // included.
      if (row.reportAtLimit) ReportFile(ReportedExtension(), ReportedGroup(), MakePlace());
      FinishCarve();
    } else if (GrewPastLargestFile()) {
      FinishCarve();
    }
    return;
  }
  const std::optional<uint64_t> end = FileEnd(bytes, *at, length);
  // A file of exactly minimumSize bytes is dropped as well.
  if (!end || *end <= row.minimumSize) {
    FinishCarve();
    return;
  }
  ReportCarve(*this, *end, ReportedExtension(), ReportedGroup());
}

bool CDeepHeaderSize::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  const std::optional<Measured> file = Measure(bytes, length, block);
  // Keeps the subtraction below from wrapping: block 10 with 2 blocks before starts the file at 8,
  // while block 1 with 2 before is no file.
  if (!file || file->blocksBefore > block) return false;
  return ReportAtOnce(*this, block - file->blocksBefore, file->size, file->extension, file->group);
}

}  // namespace qx
