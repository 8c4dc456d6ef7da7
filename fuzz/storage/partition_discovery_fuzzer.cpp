// Partition discovery over hostile disk bytes: the image's sector size read
// from its partition table, the volume-system and file-system openers, the
// NTFS label and the root-folder check of the lost-partition search. Nothing
// may crash, hang or read outside the image.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "storage/disks/image_sector_size.h"
#include "storage/disks/partition_discovery.h"
#include "storage/image/device_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 512 || size > (4u << 20)) return 0;
  const int fd = memfd_create("disk", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  qx::TskImagePtr image(qx::OpenDeviceImage(fd, 512));
  if (!image) {
    close(fd);
    return 0;
  }
  const uint32_t sectorSize = qx::DetectImageSectorSize(image.get());
  if (sectorSize != 512 && sectorSize != 4096) __builtin_trap();
  std::vector<qx::DiscoveredPartition> partitions;
  qx::DiscoverPartitions(image.get(), partitions);
  for (auto& partition : partitions) {
    qx::ReadNtfsVolumeLabel(partition.fileSystem.get());
    qx::RootFolderHoldsSomething(partition.fileSystem.get());
  }
  // The lost-partition search probes offsets inside the image, too.
  for (uint64_t offset : {uint64_t{512}, uint64_t{size / 2} & ~uint64_t{511}}) {
    qx::TskFileSystemPtr fileSystem = qx::OpenFileSystemAt(image.get(), offset);
    if (fileSystem) qx::RootFolderHoldsSomething(fileSystem.get());
  }
  tsk_error_reset();
  return 0;
}
