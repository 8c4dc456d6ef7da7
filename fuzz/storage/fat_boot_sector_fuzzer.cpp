// Feeds arbitrary 512-byte sectors to the boot-sector check and to the
// geometry computed from an accepted sector.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "storage/fat/fat_boot_sector.h"
#include "storage/fat/fat_layout.h"
#include "storage/fat/fat_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::array<uint8_t, qx::kBootSectorSize> sector{};
  std::memcpy(sector.data(), data, size < sector.size() ? size : sector.size());
  int32_t type = 0;
  bool fat32 = qx::detectFatType(sector.data(), type);
  qx::Fat32BootSectorLayout layout(sector.data());
  // The layout must answer for any sector without dividing by zero.
  volatile uint64_t sink = layout.GetLength() + layout.GetClusterSize() + layout.GetClusterCount() +
                           layout.ClusterToOffset(2) + layout.OffsetToCluster(size * 4096);
  if (fat32) {
    qx::BootSectorFields fields = qx::ReadBootSectorFields(sector.data());
    if (fields.ClusterCount() < 65525 || fields.totalSectors <= fields.FirstDataSector()) __builtin_trap();
    uint32_t last = static_cast<uint32_t>(fields.ClusterCount() + 1);
    sink = sink + qx::fatEntryOffset(type, last) + qx::isEndOfChain(type, last);
  }
  (void)sink;
  return 0;
}
