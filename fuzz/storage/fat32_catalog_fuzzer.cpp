// Feeds arbitrary sectors to the FAT32 catalog rebuild's scanner, with gaps
// between them, then builds the file list. Every listed path must start with
// a separator and hold no "." or ".." component, and every extent must lie
// inside the scanned volume.
//
// Input: 4 header bytes (volume length in MiB - 1, the current cluster size
// as a power of two above 512, a gap mask, the volume's offset in MiB), then
// 512-byte sectors. Sector i is fed right after sector i - 1 unless bit
// (i % 8) of the gap mask asks for one skipped sector before it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/text/text_codec.h"
#include "storage/fat/fat32_catalog_listing.h"
#include "storage/fat/fat32_scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint64_t length = (static_cast<uint64_t>(data[0]) + 1) << 20;
  const uint64_t clusterSize = 512ULL << (data[1] % 7);
  const uint8_t gaps = data[2];
  const uint64_t volumeOffset = static_cast<uint64_t>(data[3]) << 20;
  data += 4;
  size -= 4;

  qx::Fat32Scanner scanner(length, clusterSize);
  uint64_t position = 0;
  for (size_t i = 0; (i + 1) * 512 <= size; ++i) {
    if (gaps & (1u << (i % 8))) position += 512;
    scanner.Feed(position, data + i * 512, 512);
    position += 512;
  }
  const qx::Fat32DiskArea area{volumeOffset, length, 512};
  for (const auto& file : qx::BuildFat32CatalogFiles(&scanner, area)) {
    const std::string path = qx::Utf16ToUtf8(file->GetPath());
    if (path.empty() || path[0] != '\\') std::abort();
    for (size_t start = 1; start <= path.size();) {
      size_t end = path.find('\\', start);
      if (end == std::string::npos) end = path.size();
      const std::string component = path.substr(start, end - start);
      if (component == "." || component == ".." || component.empty()) std::abort();
      start = end + 1;
    }
    for (const auto& extent : file->place->extents) {
      if (extent.start < volumeOffset / 512 || extent.start + extent.length > (volumeOffset + length) / 512)
        std::abort();
    }
  }
  return 0;
}
