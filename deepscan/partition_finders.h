// The four partition finders: carvers that recognise the first sectors of
// whole file systems (FAT12/16/32 boot sectors, NTFS boot sectors, HFS+/HFSX
// volume headers, ext2/3/4 superblocks). In a deep scan a partition found
// becomes a found file "\Partitions\<kind>\file%06d.dmg" covering it; the
// lost-partition search asks VerifyPartitionAt whether one starts at an offset.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "deepscan/deep_abstract.h"

namespace qx {

// Smallest partitions the finders accept.
inline constexpr uint64_t kMinPartitionSize = 0xA00000;       // 10 MiB
inline constexpr uint64_t kMinNtfsPartitionSize = 0xC800000;  // 200 MiB

// Where the finders write their diagnostic lines (the NTFS boot check); the
// program's log by default (standard output), stderr in the headless driver.
void SetPartitionFinderLog(std::FILE* log);

class CDeepFatPartition : public CDeepAbstract {
  QX_DECLARE_CARVER_WITH_CARVES(CDeepFatPartition)
  std::unique_ptr<CAbstractFile> VerifyPartitionAt(const VolumeReader& volume, uint64_t offset) override;
  // The carve waits for a block number only; blocks it did not see change nothing.
  bool SurvivesGap() const override { return true; }
  // It reports a partition by its boot sector, which may be larger than the
  // largest file the scanned volume holds.
  bool BoundedByLargestFile() const override { return false; }

  // The boot check: the boot sector `sector` (512 bytes) at block `a` of a
  // volume with `blockSize` bytes per block and last block `lastBlock`.
  bool CheckBootSector(const uint8_t* sector, uint32_t blockSize, uint64_t lastBlock, uint64_t a);

  uint64_t endBlock = 0;

 private:
  // Blocks of the reserved area after the boot sector (not saved): a FAT32
  // backup boot sector there is the same partition, not a second one.
  uint64_t reservedBlocks_ = 0;
};

class CDeepNtfsPartition : public CDeepAbstract {
  QX_DECLARE_CARVER(CDeepNtfsPartition)
  void Serialize(Archive& archive) override;
  std::unique_ptr<CAbstractFile> VerifyPartitionAt(const VolumeReader& volume, uint64_t offset) override;

  bool CheckBootSector(const uint8_t* sector, uint32_t blockSize, uint64_t lastBlock, uint64_t a);
  // File records 0, 1, 5 and 6 of the master file table of a partition that
  // starts at the byte `partitionStart`.
  bool CheckFileRecords(const VolumeReader& volume, uint64_t partitionStart) const;

  uint64_t mftOffset = 0;
  int32_t mftRecordSize = 0;
};

class CDeepHfspPartition : public CDeepAbstract {
  QX_DECLARE_CARVER(CDeepHfspPartition)
  void Serialize(Archive& archive) override;
  std::unique_ptr<CAbstractFile> VerifyPartitionAt(const VolumeReader& volume, uint64_t offset) override;

  // The volume-header check for a header (512 bytes) read at the byte
  // `headerPosition` of the volume (1024 bytes after the partition's start).
  bool CheckVolumeHeader(const uint8_t* header, uint32_t blockSize, uint64_t lastBlock, uint64_t headerPosition);
  // Looks for the alternate volume header near the end of the partition.
  bool FindAlternateHeader(const VolumeReader& volume) const;

  uint64_t lastBlock = 0;
  uint64_t catalogBlock = 0;
  uint64_t extentsBlock = 0;
  uint64_t attributesBlock = 0;
  uint64_t altHeaderBlock = 0;
};

class CDeepExtPartition : public CDeepAbstract {
  QX_DECLARE_CARVER(CDeepExtPartition)
  void Serialize(Archive& archive) override;
  std::unique_ptr<CAbstractFile> VerifyPartitionAt(const VolumeReader& volume, uint64_t offset) override;

  // The superblock check for a superblock (512 bytes) read at the byte
  // `superblockPosition` of the volume (1024 bytes after the partition's start).
  bool CheckSuperblock(const uint8_t* superblock, uint32_t blockSize, uint64_t lastBlock,
                       uint64_t superblockPosition);
  // The backup superblocks of block groups 1, 3, 5 and 7 (those that exist).
  bool CheckBackups(const VolumeReader& volume, uint64_t partitionStart) const;

  uint64_t extBlockSize = 0;
  uint64_t blocksPerGroup = 0;

 private:
  uint64_t firstDataBlock_ = 0;
  uint64_t extBlockCount_ = 0;
};

namespace partition_detail {

// Appends a partition found by the deep scan to the owner's found files as
// "\Partitions\<kind>\file%06d.dmg", numbered by the finder's own counter.
void ReportPartition(CDeepAbstract& finder, const char* kind);
// A found file for VerifyPartitionAt: size and one extent {offset / block size,
// size / block size}; no path.
std::unique_ptr<CAbstractFile> MakeVerifiedPartition(uint64_t offset, uint64_t size, uint32_t blockSize);
// The partition's first block for a header found `headerDistance` bytes into
// it at the byte `headerPosition`; none when the start would lie before the
// volume or not on a block boundary.
std::optional<uint64_t> StartBlockFor(uint64_t headerPosition, uint64_t headerDistance, uint32_t blockSize);
// Where in a block the header of a partition starting at a block boundary
// lies: at 1024 bytes into the partition, so at the block's start for blocks
// up to 1 KiB and 1024 bytes into the block for larger ones.
inline uint32_t HeaderPositionInBlock(uint32_t blockSize) { return blockSize > 1024 ? 1024 : 0; }
std::FILE* Log();

}  // namespace partition_detail

}  // namespace qx
