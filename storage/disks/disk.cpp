#include "storage/disks/disk.h"

#include <fcntl.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "common/error/log_sink.h"
#include "common/text/ui_strings.h"
#include "platform/block_devices.h"
#include "storage/disks/drive_route.h"
#include "storage/disks/image_sector_size.h"
#include "storage/disks/partition_discovery.h"
#include "storage/image/device_image.h"
#include "storage/image/tsk_error.h"
#include "storage/text/system_helpers.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDisk, CAbstract)

namespace {

// Lost file systems this small are boot-record echoes and fragments, not
// volumes a user lost.
constexpr uint64_t kLostPartitionMaximumRefusedBytes = 0x7FFFFFF;

}  // namespace

CDisk::CDisk() = default;

CDisk::~CDisk() {
  std::lock_guard lock(partitionsMutex_);
  visiblePartitions_.clear();
  while (!partitions_.empty()) partitions_.pop_back();  // last to first, as they were added
  wholeDisk.reset();
  image.reset();  // after every file system over it
}

void CDisk::AttachTo(CDriveRoute* route, ServiceClient* service) {
  route_ = route;
  service_ = service;
}

bool CDisk::IsTheListedDevice(int fd) const {
  if (isImage || (identity.major == 0 && identity.minor == 0)) return true;
  struct stat status {};
  if (fstat(fd, &status) != 0) return false;
  // A regular file under a device's name (as tests stand images in for
  // disks) has no device numbers to compare.
  if (!S_ISBLK(status.st_mode)) return true;
  return major(status.st_rdev) == identity.major && minor(status.st_rdev) == identity.minor;
}

bool CDisk::OpenDevice() {
  brokerRefusal.clear();
  int fd = Service().openHandleViaService(devicePath);
  if (fd < 0) fd = platform::OpenDeviceReadOnly(devicePath);
  CDriveRoute* route = route_.load();
  if (fd < 0 && (errno == EACCES || errno == EPERM) && route && route->Broker()) {
    // No right to the device: the system's disk broker may open it for us.
    const int refused = errno;
    fd = route->Broker()->OpenReadOnly(devicePath, &brokerRefusal);
    if (fd < 0) {
      writeProgramRecord__log(stderr, "can't open %s through the disk broker: %s", devicePath.c_str(),
                              brokerRefusal.c_str());
      errno = refused;
    }
  }
  if (fd < 0) {
    const int openError = errno;
    LogLastError();
    writeProgramRecord__log(stderr, "can't open %s", devicePath.c_str());
    errno = openError;
    return false;
  }
  // Between listing and opening, the node may have gone to another device
  // (one stick pulled, another plugged in): its partitions must not be
  // taken for the listed disk's.
  if (!IsTheListedDevice(fd)) {
    ::close(fd);
    writeProgramRecord__log(stderr, "can't open %s: another device has its name now", devicePath.c_str());
    errno = ENODEV;
    return false;
  }
  // A mounted volume writes file data around the device's own page cache:
  // pages of it read before (an earlier scan) can hold a deleted file's old
  // bytes. Clean cached pages are dropped so this scan reads the device.
  if (struct stat status {}; ::fstat(fd, &status) == 0 && S_ISBLK(status.st_mode))
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  platform::DeviceGeometry measured;
  if (!platform::ReadDeviceGeometry(fd, measured) || measured.sizeBytes == 0) {
    writeProgramRecord__log(stderr, "can't read the size of %s", devicePath.c_str());
    ::close(fd);
    return false;
  }
  geometry.diskSize = measured.sizeBytes;
  geometry.bytesPerSector = measured.sectorSize;

  {
    std::lock_guard lock(partitionsMutex_);
    visiblePartitions_.clear();
    partitions_.clear();
  }
  wholeDisk.reset();
  image.reset(OpenDeviceImage(fd, geometry.bytesPerSector));
  if (!image) {
    ::close(fd);  // the back end leaves the descriptor to us when it fails
    writeProgramRecord__log(stderr, "can't open %s: %s", devicePath.c_str(), TskErrorText());
    tsk_error_reset();
    return false;
  }
  if (isImage) {
    // An image file reports no sector size of its own: its partition table
    // tells. Our image back end reads by byte offset, so only the unit the
    // volume and file system layers read the table in changes.
    const uint32_t sectorSize = DetectImageSectorSize(image.get());
    if (sectorSize > geometry.bytesPerSector) {
      image->sector_size = sectorSize;
      geometry.bytesPerSector = sectorSize;
    }
  }
  if (OpenWholeDiskAndDiscover()) return true;
  // Nothing opened over the image stays behind it.
  {
    std::lock_guard lock(partitionsMutex_);
    visiblePartitions_.clear();
    partitions_.clear();
  }
  wholeDisk.reset();
  image.reset();
  return false;
}

bool CDisk::OpenWholeDiskAndDiscover() {
  if (!image) return false;
  TskFileSystemPtr raw(tsk_fs_open_img(image.get(), 0, TSK_FS_TYPE_RAW));
  if (!raw) {
    tsk_error_reset();
    writeProgramRecord__log(stderr, "failed open disk as RAW!");
    return false;
  }
  wholeDisk = std::make_unique<CPart>(this, std::move(raw), nullptr);
  std::vector<DiscoveredPartition> discovered;
  if (!DiscoverPartitions(image.get(), discovered)) return false;
  for (DiscoveredPartition& found : discovered) {
    auto part = std::make_unique<CPart>(this, std::move(found.fileSystem),
                                        found.fromVolumeSystem ? &found.description : nullptr);
    part->ReadNtfsLabel();
    AppendPartition(std::move(part));
  }
  return true;
}

void CDisk::AppendPartition(std::unique_ptr<CPart> part) {
  std::lock_guard lock(partitionsMutex_);
  if (part->IsVisible()) visiblePartitions_.push_back(part.get());
  partitions_.push_back(std::move(part));
}

std::string CDisk::KeyFor(const std::string& id, uint64_t diskSize) {
  return id + "-" + std::to_string(diskSize);
}

std::string CDisk::GetKey() const { return KeyFor(diskId, geometry.diskSize); }

uint64_t CDisk::GetFreeSpace() {
  uint64_t total = 0;
  bool anyMounted = false;
  for (CPart* part : Partitions()) {
    if (part->mountPath.empty() || part->IsLostPartition()) continue;
    anyMounted = true;
    const uint64_t free = part->GetFreeSpace();
    total = free > UINT64_MAX - total ? UINT64_MAX : total + free;
  }
  return anyMounted ? total : geometry.diskSize;
}

CPart* CDisk::GetLastPartition() const {
  std::lock_guard lock(partitionsMutex_);
  return partitions_.empty() ? nullptr : partitions_.back().get();
}

std::vector<CPart*> CDisk::Partitions() const {
  std::lock_guard lock(partitionsMutex_);
  std::vector<CPart*> copy;
  copy.reserve(partitions_.size());
  for (const auto& part : partitions_) copy.push_back(part.get());
  return copy;
}

std::vector<CPart*> CDisk::VisiblePartitions() const {
  std::lock_guard lock(partitionsMutex_);
  return visiblePartitions_;
}

bool CDisk::HasVisiblePartition() const {
  std::lock_guard lock(partitionsMutex_);
  return !visiblePartitions_.empty();
}

CPart* CDisk::AddLostPartition(uint64_t byteOffset) {
  auto isTaken = [&]() {
    for (const auto& part : partitions_)
      if (part->fileSystem.fsInfo && part->FileSystemType() != TSK_FS_TYPE_RAW &&
          part->fsOffset == byteOffset)
        return true;
    return false;
  };
  {
    std::lock_guard lock(partitionsMutex_);
    if (!image || isTaken()) return nullptr;
  }
  // Opening a file system reads the disk and can take a while: the lock is
  // not held meanwhile, so the drive list stays responsive.
  TskFileSystemPtr fileSystem = OpenFileSystemAt(image.get(), byteOffset);
  if (!fileSystem) return nullptr;
  const std::string typeName = FileSystemTypeName(fileSystem.get());
  const uint64_t sizeBytes = FileSystemSizeBytes(fileSystem.get());
  writeProgramRecord__log(stderr, "Found virtual filesystem %s, offset %" PRIu64 ", size %" PRIu64 " ",
                          typeName.c_str(), byteOffset, sizeBytes);
  if (fileSystem->ftype == TSK_FS_TYPE_ISO9660) {
    writeProgramRecord__log(stderr, "Skiped Virtual filesystem %s.", typeName.c_str());
    return nullptr;
  }
  if (sizeBytes <= kLostPartitionMaximumRefusedBytes) {
    writeProgramRecord__log(stderr, "Skiped Virtual filesystem %s. is too small.", typeName.c_str());
    return nullptr;
  }
  if (!RootFolderHoldsSomething(fileSystem.get())) {
    writeProgramRecord__log(stderr, "Virtual filesystem %s is empty or broken. Skip it", typeName.c_str());
    return nullptr;
  }
  auto part = std::make_unique<CPart>(this, std::move(fileSystem), nullptr);
  part->fileSystem.lostPartition = 1;
  part->label = LoadUiStringOneLine(kTextLostPartition);
  part->ReadNtfsLabel();
  CPart* added = part.get();
  {
    std::lock_guard lock(partitionsMutex_);
    // Another thread may have added the same offset while this one was
    // reading; the first one wins.
    if (isTaken()) return nullptr;
    if (part->IsVisible()) visiblePartitions_.push_back(added);
    partitions_.push_back(std::move(part));
  }
  if (CDriveRoute* route = route_.load()) route->OnLostPartitionAdded(this);
  return added;
}

}  // namespace qx
