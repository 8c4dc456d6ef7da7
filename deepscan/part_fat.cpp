/*
 * Recognises FAT boot sectors and, during a scan, holds each accepted one as an open carve until
 * the scan reaches the partition's last block. TestBlock checks the sector and starts the carve;
 * FeedBlock later reports and finishes it. Open carves also let TestBlock drop boot sector copies
 * inside their reserved areas. VerifyPartitionAt applies the same sector check to a single offset
 * and starts no carve.
 */
#include "deepscan/boot_sector_fields.h"
#include "common/byte_order.h"
#include "deepscan/deep_scanner.h"
#include "deepscan/partition_finders.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepFatPartition, CDeepAbstract)

bool CDeepFatPartition::CheckBootSector(const uint8_t* sector, uint32_t blockSize, uint64_t lastBlock, uint64_t a) {
  boot_sector::Geometry geometry;
  if (!boot_sector::ReadGeometry(sector, blockSize, &geometry)) return false;
  const uint32_t bytesPerSector = geometry.bytesPerSector;
  const uint32_t sectorsPerCluster = geometry.sectorsPerCluster;
  uint64_t total = LoadLe16(sector + 19);
  // The 16-bit total is zero when the count is held in the 32-bit field; the FAT size below
  // follows the same pattern.
  if (total == 0) total = LoadLe32(sector + 32);
  if (total == 0) return false;
  // `total` is at least 1 and `a` is compared first, so neither subtraction can wrap.
  if (a > lastBlock || total - 1 > lastBlock - a) return false;  // a + total - 1 <= lastBlock
  const uint32_t fats = sector[16];
  if (fats != 1 && fats != 2) return false;
  uint64_t sectorsPerFat = LoadLe16(sector + 22);
  if (sectorsPerFat == 0) sectorsPerFat = LoadLe32(sector + 36);
  if (sectorsPerFat == 0) return false;
  const uint64_t reserved = LoadLe16(sector + 14);
  if (reserved == 0 || reserved > total) return false;
  const uint64_t rootEntries = LoadLe16(sector + 17);
  // Root entries take 32 bytes each, rounded up to whole sectors: 512 entries on 512-byte sectors
  // need 32, and none need 0.
  const uint64_t rootSectors = (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector;
  const uint64_t metadata = reserved + fats * sectorsPerFat + rootSectors;
  if (metadata > total) return false;
  const uint64_t clusters = (total - metadata) / sectorsPerCluster;
  // The cluster count decides the FAT type. Below 65525 it is FAT12 or FAT16, which need a fixed
  // root directory; from there on it is FAT32, whose root entry count must be 0.
  if (clusters < 65525 ? rootEntries == 0 : rootEntries != 0) return false;
  // CheckBootSector leaves startBlock alone, so both callers supply the start themselves.
  size = static_cast<uint64_t>(bytesPerSector) * total;
  endBlock = a + total - 1;
  reservedBlocks_ = reserved;
  return true;
}

bool CDeepFatPartition::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 512 || bytes[510] != 0x55 || bytes[511] != 0xAA || owner == nullptr || owner->volume == nullptr)
    return false;
  const uint32_t blockSize = owner->volume->BlockSize();
  if (!CheckBootSector(bytes, blockSize, owner->volume->LastBlock(), block)) return false;
  if (size < kMinPartitionSize) return false;
  // A FAT32 volume keeps a copy of its boot sector in its reserved area: that
  // copy describes the partition already being carved, not a new one.
  const bool outsideCopies = owner->ForEachCarveOf<CDeepFatPartition>([&](const CDeepFatPartition& fat) {
    // With a carve at block 2048 and 32 reserved blocks, a boot sector at 2054 is dropped and one
    // at 2080 is not. The first comparison keeps the subtraction from wrapping.
    return !(block > fat.startBlock && block - fat.startBlock < fat.reservedBlocks_);
  });
  if (!outsideCopies) return false;
  // The carve is an object of its own with copied figures, since the next sector this finder
  // accepts overwrites its fields.
  auto carve = std::make_unique<CDeepFatPartition>(owner, block);
  carve->size = size;
  carve->endBlock = endBlock;
  carve->reservedBlocks_ = reservedBlocks_;
  StartCarve(std::move(carve));
  return true;
}

void CDeepFatPartition::DeclareFirstBytes(FirstBytes& declaration) const { declaration.Add(510, {0x55, 0xAA}); }

void CDeepFatPartition::FeedBlock(const uint8_t*, int32_t, uint64_t block) {
  // The last block may lie in a part of the area that is not scanned (an
  // allocated run between free ones): report once the scan has passed it.
  if (block < endBlock) return;
  // The report reads this carve's start and size, so it comes before the carve is finished.
  partition_detail::ReportPartition(*this, "FAT");
  FinishCarve();
}

std::unique_ptr<CAbstractFile> CDeepFatPartition::VerifyPartitionAt(const VolumeReader& volume, uint64_t offset) {
  uint8_t sector[512];
  if (volume.ReadAt(offset, sector, sizeof sector) != sizeof sector) return nullptr;
  const uint32_t blockSize = volume.BlockSize();
  if (blockSize == 0) return nullptr;
  // An offset inside a block is rounded down to that block, although the sector was read at the
  // exact offset.
  const uint64_t a = offset / blockSize;
  if (!CheckBootSector(sector, blockSize, volume.LastBlock(), a) || size < kMinPartitionSize) return nullptr;
  startBlock = a;
  return partition_detail::MakeVerifiedPartition(offset, size, blockSize);
}

void CDeepFatPartition::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields(ar).U64(endBlock);
}

}  // namespace qx
