// The lost-partition search worker: runs the search over the selected
// partition's file system (the whole disk for its pseudo-partition) and
// adds every file system it finds to the disk as a lost partition.
#pragma once

#include "scancontrol/scan/scan_environment.h"
#include "session/progress_context.h"

namespace qx {

class CPart;

// Searches `partition` (its disk gets what is found; the caller keeps both
// alive until it returns). With `context` it is a progress dialog's worker
// (bar and cancel through the dialog); without one it runs inside the
// all-methods sequence and shows its progress in the main window. True when
// the search ran to its end; a stopped search adds nothing.
bool PartitionSearchThread(ScanEnvironment& env, CPart* partition, UPWorkerContext* context);

// The parameter of PartitionSearchWorker.
struct PartitionSearchRequest {
  ScanEnvironment* env = nullptr;
  CPart* partition = nullptr;
};
// The dialog worker of the search command: PartitionSearchThread with the
// request in the context's parameter.
bool PartitionSearchWorker(UPWorkerContext* context);

// The search's percent from its position and end (512-byte units): 0 for an
// empty volume, never above 100.
int32_t SearchPercent(uint64_t currentSector, uint64_t endSector);

}  // namespace qx
