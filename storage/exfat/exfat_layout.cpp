/*
 * Turns a boot sector, or just a volume's length, into an ExfatLayout of byte positions, and uses
 * such a layout to find a file's data. A sector goes through IsUsableExfatBootSector,
 * ReadExfatBootFields and ApplyExfatBootSector in that order, since the later steps check nothing
 * themselves. loadExfatLayoutFromTsk runs this path on an open file system and falls back to
 * estimateExfatLayout. PlaceExfatExtent then maps a first cluster and a length to a byte range.
 * All state lives in the layout the caller passes.
 */
#include "storage/exfat/exfat_layout.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"

namespace qx {

namespace {

constexpr uint8_t kBootJump[3] = {0xEB, 0x76, 0x90};
constexpr char kBootName[8] = {'E', 'X', 'F', 'A', 'T', ' ', ' ', ' '};

constexpr uint64_t kMiB = 0x100000;

// Clamps instead of wrapping: 2^55 sectors of 512 bytes would wrap to 0, and a length of 0
// switches off the volume bound in PlaceExfatExtent.
uint64_t SaturatingMultiply(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

}  // namespace

bool IsUsableExfatBootSector(const uint8_t* sector) {
  if (std::memcmp(sector, kBootJump, 3) != 0 || std::memcmp(sector + 3, kBootName, 8) != 0) return false;
  if (sector[510] != 0x55 || sector[511] != 0xAA) return false;
  const uint32_t sectorShift = sector[108];
  const uint32_t clusterShift = sector[109];
  // Admits sectors of 512 to 4096 bytes and clusters up to 32 MiB (2^25), which also keeps the
  // 32-bit shifts in ApplyExfatBootSector in range.
  return sectorShift >= 9 && sectorShift <= 12 && sectorShift + clusterShift <= 25;
}

// Offsets and lengths stay in sectors here; ApplyExfatBootSector converts them to bytes.
ExfatBootFields ReadExfatBootFields(const uint8_t* sector) {
  ExfatBootFields fields;
  fields.volumeLength = LoadLe64(sector + 72);
  fields.fatOffset = LoadLe32(sector + 80);
  fields.fatLength = LoadLe32(sector + 84);
  fields.clusterHeapOffset = LoadLe32(sector + 88);
  fields.clusterCount = LoadLe32(sector + 92);
  fields.rootCluster = LoadLe32(sector + 96);
  fields.bytesPerSectorShift = sector[108];
  fields.sectorsPerClusterShift = sector[109];
  return fields;
}

// Needs shifts that passed IsUsableExfatBootSector. Up-case and root positions already in the
// layout are left as they were.
void ApplyExfatBootSector(ExfatLayout& layout, const ExfatBootFields& fields, uint64_t position) {
  layout.origin = kExfatFromBootSector;
  layout.vbrPosition = position;
  layout.sectorSize = 1u << fields.bytesPerSectorShift;
  layout.clusterSize = 1u << (fields.bytesPerSectorShift + fields.sectorsPerClusterShift);
  layout.length = SaturatingMultiply(fields.volumeLength, layout.sectorSize);
  layout.clusterCount = fields.clusterCount;
  // Widened before multiplying, as a 32-bit sector count times the sector size can exceed 32 bits.
  layout.fatOffset = uint64_t{fields.fatOffset} * layout.sectorSize;
  layout.heapOffset = uint64_t{fields.clusterHeapOffset} * layout.sectorSize;
  layout.heapPosition = position + layout.heapOffset;
  layout.rootCluster = fields.rootCluster;
}

void LogExfatLayout(LogSink* log, const ExfatLayout& layout, uint64_t fatLength) {
  writeLine__log(log, LogLevel::Info, "  sector/cluster size: %u/%u,", layout.sectorSize, layout.clusterSize);
  writeLine__log(log, LogLevel::Info, "  full length/cluster count: %llu/%u,",
                 static_cast<unsigned long long>(layout.length), static_cast<unsigned>(layout.clusterCount));
  writeLine__log(log, LogLevel::Info, "  fat offset/length: 0x%llx/%u,",
                 static_cast<unsigned long long>(layout.fatOffset), static_cast<unsigned>(fatLength));
  writeLine__log(log, LogLevel::Info, "  heap offset/position: 0x%llx/0x%llx,",
                 static_cast<unsigned long long>(layout.heapOffset),
                 static_cast<unsigned long long>(layout.heapPosition));
  writeLine__log(log, LogLevel::Info, "  root cluster: %u.", static_cast<unsigned>(layout.rootCluster));
}

void estimateExfatLayout(ExfatLayout* layout, LogSink* log, uint64_t length) {
  writeLine__log(log, LogLevel::Info, "Generating initial layout approximation for volume length %llu.",
                 static_cast<unsigned long long>(length));
  *layout = ExfatLayout{};
  layout->origin = kExfatEstimated;
  layout->sectorSize = kExfatSectorBytes;
  // The bounds are exclusive: exactly 256 MiB already gets 32 KiB clusters, and exactly 32 GiB
  // gets 128 KiB.
  if (length < 0x700000) {
    writeLine__log(log, LogLevel::Warning, "Exfat does not support volume size less then 7 MiB");
    layout->clusterSize = 4096;
  } else if (length < 0x10000000) {
    layout->clusterSize = 4096;
  } else if (length < 0x800000000) {
    layout->clusterSize = 32768;
  } else {
    layout->clusterSize = 131072;
    if (length >= 0x1000000000000) {
      writeLine__log(log, LogLevel::Warning, "Exfat does not support volume size more then 256 TiB");
    }
  }
  layout->vbrPosition = 0;
  // A volume shorter than the 1 MiB the format tool reserves has no clusters
  // (the plain unsigned difference would wrap into an absurd count).
  layout->clusterCount = length > kMiB ? (length - kMiB) / layout->clusterSize : 0;
  layout->length = length;
  layout->fatOffset = kMiB;
  // Four FAT bytes per cluster, rounded up to whole MiB; the heap offset adds the 1 MiB before the
  // FAT. For 256 MiB: 8160 clusters need 32640 bytes, so the FAT takes 1 MiB and the heap starts
  // at 2 MiB.
  const uint64_t fatLength = (layout->clusterCount * 4 + 0xFFFFF) & ~(kMiB - 1);
  layout->heapOffset = (layout->clusterCount * 4 + 0x1FFFFF) & ~(kMiB - 1);
  layout->heapPosition = layout->heapOffset;
  layout->rootCluster = 5;
  LogExfatLayout(log, *layout, fatLength);
}

void loadExfatLayoutFromTsk(ExfatLayout* layout, LogSink* log, TSK_FS_INFO* fs) {
  const uint64_t imageSize = fs != nullptr && fs->img_info != nullptr && fs->img_info->size > 0
                                 ? static_cast<uint64_t>(fs->img_info->size)
                                 : 0;
  if (fs != nullptr && fs->ftype == TSK_FS_TYPE_EXFAT) {
    uint8_t sector[kExfatSectorBytes];
    const ssize_t got = tsk_fs_read(fs, 0, reinterpret_cast<char*>(sector), sizeof sector);
    if (got == static_cast<ssize_t>(sizeof sector) && IsUsableExfatBootSector(sector)) {
      writeLine__log(log, LogLevel::Info, "Load exFAT layout from TSK.");
      const ExfatBootFields fields = ReadExfatBootFields(sector);
      *layout = ExfatLayout{};
      ApplyExfatBootSector(*layout, fields, 0);
      // Must follow ApplyExfatBootSector, which sets a weaker origin. With this one,
      // GuessHeapFromUpcase no longer replaces the heap position.
      layout->origin = kExfatConfirmed;
      layout->length = imageSize;
      LogExfatLayout(log, *layout, uint64_t{fields.fatLength} * layout->sectorSize);
      return;
    }
  }
  // Reached for a null or non-exFAT file system, a short read or an unusable boot sector.
  estimateExfatLayout(layout, log, imageSize);
}

std::optional<ExfatExtent> PlaceExfatExtent(const ExfatLayout& layout, uint64_t firstCluster, uint64_t dataLength,
                                            uint64_t areaEnd) {
  uint64_t end = areaEnd;
  if (layout.length != 0) {
    const uint64_t volumeEnd =
        layout.vbrPosition > UINT64_MAX - layout.length ? UINT64_MAX : layout.vbrPosition + layout.length;
    end = std::min(end, volumeEnd);
  }
  if (dataLength == 0) {
    // No data: nothing to read, wherever the entry points.
    ExfatExtent none;
    // Capped so that even an empty extent does not start past the end.
    none.position = std::min(layout.heapPosition, end);
    return none;
  }
  if (firstCluster < 2 || layout.clusterSize == 0) return std::nullopt;
  // Cluster numbers start at 2, so a count of 100 admits 2 to 101. A count of 0 disables this
  // check.
  if (layout.clusterCount != 0 && firstCluster - 2 >= layout.clusterCount) return std::nullopt;
  const uint64_t index = firstCluster - 2;
  // This and the next check stop a damaged cluster number from wrapping round to a plausible
  // position.
  if (index > UINT64_MAX / layout.clusterSize) return std::nullopt;
  const uint64_t offset = index * layout.clusterSize;
  if (offset > UINT64_MAX - layout.heapPosition) return std::nullopt;
  const uint64_t position = layout.heapPosition + offset;
  if (position >= end) return std::nullopt;
  ExfatExtent extent;
  extent.position = position;
  // The start lies before the end, so the difference cannot wrap and at least one byte remains;
  // data running past the end is cut.
  extent.length = std::min(dataLength, end - position);
  return extent;
}

}  // namespace qx
