// The quick-scan worker: the file-system walk of one partition (the
// program's own FAT code for FAT32, The Sleuth Kit's walk for the others),
// standalone or as a step of the all-methods sequence.
#pragma once

#include "scancontrol/scan/scan_environment.h"
#include "scancontrol/scan/scan_session.h"
#include "storage/model/file_array.h"

namespace qx {

class CPart;

// Quick-scans `partition` (null: the job's partition) into the job's result
// (StartQuickScan made it, of kind 1, when there was none). Runs on the
// calling thread, the session's worker.
void QuickScanThread(ScanJob& job, CPart* partition);

// The quick scan of a FAT32 file system by the program's FAT code: the
// deleted files (and the existing ones on an unmounted or lost partition)
// appended to `batch`, extents in image sectors.
void QuickFat32Scan(ScanEnvironment& env, CPart& partition, FileArray& batch);

}  // namespace qx
