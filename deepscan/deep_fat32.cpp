/*
 * Collects FAT32 directory data while the deep scan runs and turns it into a file list afterwards.
 * CatalogVolumeOf describes the volume, CreateCatalogScanner builds a Fat32Scanner from that
 * description, the two Test methods feed it by byte offset, and BuildFileList joins what it kept
 * with the stored description. The scanner has to exist before the first buffer arrives, since
 * feeding without one does nothing.
 */
#include "deepscan/deep_fat32.h"

#include <cstdio>
#include <exception>

#include "common/error/log_sink.h"
#include "deepscan/deep_scanner.h"
#include "storage/fat/fat32_catalog_listing.h"
#include "storage/fat/fat_boot_sector.h"

namespace qx {

Fat32CatalogVolume CatalogVolumeOf(TSK_FS_INFO* fs) {
  Fat32CatalogVolume volume;
  if (fs == nullptr) return volume;
  volume.blockSize = fs->block_size;
  volume.length = static_cast<uint64_t>(fs->block_count) * fs->block_size;
  volume.fat32 = fs->ftype == TSK_FS_TYPE_FAT32;
  volume.fsOffset = static_cast<uint64_t>(fs->offset);
  if (fs->img_info != nullptr && fs->img_info->sector_size != 0)
    volume.imageSectorSize = fs->img_info->sector_size;
  if (volume.fat32) {
    uint8_t sector[kBootSectorSize] = {};
    int32_t fatType = kNotFat;
    // A short read or a sector that fails the FAT32 check leaves boot empty, and the library's
    // block size then serves as the starting cluster size.
    if (tsk_fs_read(fs, 0, reinterpret_cast<char*>(sector), sizeof sector) ==
            static_cast<ssize_t>(sizeof sector) &&
        detectFatType(sector, fatType) && fatType == kFat32) {
      const BootSectorFields fields = ReadBootSectorFields(sector);
      // With 8 sectors of 512 bytes per cluster and first data sector 8192, this holds 4096 and
      // 4194304, both in bytes.
      volume.boot = Fat32BootGeometry{fields.sectorsPerCluster * fields.bytesPerSector,
                                      fields.FirstDataSector() * fields.bytesPerSector};
    }
    // The Sleuth Kit remembers its last error, so a failed read here could otherwise be mistaken
    // for a later call's failure.
    tsk_error_reset();
  }
  return volume;
}

CDeepFat32::CDeepFat32(CDeepScanner* owner) : CDeepAbstract(owner, 0) {}

CDeepFat32::~CDeepFat32() = default;

void CDeepFat32::CreateCatalogScanner(TSK_FS_INFO* fs) { CreateCatalogScanner(CatalogVolumeOf(fs)); }

void CDeepFat32::CreateCatalogScanner(const Fat32CatalogVolume& volume) {
  volume_ = volume;
  // The library's FAT block is a sector; the vote corrects it. The boot
  // sector's cluster size, when there is one, is tried first instead.
  uint64_t clusterSize = volume.fat32 ? volume.blockSize : 0;
  if (volume.boot && volume.boot->clusterSize != 0) clusterSize = volume.boot->clusterSize;
  scanner_ = std::make_unique<Fat32Scanner>(volume.length, clusterSize);
  scanner_->Reset(volume.length, clusterSize);
  if (volume.boot) scanner_->SetBootGeometry(*volume.boot);
}

bool CDeepFat32::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (bytes == nullptr || length <= 0) {
    writeProgramRecord__log(stderr, "Got an empty block in fat32 catalog scanner: bytes %p,  size %d\n",
                            static_cast<const void*>(bytes), length);
    return false;
  }
  // Offsets are in bytes from the volume's start: block 10 of 4096 bytes is fed at 40960.
  if (scanner_) scanner_->Feed(block * OwnerBlockSize(), bytes, static_cast<size_t>(length));
  return false;
}

void CDeepFat32::TestBuffer(const uint8_t* bytes, size_t length, uint64_t firstBlock) {
  // The scanner reads whole sectors: blocks of whole sectors fed at once are
  // the same sectors fed block by block; others keep the block's own cut.
  const uint32_t blockSize = OwnerBlockSize();
  if (blockSize % Fat32Scanner::kSectorSize != 0 || bytes == nullptr) {
    CDeepAbstract::TestBuffer(bytes, length, firstBlock);
    return;
  }
  // Rounds down to whole blocks: 10000 bytes in 4096-byte blocks feed 8192, and the tail is
  // dropped.
  if (scanner_ && length >= blockSize) scanner_->Feed(firstBlock * blockSize, bytes, length / blockSize * blockSize);
}

std::vector<std::unique_ptr<CAbstractFile>> CDeepFat32::BuildFileList() {
  const Fat32DiskArea area{volume_.fsOffset, volume_.length, volume_.imageSectorSize};
  try {
    return BuildFat32CatalogFiles(scanner_.get(), area);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return {};
  }
}

CDeepFat32& AppendFat32Collector(CDeepScanner& scanner, TSK_FS_INFO* fs) {
  return AppendFat32Collector(scanner, CatalogVolumeOf(fs));
}

CDeepFat32& AppendFat32Collector(CDeepScanner& scanner, const Fat32CatalogVolume& volume) {
  auto collector = std::make_unique<CDeepFat32>(&scanner);
  collector->CreateCatalogScanner(volume);
  // Taken before the move empties the pointer. It stays valid until the scanner removes the
  // carver, which DropStandIns also does, because this class reports the base run-time class.
  CDeepFat32& added = *collector;
  scanner.AddRegisteredCarver(std::move(collector));
  return added;
}

}  // namespace qx
