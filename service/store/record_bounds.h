// What a stored dead record can hold on its volume. The store's pages are
// checked for their structure (lengths, counts, page numbers) but a record's
// own numbers can be damaged within that structure (one flipped bit in a
// run's start puts it 2^34 blocks past the volume): such a record would send
// the program reading whatever lies there, or nothing, as the file.
#pragma once

#include <cstdint>
#include <string>

#include "service/store/records.h"

namespace qx::service {

// True when every run of `record` can be true on a volume of
// `volume_units` units of `unit` bytes: a data run has a length and lies
// inside the volume (a volume of 0 units is one whose size is unknown: only
// overflow is refused then), and the runs, holes included, can hold the
// record's size. Otherwise false, with what is wrong in `why`.
bool DeadRecordFitsVolume(const DeadRecord& record, uint64_t volume_units, uint32_t unit, std::string* why);

}  // namespace qx::service
