#include "deepscan/carver_rows.h"

#include <algorithm>
#include <cstring>

#include "deepscan/carver_kit.h"
#include "deepscan/deep_scanner.h"

namespace qx {

namespace {

// The look-behind the engine guarantees is one block; blocks are at least
// 512 bytes on a volume, but a loaded scanner's block size is data.
constexpr int64_t kUsualLookBehind = 512;

bool BytesAt(const uint8_t* at, const RowBytes& expected) {
  return std::memcmp(at, expected.bytes, expected.length) == 0;
}

}  // namespace

uint64_t CDeepEndMarker::LookBehind() const { return std::min<uint64_t>(kUsualLookBehind, OwnerBlockSize()); }

void CDeepEndMarker::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, Row().signature.bytes, Row().signature.length);
}

bool CDeepEndMarker::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  const RowBytes& signature = Row().signature;
  if (length < 0 || static_cast<size_t>(length) < signature.length || !BytesAt(bytes, signature))
    return false;
  return StartMarkerCarve(bytes, length, block) != nullptr;
}

CDeepEndMarker* CDeepEndMarker::StartMarkerCarve(const uint8_t* bytes, int32_t length, uint64_t block) {
  const EndMarkerRow& row = Row();
  if (row.dropsOthers) CancelCarvesOfSameType();
  CDeepEndMarker* carve = static_cast<CDeepEndMarker*>(StartCarve(NewCarve(block)));
  if (carve == nullptr) return nullptr;
  carve->size = row.feedOffset;
  if (static_cast<int64_t>(row.feedOffset) < length)
    carve->FeedBlock(bytes + row.feedOffset, length - static_cast<int32_t>(row.feedOffset), block);
  return carve;
}

bool CDeepEndMarker::GuardsHold(const uint8_t* bytes, int64_t at) const {
  for (const MarkerGuard& guard : Row().guards) {
    if (guard.bytes.length == 0) continue;
    const int64_t from = at - static_cast<int64_t>(guard.distance);
    // Guards lie in the file, and in the bytes the engine keeps readable.
    if (-from > static_cast<int64_t>(std::min<uint64_t>(size, LookBehind()))) return false;
    if (!BytesAt(bytes + from, guard.bytes)) return false;
  }
  return true;
}

std::optional<int64_t> CDeepEndMarker::FindEnd(const uint8_t* bytes, int64_t length) const {
  const EndMarkerRow& row = Row();
  const int64_t markerLength = static_cast<int64_t>(row.marker.length);
  const int64_t back = static_cast<int64_t>(std::min<uint64_t>({row.lookBehind, size, LookBehind()}));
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
      from = at + 1;
      continue;
    }
    const RowBytes& more = row.continuation;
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
  if (row.suppressOnSignature) {
    const int64_t before = std::min<int64_t>(row.suppressBefore, static_cast<int64_t>(LookBehind()));
    searched = !FindBytes(bytes - before, static_cast<size_t>(length + before), row.signature.bytes,
                          row.signature.length);
  }
  const std::optional<int64_t> at = searched ? FindEnd(bytes, length) : std::nullopt;
  if (!at) {
    size += static_cast<uint64_t>(length);
    if ((row.limit != 0 && size > row.limit) || GrewPastLargestFile()) FinishCarve();
    return;
  }
  const std::optional<uint64_t> end = CheckedAdjust(size, *at + row.endAfterMarker);
  if (!end || *end <= row.minimumSize) {
    FinishCarve();
    return;
  }
  size = *end;
  ReportFile(ReportedExtension(), ReportedGroup(), MakePlace());
  FinishCarve();
}

bool CDeepHeaderSize::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  const std::optional<Measured> file = Measure(bytes, length, block);
  if (!file) return false;
  startBlock = block;
  size = file->size;
  ReportFile(file->extension, file->group, MakePlace());
  return true;
}

}  // namespace qx
