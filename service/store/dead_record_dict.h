// DeadRecordDict: one dead record as a dictionary of the value model, the
// form in which it travels over the service socket to QX:
//   "sFolder" string, "sFile" string, "nSize" 8-byte integer,
//   "dtModf" 4-byte integer (the deletion time), "rgOffsets" and
//   "rgExtents": arrays of 8-byte integers, the runs' starts and lengths;
//   "fOverwritten" true (only when it is): blocks of those runs now hold
//   other data (a file written since, the service's own store files);
//   "nContentCheck2" 8-byte integer (only when the record has one): the
//   file's content check (common/content, kind 2), which the program
//   compares with what the runs hold. Earlier builds sent a check of kind 1
//   (both ends only) as "nContentCheck"; the new kind has a key of its own so
//   that a program of such a build, which knows only that key, never
//   compares a check of one kind with a value of the other. A peer that does
//   not know a key passes over it, so neither side needs the other to be of
//   the same build.
// The keys are placed in this order.
#pragma once

#include "common/bplist/bplist_flat_writer.h"
#include "common/error/error_state.h"
#include "common/value/value.h"
#include "service/store/records.h"

namespace qx::service {

// False when the value model fails (code 29 for memory).
bool PlaceDeadRecordDict(const DeadRecord& record, Value* dict, ErrorState* state, bool overwritten = false);

// The same entries in the same order, added to a flat writer: the list it
// writes equals that of the dictionary above (after the same entries before
// it), without the value model's allocations. For notifications sent in bulk.
// The writer refers to the record's texts until it has finished.
void AddDeadRecordEntries(const DeadRecord& record, FlatDictWriter& writer, bool overwritten = false);

}  // namespace qx::service
