/*
 * Checks each run alone while adding up the lengths, then compares the total in bytes with the
 * record's size; the first misfit ends the check.
 */
#include "service/store/record_bounds.h"

namespace qx::service {

bool DeadRecordFitsVolume(const DeadRecord& record, uint64_t volume_units, uint32_t unit, std::string* why) {
  if (unit == 0) {
    *why = "the volume's unit is 0";
    return false;
  }
  if (record.runs.empty()) {
    *why = "it has no runs";
    return false;
  }
  uint64_t units = 0;  // of all runs, holes included
  for (size_t i = 0; i < record.runs.size(); ++i) {
    const Run& run = record.runs[i];
    uint64_t end = 0;
    if (run.length == 0) {
      *why = "run " + std::to_string(i) + " is empty";
      return false;
    }
    if (!run.is_hole()) {
      // The end is exclusive: on 1000 units, 990+10 passes and 991+10 is refused.
      if (__builtin_add_overflow(run.start, run.length, &end) || (volume_units != 0 && end > volume_units)) {
        *why = "run " + std::to_string(i) + " (" + std::to_string(run.start) + "+" + std::to_string(run.length) +
               ") lies past the volume's " + std::to_string(volume_units) + " units";
        return false;
      }
    }
    // Held at the maximum on overflow, since a wrapped, small total would refuse a size the runs
    // can hold.
    if (__builtin_add_overflow(units, run.length, &units)) units = UINT64_MAX;
  }
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(units, uint64_t{unit}, &bytes)) bytes = UINT64_MAX;
  // Three units of 4096 bytes hold 12288: that size passes, 12289 fails.
  if (record.size > bytes) {
    *why = "its size " + std::to_string(record.size) + " is more than its runs hold (" + std::to_string(bytes) +
           " bytes)";
    return false;
  }
  return true;
}

}  // namespace qx::service
