/*
 * Holds what the partition finders share: the log they write to, the reporting of a partition
 * found by a scan, and the arithmetic from a header's position to a start block. ReportPartition
 * works from the finder's startBlock and size, so both must be set before the call.
 */
#include <algorithm>
#include <cstdio>

#include "deepscan/deep_scanner.h"
#include "deepscan/partition_finders.h"

namespace qx {

namespace {
std::FILE* finderLog = nullptr;
}  // namespace

void SetPartitionFinderLog(std::FILE* log) { finderLog = log; }

namespace partition_detail {

std::FILE* Log() { return finderLog != nullptr ? finderLog : stdout; }

void ReportPartition(CDeepAbstract& finder, const char* kind) {
  if (finder.owner == nullptr) return;
  // A boot sector repeated block after block would claim the disk again at
  // each: the claims of one finder overlap as the carved files' may.
  const uint64_t first = finder.startBlock * static_cast<uint64_t>(std::max(finder.owner->blockSize, 1));
  if (!finder.owner->AdmitClaim(finder, first, first + finder.size)) return;
  CDeepAbstract* registered = finder.GetRegisteredCarver();
  // The number comes from the registered carver, so separate carve objects share one sequence, and
  // it is taken after the claim is admitted, so a refused claim uses none up.
  const int32_t n = registered->fileCounter;
  registered->fileCounter = n + 1;
  char name[64];
  std::snprintf(name, sizeof name, "\\Partitions\\%s\\file%06d.dmg", kind, n);
  finder.owner->AddFoundFile(MakeFoundFile(AsciiToU16(name), finder.size, 0, finder.MakePlace()));
}

std::unique_ptr<CAbstractFile> MakeVerifiedPartition(uint64_t offset, uint64_t size, uint32_t blockSize) {
  return MakeFoundFile(std::u16string(), size, 0, MakeSingleExtentPlace(offset / blockSize, size / blockSize));
}

std::optional<uint64_t> StartBlockFor(uint64_t headerPosition, uint64_t headerDistance, uint32_t blockSize) {
  if (blockSize == 0 || headerPosition < headerDistance) return std::nullopt;
  const uint64_t start = headerPosition - headerDistance;
  // A header at byte 1049600 with distance 1024 gives 1048576, block 2048 of 512 bytes; a
  // remainder means no start.
  if (start % blockSize != 0) return std::nullopt;
  return start / blockSize;
}

}  // namespace partition_detail
}  // namespace qx
