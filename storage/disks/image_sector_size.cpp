#include "storage/disks/image_sector_size.h"

#include <array>
#include <cstring>

#include "common/byte_order.h"

namespace qx {
namespace {

constexpr uint32_t kSmallSector = 512;
constexpr uint32_t kLargeSector = 4096;

bool ReadExact(TSK_IMG_INFO* image, uint64_t offset, uint8_t* into, size_t length) {
  if (offset + length > static_cast<uint64_t>(image->size)) return false;
  const ssize_t got =
      tsk_img_read(image, static_cast<TSK_OFF_T>(offset), reinterpret_cast<char*>(into), length);
  tsk_error_reset();
  return got == static_cast<ssize_t>(length);
}

bool IsGptHeaderAt(TSK_IMG_INFO* image, uint64_t offset) {
  uint8_t signature[8] = {};
  return ReadExact(image, offset, signature, sizeof signature) && std::memcmp(signature, "EFI PART", 8) == 0;
}

// Whether a file system this program reads begins at `offset`: a boot
// sector's 0x55AA (FAT, exFAT, NTFS), the ext superblock's magic, or the
// HFS+ volume header's signature.
bool VolumeStartsAt(TSK_IMG_INFO* image, uint64_t offset) {
  std::array<uint8_t, 2048> block{};
  if (!ReadExact(image, offset, block.data(), block.size())) return false;
  if (LoadLe16(block.data() + 510) == 0xAA55) return true;
  if (LoadLe16(block.data() + 1024 + 0x38) == 0xEF53) return true;
  return (block[1024] == 'H' && (block[1025] == '+' || block[1025] == 'X'));
}

}  // namespace

uint32_t DetectImageSectorSize(TSK_IMG_INFO* image) {
  if (image == nullptr) return kSmallSector;
  if (IsGptHeaderAt(image, kSmallSector)) return kSmallSector;
  if (IsGptHeaderAt(image, kLargeSector)) return kLargeSector;
  uint8_t mbr[512] = {};
  if (!ReadExact(image, 0, mbr, sizeof mbr) || LoadLe16(mbr + 510) != 0xAA55) return kSmallSector;
  for (int entry = 0; entry < 4; ++entry) {
    const uint8_t* fields = mbr + 446 + 16 * entry;
    const uint64_t start = LoadLe32(fields + 8);
    if (fields[4] == 0 || start == 0) continue;
    // The first partition that tells decides; a volume at the 512-byte
    // offset wins, as it would on a drive of 512-byte sectors.
    if (VolumeStartsAt(image, start * kSmallSector)) return kSmallSector;
    if (VolumeStartsAt(image, start * kLargeSector)) return kLargeSector;
  }
  return kSmallSector;
}

}  // namespace qx
