/*
 * Recognises NTFS by its boot sector and confirms it by reading file records from the master file
 * table. CheckBootSector works out the size, the table's offset and the record size;
 * CheckFileRecords needs the last two, so it has to follow. TestBlock reports what the scan finds,
 * and VerifyPartitionAt builds a file for one offset. Both apply the minimum size between the two
 * checks, before any record is read.
 */
#include <cinttypes>
#include <cstring>

#include "deepscan/boot_sector_fields.h"
#include "common/byte_order.h"
#include "deepscan/deep_scanner.h"
#include "deepscan/partition_finders.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepNtfsPartition, CDeepAbstract)

namespace {

// A record or index size byte: v > 0 counts clusters, v <= 0 means 2^-v
// bytes. Sizes that do not fit 31 bits are refused (0).
int64_t RecordSize(int8_t v, uint32_t clusterSize) {
  // A value of 1 with 4096-byte clusters gives 4096 bytes, and -10 gives 2^10 = 1024.
  if (v > 0) return static_cast<int64_t>(v) * clusterSize;
  // Widening to int before negating matters for -128, whose negation does not fit int8_t.
  if (-static_cast<int>(v) > 30) return 0;
  return int64_t{1} << -static_cast<int>(v);
}

}  // namespace

bool CDeepNtfsPartition::CheckBootSector(const uint8_t* sector, uint32_t blockSize, uint64_t lastBlock, uint64_t a) {
  boot_sector::Geometry geometry;
  if (!boot_sector::ReadGeometry(sector, blockSize, &geometry)) return false;
  const uint32_t bytesPerSector = geometry.bytesPerSector;
  const uint32_t sectorsPerCluster = geometry.sectorsPerCluster;
  const uint32_t clusterSize = bytesPerSector * sectorsPerCluster;
  const uint64_t total = LoadLe64(sector + 40);
  if (total == 0 || a > lastBlock || total - 1 > lastBlock - a) return false;
  if (total > UINT64_MAX / bytesPerSector) return false;
  // Stored before the remaining checks, so a sector refused further down still changes `size`;
  // read it only after success.
  size = static_cast<uint64_t>(bytesPerSector) * total;
  const uint64_t mftCluster = LoadLe64(sector + 48);
  if (mftCluster > size / clusterSize) return false;  // the product would pass the size (or wrap)
  // The bound above keeps this product at or below `size`, so it cannot wrap.
  mftOffset = mftCluster * clusterSize;
  if (mftOffset >= size) return false;
  const int64_t recordSize = RecordSize(static_cast<int8_t>(sector[64]), clusterSize);
  // Whole multiples of 512 also refuse a size byte of 0, which means 2^0 = 1 byte, and let
  // CheckFileRecords read 512 bytes of a record.
  if (recordSize == 0 || recordSize % 512 != 0 || recordSize > INT32_MAX) return false;
  mftRecordSize = static_cast<int32_t>(recordSize);
  // The table must have room for 1000 records before the partition's end: with 1024-byte records,
  // more than 1024000 bytes after its start.
  if (mftOffset + 1000 * static_cast<uint64_t>(recordSize) >= size) return false;
  const int64_t indexSize = RecordSize(static_cast<int8_t>(sector[68]), clusterSize);
  if (indexSize == 0 || indexSize % 512 != 0 || indexSize > INT32_MAX) return false;

  // The lines are written once the boot sector passes, ahead of the callers' size and record
  // tests, so a logged partition may still be turned down.
  std::FILE* log = partition_detail::Log();
  std::fprintf(log, "Found NTFS on %lld block, size %lld\n", static_cast<long long>(a), static_cast<long long>(size));
  // The name in the sector has no terminator; the precision stops the print after 8 bytes.
  std::fprintf(log, "  oemname %.8s\n", reinterpret_cast<const char*>(sector + 3));
  std::fprintf(log, "  clustersize %d\n", static_cast<int>(clusterSize));
  std::fprintf(log, "  mftAddress %lld, recSize %d\n", static_cast<long long>(mftOffset), mftRecordSize);
  std::fprintf(log, "  idxSize %d\n", static_cast<int>(indexSize));
  return true;
}

bool CDeepNtfsPartition::CheckFileRecords(const VolumeReader& volume, uint64_t partitionStart) const {
  // These are the table itself, its mirror, the root directory and the cluster bitmap. With
  // 1024-byte records, number 5 lies 5120 bytes into the table.
  for (const uint64_t record : {0u, 1u, 5u, 6u}) {
    uint8_t bytes[512];
    const uint64_t position = partitionStart + mftOffset + record * static_cast<uint64_t>(mftRecordSize);
    if (volume.ReadAt(position, bytes, sizeof bytes) != sizeof bytes) return false;
    if (std::memcmp(bytes, "FILE", 4) != 0) return false;
    // Offset 24 holds the bytes in use in the record, which cannot exceed the record's size.
    if (LoadLe32(bytes + 24) > static_cast<uint32_t>(mftRecordSize)) return false;
  }
  return true;
}

void CDeepNtfsPartition::DeclareFirstBytes(FirstBytes& declaration) const { declaration.Add(510, {0x55, 0xAA}); }

bool CDeepNtfsPartition::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 512 || bytes[510] != 0x55 || bytes[511] != 0xAA || owner == nullptr || owner->volume == nullptr)
    return false;
  const VolumeReader& volume = *owner->volume;
  const uint32_t blockSize = volume.BlockSize();
  if (!CheckBootSector(bytes, blockSize, volume.LastBlock(), block)) return false;
  if (size < kMinNtfsPartitionSize) return false;
  if (!CheckFileRecords(volume, block * blockSize)) return false;
  // CheckBootSector does not set the start, and ReportPartition takes the claim from it, so it
  // must be set first.
  startBlock = block;
  partition_detail::ReportPartition(*this, "NTFS");
  return true;
}

std::unique_ptr<CAbstractFile> CDeepNtfsPartition::VerifyPartitionAt(const VolumeReader& volume, uint64_t offset) {
  uint8_t sector[512];
  if (volume.ReadAt(offset, sector, sizeof sector) != sizeof sector) return nullptr;
  const uint32_t blockSize = volume.BlockSize();
  if (blockSize == 0) return nullptr;
  const uint64_t a = offset / blockSize;
  if (!CheckBootSector(sector, blockSize, volume.LastBlock(), a) || size < kMinNtfsPartitionSize) return nullptr;
  // Records are read relative to the exact offset, while startBlock is rounded down to a whole
  // block.
  if (!CheckFileRecords(volume, offset)) return nullptr;
  startBlock = a;
  return partition_detail::MakeVerifiedPartition(offset, size, blockSize);
}

void CDeepNtfsPartition::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields(ar).U64(mftOffset).I32(mftRecordSize);
}

}  // namespace qx
