/*
 * Opens the library's raw file system over a byte range of an image and narrows it to that range.
 * OpenRawFileSystem converts a partition's blocks to a byte offset and a sector count, then passes
 * them to OpenRawFileSystemOverSectors. That function checks both against the image before it
 * opens anything and overwrites the geometry.
 */
#include "storage/image/raw_file_system.h"

namespace qx {

TSK_FS_INFO* OpenRawFileSystemOverSectors(TSK_IMG_INFO* image, uint64_t offset, uint64_t sectorCount) {
  tsk_error_reset();
  if (!image || image->sector_size == 0) {
    tsk_error_set_errno(TSK_ERR_FS_ARG);
    tsk_error_set_errstr("tsk_fs_open_vol: Null vs handle");
    return nullptr;
  }
  uint64_t sectorSize = image->sector_size;
  if (image->size < 0 || offset >= static_cast<uint64_t>(image->size)) {
    tsk_error_set_errno(TSK_ERR_FS_ARG);
    tsk_error_set_errstr("raw file system offset %llu is outside the image", static_cast<unsigned long long>(offset));
    return nullptr;
  }
  // The offset check above keeps this subtraction from wrapping. A partial last sector is dropped:
  // 10000 bytes from offset 1024 with 512-byte sectors leave 8976 / 512 = 17.
  uint64_t available = (static_cast<uint64_t>(image->size) - offset) / sectorSize;
  if (sectorCount == 0 || sectorCount > available) sectorCount = available;
  if (sectorCount == 0) {
    tsk_error_set_errno(TSK_ERR_FS_ARG);
    tsk_error_set_errstr("raw file system of less than one sector");
    return nullptr;
  }
  TSK_FS_INFO* fs = tsk_fs_open_img(image, static_cast<TSK_OFF_T>(offset), TSK_FS_TYPE_RAW);
  if (!fs) return nullptr;
  // The library sizes its raw file system to the rest of the image in its
  // own block size; cut it to the partition, counted in the image's sectors.
  fs->block_size = static_cast<unsigned int>(sectorSize);
  fs->dev_bsize = static_cast<unsigned int>(sectorSize);
  fs->block_count = sectorCount;
  fs->first_block = 0;
  // Block numbers are inclusive, so 17 sectors end at block 16; the zero check above prevents a
  // wrap here.
  fs->last_block = sectorCount - 1;
  fs->last_block_act = sectorCount - 1;
  return fs;
}

TSK_FS_INFO* OpenRawFileSystem(const TSK_VS_PART_INFO* partition) {
  tsk_error_reset();
  if (!partition) {
    tsk_error_set_errno(TSK_ERR_FS_ARG);
    tsk_error_set_errstr("tsk_fs_open_vol: Null vpart handle");
    return nullptr;
  }
  if (!partition->vs) {
    tsk_error_set_errno(TSK_ERR_FS_ARG);
    tsk_error_set_errstr("tsk_fs_open_vol: Null vs handle");
    return nullptr;
  }
  const TSK_VS_INFO* vs = partition->vs;
  uint64_t offset = static_cast<uint64_t>(vs->offset) + partition->start * vs->block_size;
  uint64_t bytes = partition->len * vs->block_size;
  uint64_t sectorSize = vs->img_info ? vs->img_info->sector_size : 0;
  // Avoids a division by zero below; a null image is still refused by the call.
  if (!sectorSize) sectorSize = 512;
  TSK_FS_INFO* fs = OpenRawFileSystemOverSectors(vs->img_info, offset, bytes / sectorSize);
  return fs;
}

}  // namespace qx
