// The checks of stored records: a live or dead value with or without a
// content check after its runs (the trailer is read only when whole and of
// a known kind, which it keeps; one of another kind reads as none), and what
// a dead record can hold on its volume. The content check's stretches of a
// large file (a size taken from the input), of each kind, must lie in order
// inside the file, block-aligned, at most 66 blocks above the kind's whole
// limit, and pieces given in any order and cut anywhere must give the value
// the stretches give in order. A record
// that decodes must encode back to a value that decodes to the same record,
// and the encoding without its check must be a prefix of the one with it
// (what earlier builds read); the volume check must never accept a data run
// past the volume or a size its runs cannot hold. Every failure is an error,
// never a crash or a huge allocation.
//
// Input: u8 flags (bit 0 byte-swapped, bit 1 a dead record), u32 volume
// units, u8 log2 of the unit, u16 key length, the key, then the value.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/content/content_check.h"
#include "service/store/record_bounds.h"
#include "service/store/records.h"

using namespace qx;
using namespace qx::service;

namespace {

void CheckBounds(const DeadRecord& record, uint64_t units, uint32_t unit) {
  std::string why;
  if (!DeadRecordFitsVolume(record, units, unit, &why)) {
    if (why.empty()) std::abort();
    return;
  }
  unsigned __int128 held = 0;
  for (const Run& run : record.runs) {
    if (run.length == 0) std::abort();
    if (!run.is_hole() && units != 0 && static_cast<unsigned __int128>(run.start) + run.length > units)
      std::abort();
    held += run.length;
  }
  if (static_cast<unsigned __int128>(record.size) > held * unit) std::abort();
}

// The covered bytes of a file made of the value's bytes: pieces from the
// back give what one piece gives.
void CheckContentCheck(const uint8_t* data, size_t size, uint32_t kind) {
  ContentCheckBuilder whole(size, kind), pieces(size, kind);
  whole.Add(0, data, size);
  for (size_t end = size; end > 0;) {
    const size_t begin = end > 777 ? end - 777 : 0;
    pieces.Add(begin, data + begin, end - begin);
    end = begin;
  }
  if (!whole.Complete() || !pieces.Complete() || whole.Value() != pieces.Value()) std::abort();
}

// A file of `fileSize` bytes whose byte at o is data[o % size].
void CheckSampledContentCheck(uint64_t fileSize, const uint8_t* data, size_t size, uint32_t kind) {
  if (size == 0) return;
  const std::vector<ContentCheckRange> ranges = ContentCheckRangesOf(fileSize, kind);
  if (fileSize == 0 ? !ranges.empty()
                    : ranges.empty() || ranges.front().begin != 0 || ranges.back().end != fileSize)
    std::abort();
  uint64_t blocks = 0;
  for (size_t i = 0; i < ranges.size(); ++i) {
    const ContentCheckRange& r = ranges[i];
    if (r.begin >= r.end || r.begin % kContentCheckBlock != 0 || (i > 0 && r.begin <= ranges[i - 1].end))
      std::abort();
    blocks += (r.end - r.begin + kContentCheckBlock - 1) / kContentCheckBlock;
  }
  if (fileSize > ContentCheckWholeLimitOf(kind) && blocks > kContentCheckSamples + 2) std::abort();
  std::vector<uint8_t> piece;
  auto bytesAt = [&](uint64_t offset, uint64_t length) {
    piece.resize(length);
    uint64_t done = 0;
    for (uint64_t from = offset % size; done < length; from = 0) {
      const uint64_t n = std::min<uint64_t>(size - from, length - done);
      std::memcpy(piece.data() + done, data + from, n);
      done += n;
    }
    return piece.data();
  };
  ContentCheckBuilder inOrder(fileSize, kind), backwards(fileSize, kind);
  for (const ContentCheckRange& r : ranges)
    inOrder.Add(r.begin, bytesAt(r.begin, r.end - r.begin), r.end - r.begin);
  // Backwards, each stretch with a margin around it that is not covered,
  // cut where the input's first byte says.
  const uint64_t cut = 509 + data[0] * 61;
  for (auto r = ranges.rbegin(); r != ranges.rend(); ++r) {
    const uint64_t before =
        r + 1 == ranges.rend() ? r->begin : std::min<uint64_t>(r->begin - (r + 1)->end, 100);
    const uint64_t after = r == ranges.rbegin() ? 0 : std::min<uint64_t>((r - 1)->begin - r->end, 100);
    const uint64_t begin = r->begin - before, end = r->end + after;
    for (uint64_t at = end; at > begin;) {
      const uint64_t from = at - begin > cut ? at - cut : begin;
      backwards.Add(from, bytesAt(from, at - from), at - from);
      at = from;
    }
  }
  if (!inOrder.Complete() || !backwards.Complete() || inOrder.Value() != backwards.Value()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const bool swapped = data[0] & 1;
  const bool dead = data[0] & 2;
  const uint64_t units = LoadLe32(data + 1);
  const uint32_t unit = 1u << (data[5] % 22);
  const size_t keyLength = LoadLe16(data + 6);
  if (size - 8 < keyLength) return 0;
  const RecordBytes key(data + 8, keyLength);
  const RecordBytes value(data + 8 + keyLength, size - 8 - keyLength);
  ErrorState state;
  for (const uint32_t kind : {kWholeTo256KiBContentCheckKind, kContentCheckKind})
    CheckContentCheck(value.data(), value.size(), kind);
  // Up to 2^44 bytes: every size class, at most 66 blocks read above the
  // whole limit. The kinds cover only files between their whole limits
  // differently; elsewhere kind 3 must cover what kind 2 does.
  const uint64_t fileSize = LoadLe64(data) >> 20;
  CheckSampledContentCheck(fileSize, value.data(), value.size(), kWholeTo256KiBContentCheckKind);
  if (fileSize > ContentCheckWholeLimitOf(kWholeTo256KiBContentCheckKind) &&
      fileSize <= ContentCheckWholeLimitOf(kContentCheckKind))
    CheckSampledContentCheck(fileSize, value.data(), value.size(), kContentCheckKind);
  else if (ContentCheckRangesOf(fileSize, kContentCheckKind) !=
           ContentCheckRangesOf(fileSize, kWholeTo256KiBContentCheckKind))
    std::abort();
  if (!dead) {
    LiveRecord record;
    if (!DecodeLiveRecord(value, swapped, &record, &state)) return 0;
    if (record.content_check && !IsKnownContentCheckKind(record.content_check->kind)) std::abort();
    std::vector<uint8_t> encoded, plain;
    if (!EncodeLiveRecord(record, swapped, &encoded, &state)) std::abort();
    LiveRecord back;
    if (!DecodeLiveRecord(encoded, swapped, &back, &state) || !(back == record)) std::abort();
    LiveRecord withoutCheck = record;
    withoutCheck.content_check.reset();
    if (!EncodeLiveRecord(withoutCheck, swapped, &plain, &state)) std::abort();
    if (plain.size() > encoded.size() || !std::equal(plain.begin(), plain.end(), encoded.begin())) std::abort();
    return 0;
  }
  DeadRecord record;
  if (!DecodeDeadRecord(key, value, swapped, &record, &state)) return 0;
  if (record.content_check && !IsKnownContentCheckKind(record.content_check->kind)) std::abort();
  CheckBounds(record, units, unit);
  std::vector<uint8_t> encodedKey, encoded;
  if (FirstDataRun(record.runs) == nullptr) return 0;  // such a record is never written
  if (!EncodeDeadRecord(record, swapped, &encodedKey, &encoded, &state)) std::abort();
  DeadRecord back;
  if (!DecodeDeadRecord(encodedKey, encoded, swapped, &back, &state) || !(back == record)) std::abort();
  return 0;
}
