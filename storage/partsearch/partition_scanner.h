// The lost-partition search: looks for the boot records of file systems
// anywhere on a disk, also where no partition table points any more. It
// probes at a coarse stride that grows with the disk, and sector by sector in
// windows around the sectors where partitions usually begin and around the end
// of every partition it finds.
//
// Time-sliced: the worker calls Step until it answers false (or it stops the
// search), showing progress in between, and reads the found partitions only
// when the search has run to its end.
//
// Positions count 512-byte units from the start of the searched volume, on
// every disk; on disks with larger sectors only positions on a sector boundary
// are probed.
//
// Not thread-safe: one worker drives it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/archive/serializable.h"
#include "storage/model/abstract_file.h"
#include "storage/partsearch/partition_probe.h"
#include "storage/partsearch/sector_range_set.h"

namespace qx {

class CPartitionScanner : public CAbstract {
 public:
  // How long one Step probes before it gives the worker control back.
  static constexpr std::chrono::milliseconds kTimeSlice{100};

  // `blockSize` and `blockCount` describe the searched volume (a partition,
  // or a whole disk); `finders` are asked at every position in their order.
  // A volume without blocks or without finders gives an internal-error line
  // and a search that ends at once.
  CPartitionScanner(uint32_t blockSize, uint64_t blockCount, std::vector<std::unique_ptr<PartitionProbe>> finders);
  ~CPartitionScanner() override;

  void Serialize(Archive&) override {}

  // Probes until the time slice is used up; true while positions remain.
  bool Step();
  // Bytes between two coarse probe positions on a volume of `volumeBytes`.
  static uint64_t GetStepSize(uint64_t volumeBytes);

  // Progress: currentSector * 100 / endSector.
  uint64_t CurrentSector() const { return currentSector; }
  uint64_t EndSector() const { return endSector; }
  const SectorRangeSet& Windows() const { return windows; }

  struct FoundPartition {
    std::unique_ptr<CAbstractFile> file;  // path "part%04d.dmg", one unit-1 extent
    size_t finder;                        // index of the finder that found it
    uint64_t byteOffset;                  // from the start of the searched volume
  };
  const std::vector<FoundPartition>& FoundPartitions() const { return foundPartitions; }
  // Hands the found partitions over (the search keeps none afterwards).
  std::vector<FoundPartition> TakeFoundPartitions();
  const PartitionProbe& Finder(size_t index) const { return *finders[index]; }

 private:
  void Probe(uint64_t sector);
  uint64_t NextPosition(uint64_t probed, uint64_t stride) const;
  bool IsEchoOfFound(size_t finder, uint64_t startByte, uint64_t sizeBytes) const;

  std::vector<std::unique_ptr<PartitionProbe>> finders;
  std::vector<FoundPartition> foundPartitions;
  SectorRangeSet windows;
  uint32_t blockSize = 0;
  uint64_t volumeBytes = 0;
  uint64_t endSector = 0;
  uint64_t currentSector = 0;
  uint64_t positionUnit = 1;  // 512-byte units per sector of the volume
};

}  // namespace qx
