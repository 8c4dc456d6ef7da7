// Which found files' first bytes a saved scan's disk sample covers
// (disk_sampling.h), chosen the same way when the sample is taken and when a
// load tells them apart.
//
// Two kinds of place. The first bytes of found files spread over the whole
// list tell which disk it is, with the places spread over the scanned range.
// The first bytes of found deleted files, spread over those, tell whether
// the disk changed where the files to be recovered lie: a deleted file's
// blocks are free space, which the file system gives to the next file
// written, and a file of the walk has no check of its own that would notice.
// Free space says nothing of which disk it is (a disk in use overwrites it),
// so a load sets those places aside from that question.
//
// Thread-safe: reads the result under its lock; the file system's geometry
// only, no disk reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qx {

class CAbstractFile;
class CAbstractFileSystem;
class CScannerRezult;

// Found files, spread over the list, whose first bytes tell the disk.
inline constexpr size_t kFingerprintFileSamples = 16;
// Found deleted files, spread over those, whose first bytes tell whether the
// disk changed where they lie. With the 32 places of the range and the files
// above within kMaxFingerprintSamples.
inline constexpr size_t kFingerprintDeletedFileSamples = 192;

// The byte offset on the disk of the file's first byte; none for a file
// without a place, whose first extent is a hole or missing, or whose place
// cannot be put in device sectors.
std::optional<uint64_t> FirstByteOnDisk(const CAbstractFileSystem& fs, const CAbstractFile& file);

// The places a save samples besides the scanned range: up to
// kFingerprintFileSamples found files spread over the list, then up to
// kFingerprintDeletedFileSamples deleted ones spread over those, each offset
// once.
std::vector<uint64_t> SampledFileOffsets(const CAbstractFileSystem& fs, const CScannerRezult& result);

// Of `offsets` (a sample's places), those where a found deleted file starts.
std::vector<uint64_t> DeletedFilePlaces(const CAbstractFileSystem& fs, const CScannerRezult& result,
                                        const std::vector<uint64_t>& offsets);

}  // namespace qx
