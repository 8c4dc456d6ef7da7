// ExfatLayout: where the parts of one exFAT volume lie in a deep scan's
// address space (block number x the scanner's block size, counted from the
// start of the scanned volume), and the three ways to obtain a first idea of
// it: from the boot sector of a volume The Sleuth Kit opened, from a boot
// sector met among the raw blocks, or estimated from the volume's length.
//
// Pure data and arithmetic; log records go to the sink the caller gives.
#pragma once

#include <tsk/libtsk.h>

#include <cstdint>
#include <optional>

#include "common/error/log_sink.h"

namespace qx {

// How a layout was obtained; the rebuild trusts a higher origin more.
enum ExfatLayoutOrigin : uint32_t {
  kExfatEstimated = 0,  // from the volume's length
  kExfatFromBootSector = 1,
  kExfatGuessedFromUpcase = 2,  // heap position from the up-case table and its entry
  kExfatConfirmed = 3,          // backup boot sector or FAT start where expected, or The Sleuth Kit
};

struct ExfatLayout {
  uint32_t origin = kExfatEstimated;
  uint64_t length = 0;  // volume length in bytes
  uint32_t sectorSize = 0;
  uint32_t clusterSize = 0;
  uint64_t vbrPosition = 0;
  uint64_t fatOffset = 0;     // from the boot sector
  uint64_t heapPosition = 0;  // where cluster 2 begins
  uint64_t heapOffset = 0;    // from the boot sector
  uint64_t clusterCount = 0;
  uint64_t upcasePosition = 0;  // the up-case table met; 0 for none
  uint64_t upcaseCluster = 0;   // named by the up-case directory entry; 0 for none
  uint64_t rootPosition = 0;    // the sector that held the up-case entry; 0 for none
  uint64_t rootCluster = 0;
};

inline constexpr uint32_t kExfatSectorBytes = 512;  // the unit the guesser works in

// The boot-sector fields the rebuild reads (little-endian, at these offsets).
struct ExfatBootFields {
  uint64_t volumeLength = 0;           // sectors, offset 72
  uint32_t fatOffset = 0;              // sectors, offset 80
  uint32_t fatLength = 0;              // sectors, offset 84
  uint32_t clusterHeapOffset = 0;      // sectors, offset 88
  uint32_t clusterCount = 0;           // offset 92
  uint32_t rootCluster = 0;            // offset 96
  uint8_t bytesPerSectorShift = 0;     // offset 108
  uint8_t sectorsPerClusterShift = 0;  // offset 109
};

// Whether 512 bytes are an exFAT boot sector this program can use: the jump,
// "EXFAT   ", the 55 AA mark, and shifts inside the published ranges
// (9 <= BytesPerSectorShift <= 12, the sum of both shifts <= 25). Larger
// shifts come only from damage and would make absurd sizes.
bool IsUsableExfatBootSector(const uint8_t* sector);
ExfatBootFields ReadExfatBootFields(const uint8_t* sector);

// Fills `layout` from an accepted boot sector at `position` (origin 1); the
// up-case and root fields are left as they are.
void ApplyExfatBootSector(ExfatLayout& layout, const ExfatBootFields& fields, uint64_t position);

// The five lines that describe a layout; `fatLength` in bytes.
void LogExfatLayout(LogSink* log, const ExfatLayout& layout, uint64_t fatLength);

// The layout a volume of `length` bytes most likely has with the format
// tool's defaults (origin 0), with warnings for lengths exFAT does not support.
void estimateExfatLayout(ExfatLayout* layout, LogSink* log, uint64_t length);

// When `fs` is an exFAT volume, reads its boot sector through it and takes
// the layout from there (origin 3); otherwise (or when the boot sector cannot
// be read or used) estimates it from the size of the image under `fs`.
void loadExfatLayoutFromTsk(ExfatLayout* layout, LogSink* log, TSK_FS_INFO* fs);

// The bytes of one file's data in the scanned volume's address space.
struct ExfatExtent {
  uint64_t position = 0;
  uint64_t length = 0;
};

// Places the contiguous data of an entry (first cluster, length in bytes) of
// the volume `layout` describes, inside the bytes that exist: the volume's
// end (vbrPosition + length, when the layout knows its length) and
// `areaEnd`, the end of the scanned volume. A first cluster before the heap
// (below 2, with data) or past its last cluster, or data that would begin at
// or past the end, places nothing; data that runs past the end is cut there.
// Every step is checked in 64 bits, so no entry can wrap a position around.
// Both rebuilds place through this: the guesser to drop entries no layout
// could place, the deep scan's exFAT collector to make each file's extent.
std::optional<ExfatExtent> PlaceExfatExtent(const ExfatLayout& layout, uint64_t firstCluster, uint64_t dataLength,
                                            uint64_t areaEnd);

}  // namespace qx
