#include "storage/partsearch/partition_scanner.h"

#include <algorithm>
#include <cstdio>

#include "platform/text/text_codec.h"

namespace qx {
namespace {

constexpr uint64_t kUnit = 512;

// Where partitions usually begin: the first track, the first MiB, and the
// starts that common installers choose.
constexpr uint64_t kSeedSectors[] = {0, 1, 4, 34, 40, 237, 63, 64, 2048, 206848, 409640};

uint64_t RoundUp(uint64_t value, uint64_t unit) {
  uint64_t rest = value % unit;
  return rest == 0 ? value : (value > UINT64_MAX - (unit - rest) ? UINT64_MAX : value + (unit - rest));
}

}  // namespace

CPartitionScanner::CPartitionScanner(uint32_t blockSizeBytes, uint64_t blockCount,
                                     std::vector<std::unique_ptr<PartitionProbe>> probes) {
  if (blockSizeBytes == 0 || blockSizeBytes % kUnit != 0 || blockCount == 0 || probes.empty()) {
    std::fputs("Interal error: partition scanner is inited with NULL afs!\n", stderr);
    return;
  }
  finders = std::move(probes);
  for (uint64_t sector : kSeedSectors) windows.AddWindowAround(sector);
  blockSize = blockSizeBytes;
  positionUnit = blockSizeBytes / kUnit;
  volumeBytes = blockCount > UINT64_MAX / blockSizeBytes ? UINT64_MAX : blockCount * blockSizeBytes;
  // The whole volume in 512-byte units, whatever its sector size.
  endSector = volumeBytes / kUnit;
}

CPartitionScanner::~CPartitionScanner() { windows.Clear(); }

uint64_t CPartitionScanner::GetStepSize(uint64_t size) {
  if (size < 0x8000000ULL) return 512;
  if (size < 0x40000000ULL) return 4096;
  if (size < 0x100000000ULL) return 32768;
  if (size < 0x1000000000ULL) return 0x400000;
  if (size < 0x4000000000ULL) return 0x2000000;
  return 0x8000000;
}

bool CPartitionScanner::IsEchoOfFound(size_t finder, uint64_t startByte, uint64_t sizeBytes) const {
  // Backup copies of a boot record (the FAT32 backup boot sector, ext backup
  // superblocks) describe the partition already found around them: same kind,
  // same size, a start inside it. They are not partitions of their own.
  for (const FoundPartition& found : foundPartitions) {
    if (found.finder != finder || found.file->size != sizeBytes) continue;
    if (startByte > found.byteOffset && startByte - found.byteOffset < found.file->size) return true;
  }
  return false;
}

void CPartitionScanner::Probe(uint64_t sector) {
  const uint64_t byteOffset = sector * kUnit;
  for (size_t i = 0; i < finders.size(); ++i) {
    std::unique_ptr<CAbstractFile> file = finders[i]->VerifyPartitionAt(byteOffset);
    if (!file) continue;
    if (IsEchoOfFound(i, byteOffset, file->size)) continue;
    char name[32];
    std::snprintf(name, sizeof name, "part%04zu.dmg", foundPartitions.size());
    file->SetPath(AsciiToUtf16(name));
    uint64_t lengthBlocks = file->place && !file->place->extents.empty() ? file->place->extents[0].length : 0;
    // The extent counts blocks of the volume; windows count 512-byte units.
    uint64_t lengthUnits = lengthBlocks > UINT64_MAX / positionUnit ? UINT64_MAX : lengthBlocks * positionUnit;
    windows.AddWindowAround(sector > UINT64_MAX - lengthUnits ? UINT64_MAX : sector + lengthUnits);
    foundPartitions.push_back(FoundPartition{std::move(file), i, byteOffset});
  }
}

uint64_t CPartitionScanner::NextPosition(uint64_t probed, uint64_t stride) const {
  const uint64_t next = probed > UINT64_MAX - stride ? UINT64_MAX : probed + stride;
  SectorRangeSet::FindResult hit = windows.Find(probed);
  bool haveCandidate = false;
  uint64_t candidate = 0;
  if (hit.found && probed < windows.Windows()[hit.index].last) {
    candidate = probed + 1;
    haveCandidate = true;
  } else {
    uint32_t nextWindow = hit.found ? hit.index + 1 : hit.index;
    if (nextWindow < windows.count()) {
      candidate = windows.Windows()[nextWindow].first;
      haveCandidate = true;
    }
  }
  uint64_t position = haveCandidate && candidate < next ? candidate : next;
  // On disks with larger sectors a boot record can only start on a sector.
  position = RoundUp(position, positionUnit);
  return position > probed ? position : next;
}

bool CPartitionScanner::Step() {
  if (finders.empty()) return false;
  const uint64_t stride = std::max<uint64_t>(GetStepSize(volumeBytes) / kUnit, positionUnit);
  const auto start = std::chrono::steady_clock::now();
  while (currentSector < endSector) {
    Probe(currentSector);
    currentSector = NextPosition(currentSector, stride);
    if (std::chrono::steady_clock::now() - start >= kTimeSlice) return currentSector < endSector;
  }
  return false;
}

std::vector<CPartitionScanner::FoundPartition> CPartitionScanner::TakeFoundPartitions() {
  std::vector<FoundPartition> out = std::move(foundPartitions);
  foundPartitions.clear();
  return out;
}

}  // namespace qx
