/*
 * Recognises HFS+ and HFSX volumes by the big-endian header 1024 bytes into the partition and
 * confirms them by the alternate header near the end. CheckVolumeHeader must succeed first, as it
 * stores the start, size and expected alternate block that FindAlternateHeader searches from.
 * TestBlock reports a partition found by the scan, and VerifyPartitionAt returns one for a given
 * offset.
 */
#include "common/byte_order.h"
#include "deepscan/deep_scanner.h"
#include "deepscan/partition_finders.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepHfspPartition, CDeepAbstract)

namespace {

constexpr uint64_t kHeaderDistance = 1024;  // the volume header's place in the partition

bool SignatureAndVersion(const uint8_t* header) {
  const uint16_t signature = LoadBe16(header);
  const uint16_t version = LoadBe16(header + 2);
  // The pairs are "H+" with version 4 and "HX" with version 5; a mixed pair is refused. The main
  // and the alternate header both go through this test.
  return (signature == 0x482B && version == 4) || (signature == 0x4858 && version == 5);
}

// The volume's length in blocks of the volume being read (64-bit: the two
// 32-bit fields multiply past 4 GiB).
uint64_t LengthInBlocks(const uint8_t* header, uint32_t blockSize) {
  const uint64_t hfsBlockSize = LoadBe32(header + 40);
  const uint64_t totalBlocks = LoadBe32(header + 44);
  // 4096-byte blocks, 262144 of them, give 2097152 blocks of 512 bytes. A zero in either field
  // gives 0, which callers refuse as shorter than 16.
  return hfsBlockSize * totalBlocks / blockSize;
}

}  // namespace

bool CDeepHfspPartition::CheckVolumeHeader(const uint8_t* header, uint32_t blockSize, uint64_t volumeLastBlock,
                                           uint64_t headerPosition) {
  // The zero test must come first, because LengthInBlocks divides by blockSize.
  if (blockSize == 0 || !SignatureAndVersion(header)) return false;
  const uint64_t length = LengthInBlocks(header, blockSize);
  if (length < 16) return false;
  const auto start = partition_detail::StartBlockFor(headerPosition, kHeaderDistance, blockSize);
  if (!start || *start > volumeLastBlock || length - 1 > volumeLastBlock - *start) return false;
  const uint64_t hfsBlockSize = LoadBe32(header + 40);
  uint64_t positions[3];
  // Offsets of the first extent's start block for the catalog, extents and attributes files, in
  // the order in which positions[] is read below.
  const uint32_t fields[3] = {288, 208, 368};
  for (int i = 0; i < 3; ++i) {
    const uint64_t extentStart = LoadBe32(header + fields[i]);
    // Turns a block of the file system into a block of the whole volume: start 2048, extent 10 and
    // 4096-byte blocks over 512-byte ones give 2048 + 80 = 2128.
    positions[i] = *start + hfsBlockSize * extentStart / blockSize;
    if (positions[i] < 16 || positions[i] > volumeLastBlock) return false;
  }
  startBlock = *start;
  size = length * blockSize;
  // The member `lastBlock` is the partition's end, while the parameter `volumeLastBlock` is the
  // end of the volume being read.
  lastBlock = *start + length - 1;
  catalogBlock = positions[0];
  extentsBlock = positions[1];
  attributesBlock = positions[2];
  // Two blocks before the end, which is the alternate header's exact place only for 512-byte
  // blocks. A length of at least 16 keeps this inside the partition.
  altHeaderBlock = *start + length - 2;
  return true;
}

bool CDeepHfspPartition::FindAlternateHeader(const VolumeReader& volume) const {
  const uint32_t blockSize = volume.BlockSize();
  const uint64_t length = size / blockSize;
  auto passes = [&](uint64_t position, uint64_t c) {
    uint8_t bytes[512];
    if (volume.ReadAt(position, bytes, sizeof bytes) != sizeof bytes) return false;
    return SignatureAndVersion(bytes) && LengthInBlocks(bytes, blockSize) >= 16 && c + 8 >= length;
  };
  // The alternate header lies 1024 bytes before the volume's end, whatever the
  // block size; then the block-wise search near it.
  const uint64_t exact = startBlock * blockSize + size - kHeaderDistance;
  if (passes(exact, exact / blockSize)) return true;
  // Tries seven block starts from altHeaderBlock on; those from i = 2 lie past the computed end,
  // and a short read there simply fails the candidate.
  for (uint64_t i = 0; i <= 6; ++i) {
    const uint64_t c = altHeaderBlock + i;
    if (passes(c * blockSize, c)) return true;
  }
  return false;
}

void CDeepHfspPartition::DeclareFirstBytes(FirstBytes& declaration) const {
  if (owner == nullptr || owner->volume == nullptr) return;
  const uint32_t within = partition_detail::HeaderPositionInBlock(owner->volume->BlockSize());
  // Two alternatives for the same place, "H+" and "HX", matching the byte test in TestBlock.
  declaration.Add(within, {0x48, 0x2B});
  declaration.Add(within, {0x48, 0x58});
}

bool CDeepHfspPartition::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (owner == nullptr || owner->volume == nullptr) return false;
  const VolumeReader& volume = *owner->volume;
  const uint32_t blockSize = volume.BlockSize();
  const uint32_t within = partition_detail::HeaderPositionInBlock(blockSize);
  if (length < 0 || static_cast<uint32_t>(length) < within + 512) return false;
  const uint8_t* header = bytes + within;
  if (header[0] != 0x48 || (header[1] != 0x2B && header[1] != 0x58)) return false;
  // Passes the header's byte position, not the partition's: with 512-byte blocks a header in block
  // 2050 leads to start block 2048.
  if (!CheckVolumeHeader(header, blockSize, volume.LastBlock(), block * blockSize + within)) return false;
  if (!FindAlternateHeader(volume) || size < kMinPartitionSize) return false;
  partition_detail::ReportPartition(*this, "HFS");
  return true;
}

std::unique_ptr<CAbstractFile> CDeepHfspPartition::VerifyPartitionAt(const VolumeReader& volume, uint64_t offset) {
  const uint32_t blockSize = volume.BlockSize();
  // Keeps the addition of the header distance from wrapping.
  if (blockSize == 0 || offset > UINT64_MAX - kHeaderDistance) return nullptr;
  uint8_t header[512];
  if (volume.ReadAt(offset + kHeaderDistance, header, sizeof header) != sizeof header) return nullptr;
  // The partition starts at the block that holds `offset`.
  const uint64_t startByte = offset / blockSize * blockSize;
  if (!CheckVolumeHeader(header, blockSize, volume.LastBlock(), startByte + kHeaderDistance)) return nullptr;
  if (!FindAlternateHeader(volume) || size < kMinPartitionSize) return nullptr;
  return partition_detail::MakeVerifiedPartition(offset, size, blockSize);
}

// The saved form has five values, the alternate header's block twice;
// lastBlock is not saved.
void CDeepHfspPartition::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields(ar)
      .U64(catalogBlock)
      .U64(extentsBlock)
      .U64(attributesBlock)
      .U64(altHeaderBlock)
      .U64(altHeaderBlock);
}

}  // namespace qx
