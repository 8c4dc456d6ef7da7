// Whether a scan result, typically one loaded from a file that anyone could
// have handed over, can be resumed by the deep-scan worker, and whether its
// resume position is one the worker can use safely.
//
// Thread-safe: reads the result only.
#pragma once

#include <cstdint>
#include <string>

namespace qx {

class CScannerRezult;

// Empty when the resume fields are usable; otherwise one line saying what is
// wrong: no deep-scan area, `resumeExtent` not an extent of the area,
// `resumeOffset` beyond that extent's length, `bytesScanned` or
// `elapsedSeconds` not finite, negative, or (bytes) beyond what 64 bits
// count. With the block count of the volume the scan runs on (not 0), also
// an area extent that does not lie within the volume: one changed number
// would otherwise have the scan read past the disk's end for ever.
std::string ResumeFieldsProblem(const CScannerRezult& result, uint64_t volumeBlocks = 0);

// Empty when a saved deep scan whose positions count blocks of
// `savedBlockSize` bytes can go on over a volume of `volumeBlockSize`-byte
// blocks; otherwise one line saying why not (the partition was reformatted
// with another block size, or the saved scan is damaged: every block number
// it holds would name other bytes).
std::string BlockSizeProblem(int64_t savedBlockSize, uint64_t volumeBlockSize);

// A deep scan that did not run to its end: `completed` 0, kind 0 (deep) or
// 16 (all methods), a saved deep scanner to continue with, and resume
// fields without a problem (for a volume of `volumeBlocks`, when not 0).
// The deep-scan worker resumes only such a result.
bool IsResumable(const CScannerRezult& result, uint64_t volumeBlocks = 0);

}  // namespace qx
