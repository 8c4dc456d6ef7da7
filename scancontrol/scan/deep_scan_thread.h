// The deep-scan worker: carves the free space of the selected partition (or
// the area the all-methods sequence joined) chunk by chunk through
// AreaScan's read-ahead, keeping the result resumable at every chunk.
//
// Before every chunk the result's resume fields name it; found files go to
// the result under its lock and to the results list in posted batches;
// progress is posted with the first chunk and every 100th; an automatic
// save is sent every 1200 s of the clock (only when the result holds
// files) and at the end. After the last chunk the exFAT and FAT32 catalog
// rebuilds add their files; partitions found by carving become lost
// partitions of the disk (quick-scanned at once inside the all-methods
// sequence).
#pragma once

#include <cstdint>
#include <string>

#include "scancontrol/scan/scan_environment.h"
#include "scancontrol/scan/scan_session.h"

namespace qx {

class CAbstractFile;
class CPart;
class CScannerRezult;

inline constexpr uint32_t kDeepScanChunkBytes = 65536;
inline constexpr uint32_t kDeepScanProgressEveryChunks = 100;
inline constexpr double kDeepScanAutoSaveSeconds = 1200;

// `newScan` true: a new deep scan of the job's partition into the job's
// result (a new one of kind 32 from StartDeepScan, or the all-methods
// sequence's); false: resumes the job's result's saved deep scanner. Runs on
// the calling thread, the session's worker. On every way out the scanner
// left with the result no longer points at this worker's volume.
void DeepScanThread(ScanJob& job, bool newScan);

// Empty when the saved deep scanner of `result` can go on over the file
// system of `partition`; otherwise why not (no file system, or blocks of
// another size than the saved positions count).
std::string ResumeVolumeProblem(CScannerRezult& result, CPart& partition);

// The byte offset on the disk of a partition found by carving in the
// volume of `partition`: its first extent's start in the place's unit
// (volume blocks counted from the volume's offset, or image sectors),
// rounded down to a sector of the image. False without an extent.
bool CarvedPartitionOffset(const CAbstractFile& file, const CPart& partition, uint64_t& byteOffset);

}  // namespace qx
