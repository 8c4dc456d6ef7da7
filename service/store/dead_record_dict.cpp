/*
 * Turns a dead record into the key and value entries sent over the socket, either as nodes of the
 * value model or straight into a flat writer. The two paths must change together: same keys, same
 * order, same conditions for the optional entries. ContentCheckKey serves both, so they cannot
 * disagree on how a check is named.
 */
#include "service/store/dead_record_dict.h"

namespace qx::service {

const char* ContentCheckKey(uint32_t kind) {
  // Only kinds a store reads back reach the socket.
  return kind == kWholeTo256KiBContentCheckKind ? "nContentCheck2" : "nContentCheck3";
}

// Stops at the first entry that cannot be placed and leaves the earlier ones in `dict`, so after
// false the dictionary is incomplete.
bool PlaceDeadRecordDict(const DeadRecord& record, Value* dict, ErrorState* state, bool overwritten) {
  if (placeString__value(dict, "sFolder", record.folder, state) == nullptr) return false;
  if (placeString__value(dict, "sFile", record.name, state) == nullptr) return false;
  if (placeInt64__value(dict, "nSize", static_cast<int64_t>(record.size), state) == nullptr) return false;
  if (placeInt__value(dict, "dtModf", static_cast<int32_t>(record.deletion_time), state) == nullptr)
    return false;
  Value* offsets = placeDict__value(dict, "rgOffsets", state);
  if (offsets == nullptr) return false;
  markArray__value(offsets, 1);
  Value* extents = placeDict__value(dict, "rgExtents", state);
  if (extents == nullptr) return false;
  markArray__value(extents, 1);
  // Index i names one run in both arrays: runs {100, 8} and {300, 4} give rgOffsets [100, 300] and
  // rgExtents [8, 4].
  for (uint32_t i = 0; i < record.runs.size(); ++i) {
    if (placeInt64At__value(offsets, i, static_cast<int64_t>(record.runs[i].start), state) == nullptr)
      return false;
    if (placeInt64At__value(extents, i, static_cast<int64_t>(record.runs[i].length), state) == nullptr)
      return false;
  }
  if (overwritten && placeBool__value(dict, "fOverwritten", true, state) == nullptr) return false;
  // A record without a check succeeds here with no check key placed.
  return !record.content_check ||
         placeInt64__value(dict, ContentCheckKey(record.content_check->kind),
                           static_cast<int64_t>(record.content_check->value), state) != nullptr;
}

void AddDeadRecordEntries(const DeadRecord& record, FlatDictWriter& writer, bool overwritten) {
  writer.addString("sFolder", record.folder);
  writer.addString("sFile", record.name);
  writer.addInt64("nSize", static_cast<int64_t>(record.size));
  writer.addInt32("dtModf", static_cast<int32_t>(record.deletion_time));
  const size_t count = record.runs.size();
  // The array is requested at its full length and filled in place; a record without runs still
  // gets both arrays, empty.
  int64_t* offsets = writer.addInt64Array("rgOffsets", count);
  for (size_t i = 0; i < count; ++i) offsets[i] = static_cast<int64_t>(record.runs[i].start);
  int64_t* extents = writer.addInt64Array("rgExtents", count);
  for (size_t i = 0; i < count; ++i) extents[i] = static_cast<int64_t>(record.runs[i].length);
  if (overwritten) writer.addBool("fOverwritten", true);
  if (record.content_check)
    writer.addInt64(ContentCheckKey(record.content_check->kind),
                    static_cast<int64_t>(record.content_check->value));
}

}  // namespace qx::service
