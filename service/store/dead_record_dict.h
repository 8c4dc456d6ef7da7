// DeadRecordDict: one dead record as a dictionary of the value model, the
// form in which it travels over the service socket to QX:
//   "sFolder" string, "sFile" string, "nSize" 8-byte integer,
//   "dtModf" 4-byte integer (the deletion time), "rgOffsets" and
//   "rgExtents": arrays of 8-byte integers, the runs' starts and lengths;
//   "fOverwritten" true (only when it is): blocks of those runs now hold
//   other data (a file written since, the service's own store files);
//   "nContentCheck3" 8-byte integer (only when the record has a check of
//   kind 3): the file's content check (common/content), which the program
//   compares with what the runs hold; "nContentCheck2" in its place for a
//   check of kind 2, kept by a store of an earlier build. Each kind has a
//   key of its own, so that a program of another build, which knows only
//   the keys of the kinds it computes, never compares a check of one kind
//   as one of another: a check under a key it does not know is passed over
//   (its copy comes back unverified), as "nContentCheck" (kind 1, both ends
//   only) is. A peer that does not know a key passes over it, so neither
//   side needs the other to be of the same build.
// The keys are placed in this order.
#pragma once

#include "common/bplist/bplist_flat_writer.h"
#include "common/error/error_state.h"
#include "common/value/value.h"
#include "service/store/records.h"

namespace qx::service {

// The socket's key of a check of `kind` ("nContentCheck2", "nContentCheck3").
const char* ContentCheckKey(uint32_t kind);

// False when the value model fails (code 29 for memory).
bool PlaceDeadRecordDict(const DeadRecord& record, Value* dict, ErrorState* state, bool overwritten = false);

// The same entries in the same order, added to a flat writer: the list it
// writes equals that of the dictionary above (after the same entries before
// it), without the value model's allocations. For notifications sent in bulk.
// The writer refers to the record's texts until it has finished.
void AddDeadRecordEntries(const DeadRecord& record, FlatDictWriter& writer, bool overwritten = false);

}  // namespace qx::service
