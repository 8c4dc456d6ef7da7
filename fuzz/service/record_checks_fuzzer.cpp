// The checks of stored records: a live or dead value with or without a
// content check after its runs (the trailer is read only when whole and of
// the known kind), and what a dead record can hold on its volume. A record
// that decodes must encode back to a value that decodes to the same record,
// and the encoding without its check must be a prefix of the one with it
// (what earlier builds read); the volume check must never accept a data run
// past the volume or a size its runs cannot hold. Every failure is an error,
// never a crash or a huge allocation.
//
// Input: u8 flags (bit 0 byte-swapped, bit 1 a dead record), u32 volume
// units, u8 log2 of the unit, u16 key length, the key, then the value.
#include <cstdint>
#include <cstdlib>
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
void CheckContentCheck(const uint8_t* data, size_t size) {
  ContentCheckBuilder whole(size), pieces(size);
  whole.Add(0, data, size);
  for (size_t end = size; end > 0;) {
    const size_t begin = end > 777 ? end - 777 : 0;
    pieces.Add(begin, data + begin, end - begin);
    end = begin;
  }
  if (!whole.Complete() || !pieces.Complete() || whole.Value() != pieces.Value()) std::abort();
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
  CheckContentCheck(value.data(), value.size());
  if (!dead) {
    LiveRecord record;
    if (!DecodeLiveRecord(value, swapped, &record, &state)) return 0;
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
  CheckBounds(record, units, unit);
  std::vector<uint8_t> encodedKey, encoded;
  if (FirstDataRun(record.runs) == nullptr) return 0;  // such a record is never written
  if (!EncodeDeadRecord(record, swapped, &encodedKey, &encoded, &state)) std::abort();
  DeadRecord back;
  if (!DecodeDeadRecord(encodedKey, encoded, swapped, &back, &state) || !(back == record)) std::abort();
  return 0;
}
