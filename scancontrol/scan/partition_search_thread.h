// The lost-partition search worker: runs the search over the selected
// partition's file system (the whole disk for its pseudo-partition) and
// adds every file system it finds to the disk as a lost partition.
#pragma once

#include "scancontrol/scan/scan_environment.h"
#include "storage/progress/progress_context.h"

namespace qx {

// With `context` it is a progress dialog's worker (bar and cancel through
// the dialog); without one it runs inside the all-methods sequence and shows
// its progress in the main window. True when the search ran to its end; a
// stopped search adds nothing.
bool PartitionSearchThread(ScanEnvironment& env, UPWorkerContext* context);

// The search's percent from its position and end (512-byte units): 0 for an
// empty volume, never above 100.
int32_t SearchPercent(uint64_t currentSector, uint64_t endSector);

}  // namespace qx
