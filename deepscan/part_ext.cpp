/*
 * Recognises ext file systems by the superblock 1024 bytes into a partition and confirms them by
 * the backup superblocks further on. TestBlock serves the scan and reports a hit, while
 * VerifyPartitionAt answers for one byte offset and returns a file. Both run CheckSuperblock
 * first, because it stores the start, size and group layout that CheckBackups and the size test
 * then read.
 */
#include "common/byte_order.h"
#include "deepscan/deep_scanner.h"
#include "deepscan/partition_finders.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepExtPartition, CDeepAbstract)

namespace {

constexpr uint64_t kSuperblockDistance = 1024;  // the superblock's place in the partition
constexpr uint16_t kExtMagic = 0xEF53;

}  // namespace

bool CDeepExtPartition::CheckSuperblock(const uint8_t* sb, uint32_t blockSize, uint64_t volumeLastBlock,
                                        uint64_t superblockPosition) {
  if (blockSize == 0 || LoadLe16(sb + 56) != kExtMagic) return false;
  const uint64_t blockCount = LoadLe32(sb + 4);
  // A total below the free count at offset 12 is contradictory; the inode counts get the same test
  // below.
  if (blockCount < 1024 || blockCount < LoadLe32(sb + 12)) return false;
  const uint32_t inodeCount = LoadLe32(sb + 0);
  if (inodeCount < 32 || inodeCount < LoadLe32(sb + 16)) return false;
  const uint32_t firstDataBlock = LoadLe32(sb + 20);
  if (firstDataBlock > 1) return false;
  const uint32_t logBlockSize = LoadLe32(sb + 24);
  if (logBlockSize > 3) return false;
  const uint64_t fsBlockSize = uint64_t{1024} << logBlockSize;
  const uint64_t perGroup = LoadLe32(sb + 32);
  // Zero must be refused here because CheckBackups divides by this value.
  if (perGroup == 0 || perGroup > 0x80000000u) return false;
  // Converts the length to blocks of the volume being read: 25600 ext blocks of 4096 bytes on
  // 512-byte blocks give 204800.
  const uint64_t length = blockCount * fsBlockSize / blockSize;
  if (length < 16) return false;
  const auto start = partition_detail::StartBlockFor(superblockPosition, kSuperblockDistance, blockSize);
  // Tests that start + length - 1 stays on the volume without forming a sum that could wrap; the
  // start is compared first so that the last subtraction cannot go below zero.
  if (!start || *start > volumeLastBlock || length - 1 > volumeLastBlock - *start) return false;
  // Fields change only once every check has passed, so a refused superblock leaves the earlier
  // values in place.
  startBlock = *start;
  size = length * blockSize;
  extBlockSize = fsBlockSize;
  blocksPerGroup = perGroup;
  firstDataBlock_ = firstDataBlock;
  extBlockCount_ = blockCount;
  return true;
}

bool CDeepExtPartition::CheckBackups(const VolumeReader& volume, uint64_t partitionStart) const {
  // Groups 1, 3, 5 and 7 carry backup superblocks. A small file system has
  // fewer groups: every one of them that exists must check out, and at least
  // group 1 must exist.
  const uint64_t groups = (extBlockCount_ - firstDataBlock_ + blocksPerGroup - 1) / blocksPerGroup;
  if (groups < 2) return false;
  for (const uint64_t group : {1u, 3u, 5u, 7u}) {
    if (group >= groups) break;
    uint8_t sb[512];
    // A backup lies at the very start of its group, without the 1024-byte distance of the primary.
    // With 1 KiB blocks, 8192 per group and first data block 1, group 1 is at 8193 * 1024 =
    // 8389632.
    const uint64_t position = partitionStart + (group * blocksPerGroup + firstDataBlock_) * extBlockSize;
    if (volume.ReadAt(position, sb, sizeof sb) != sizeof sb) return false;
    if (LoadLe32(sb + 0) < 32 || LoadLe32(sb + 4) < 1024 || LoadLe32(sb + 24) > 3 ||
        LoadLe16(sb + 56) != kExtMagic)
      return false;
  }
  return true;
}

void CDeepExtPartition::DeclareFirstBytes(FirstBytes& declaration) const {
  // Without a volume TestBlock does nothing whatever the block holds.
  if (owner == nullptr || owner->volume == nullptr) return;
  const uint32_t within = partition_detail::HeaderPositionInBlock(owner->volume->BlockSize());
  // These are the bytes of kExtMagic in little-endian order, at the place TestBlock compares; the
  // two must stay in step.
  declaration.Add(within + 56, {0x53, 0xEF});
}

bool CDeepExtPartition::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (owner == nullptr || owner->volume == nullptr) return false;
  const VolumeReader& volume = *owner->volume;
  const uint32_t blockSize = volume.BlockSize();
  const uint32_t within = partition_detail::HeaderPositionInBlock(blockSize);
  // The sign is tested before the cast, which would turn a negative length into a huge one.
  if (length < 0 || static_cast<uint32_t>(length) < within + 512) return false;
  const uint8_t* sb = bytes + within;
  if (sb[56] != 0x53 || sb[57] != 0xEF) return false;
  if (!CheckSuperblock(sb, blockSize, volume.LastBlock(), block * blockSize + within)) return false;
  if (!CheckBackups(volume, startBlock * blockSize) || size < kMinPartitionSize) return false;
  partition_detail::ReportPartition(*this, "EXT");
  return true;
}

std::unique_ptr<CAbstractFile> CDeepExtPartition::VerifyPartitionAt(const VolumeReader& volume, uint64_t offset) {
  const uint32_t blockSize = volume.BlockSize();
  if (blockSize == 0 || offset > UINT64_MAX - kSuperblockDistance) return nullptr;
  uint8_t sb[512];
  if (volume.ReadAt(offset + kSuperblockDistance, sb, sizeof sb) != sizeof sb) return nullptr;
  // The block grid needs a start on a block boundary, or StartBlockFor refuses it. Offset 5000
  // with 4096-byte blocks gives 4096, while the superblock and the backups are still read relative
  // to 5000.
  const uint64_t startByte = offset / blockSize * blockSize;
  if (!CheckSuperblock(sb, blockSize, volume.LastBlock(), startByte + kSuperblockDistance)) return nullptr;
  if (!CheckBackups(volume, offset) || size < kMinPartitionSize) return nullptr;
  return partition_detail::MakeVerifiedPartition(offset, size, blockSize);
}

void CDeepExtPartition::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields(ar).U64(extBlockSize).U64(blocksPerGroup);
}

}  // namespace qx
