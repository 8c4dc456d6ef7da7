// The "All recovery methods" sequence: every scan method of the selected
// partition, one after another on one thread, into one result of kind 16.
//
// For a whole disk: the lost-partition search; then for each partition its
// share of the deep-scan area (its free space, or all of it when its file
// system cannot be read, in sectors of the disk), its quick scan and its
// protected-data scan; then the deep scan over the joined area. For one
// partition: the protected-data scan, the quick scan, then the deep scan.
// The result is saved automatically between the steps.
#pragma once

#include "scancontrol/scan/scan_environment.h"
#include "scancontrol/scan/scan_session.h"

namespace qx {

class CAbstractFilePlace;
class CPart;

// The sequence over the job's partition and result (StartAllMethods made a
// new one of kind 16). Without a partition it only sends UiAbortAllMethods.
void AllMethodsThread(ScanJob& job);

// The share of `partition` in a whole-disk deep-scan area, in blocks of
// the whole-disk volume `wholeDisk`; null when it adds nothing (a lost
// partition, one without a file-system record, an empty map). The partition's
// free-space map reports through `reporting`.
std::unique_ptr<CAbstractFilePlace> WholeDiskAreaOf(CPart& partition, CPart& wholeDisk,
                                                    const WalkReporting& reporting);

}  // namespace qx
