#include "storage/disks/drive_route.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/error/log_sink.h"
#include "platform/mount_table.h"
#include "platform/text/text_codec.h"
#include "platform/volume_id.h"
#include "session/frame_session.h"
#include "storage/disks/hash_path_md5.h"
#include "storage/image/device_image.h"

namespace qx {

bool DeviceProblem::NeedsPermission() const { return error == EACCES || error == EPERM; }
namespace {

DiskIdentity IdentityOf(const platform::BlockDiskInfo& info) {
  return DiskIdentity{info.major, info.minor, info.stableId, info.sizeBytes, info.diskSequence};
}

// The device number as the disk list keeps it: the kernel's numbers packed
// into 32 bits, 20 for the minor and 11 for the major, so that it never
// comes out negative (-1 marks a disk image). Identity checks use the full
// numbers, not this.
int32_t PackDeviceNumber(uint32_t major, uint32_t minor) {
  return static_cast<int32_t>(((major & 0x7FFu) << 20) | (minor & 0xFFFFFu));
}

std::u16string DisplayNameForMount(const std::u16string& volumeLabel, const std::string& mountPoint) {
  if (volumeLabel.empty()) return Utf8ToUtf16(mountPoint);
  return volumeLabel + u" (" + Utf8ToUtf16(mountPoint) + u")";
}

// Whether the image file behind an attached disk can still be opened.
bool CanOpen(ServiceClient& service, const std::string& path) {
  int fd = service.openHandleViaService(path);
  if (fd < 0) fd = platform::OpenDeviceReadOnly(path);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

CDriveRoute::CDriveRoute(DriveRouteEnvironment environment)
    : environment_(std::move(environment)), uiThread_(std::this_thread::get_id()) {}

CDriveRoute::~CDriveRoute() {
  visibleDisks.clear();
  // A disk nothing holds goes with the list; one still held (the selection
  // or a session of a window that outlives its list) is left to its last
  // hold, which frees it.
  for (std::vector<std::unique_ptr<CDisk>>* disks : {&allDisks, &gone_}) {
    for (std::unique_ptr<CDisk>& disk : *disks) {
      disk->route_.store(nullptr, std::memory_order_release);
      if ((disk->claims_.fetch_or(CDisk::kGone, std::memory_order_acq_rel) & ~CDisk::kGone) != 0)
        (void)disk.release();
    }
    disks->clear();
  }
}

CDisk* CDriveRoute::FindDisk(const CDisk* disk) const {
  for (const auto& known : allDisks)
    if (known.get() == disk) return known.get();
  return nullptr;
}

void CDriveRoute::RemoveDisk(CDisk* disk) {
  for (size_t i = visibleDisks.size(); i-- > 0;)
    if (visibleDisks[i] == disk) visibleDisks.erase(visibleDisks.begin() + static_cast<ptrdiff_t>(i));
  std::unique_ptr<CDisk> owned;
  for (size_t i = allDisks.size(); i-- > 0;) {
    if (allDisks[i].get() == disk) {
      owned = std::move(allDisks[i]);
      allDisks.erase(allDisks.begin() + static_cast<ptrdiff_t>(i));
    }
  }
  if (!owned) return;
  const uint32_t before = owned->claims_.fetch_or(CDisk::kGone, std::memory_order_acq_rel);
  if ((before & ~CDisk::kGone) == 0) return;  // nothing holds it: it goes here
  // Held: a worker may be reading it. Its reads end sooner, and it is
  // freed after the last of them.
  for (CPart* part : owned->Partitions()) part->fileSystem.cancelRequested = 1;
  if (owned->wholeDisk) owned->wholeDisk->fileSystem.cancelRequested = 1;
  gone_.push_back(std::move(owned));
}

void CDriveRoute::OnGoneDiskUnheld() {
  if (environment_.bridge) {
    // Not bound to the releasing thread's session: the disk must go even
    // when that session has ended.
    ScopedSessionGeneration unbound(0);
    if (environment_.bridge->Post([this](MainFrameState&) { FreeUnheldGoneDisks(); })) return;
  }
  // No bridge (or a closed one): on this thread now; from another, at the
  // next removal, or with the list.
  if (std::this_thread::get_id() == uiThread_) FreeUnheldGoneDisks();
}

void CDriveRoute::FreeUnheldGoneDisks() {
  std::erase_if(gone_, [](const std::unique_ptr<CDisk>& disk) {
    return disk->claims_.load(std::memory_order_acquire) == CDisk::kGone;
  });
}

std::vector<CDriveRoute::KnownDisk> CDriveRoute::KnownDisks() const {
  std::vector<KnownDisk> known;
  for (const auto& disk : allDisks) known.push_back({disk->devicePath, disk->identity, disk->isImage});
  return known;
}

CDriveRoute::RefreshPlan CDriveRoute::PrepareRefresh(const std::vector<KnownDisk>& known) const {
  RefreshPlan plan;
  // Whether an attached image's file is still there asks the service too.
  for (const KnownDisk& disk : known)
    if (disk.isImage && !CanOpen(Service(), disk.devicePath)) plan.goneImages.push_back(disk.devicePath);
  if (environment_.enumerator) {
    std::optional<std::vector<platform::BlockDiskInfo>> listed = environment_.enumerator->EnumerateDisks();
    if (!listed) {
      // Not knowing which disks are there is not the same as none being
      // there: the disks known so far stay.
      writeProgramRecord__log(stderr, "can't list the block devices");
      plan.listed = false;
      return plan;
    }
    plan.present = std::move(*listed);
  }
  for (const auto& info : plan.present) {
    // A disk listed before under the same name, numbers, id and size stays
    // as it is; a different stick under the old name is a new disk.
    const bool stays = std::any_of(known.begin(), known.end(), [&](const KnownDisk& disk) {
      return !disk.isImage && disk.devicePath == info.devNode && disk.identity == IdentityOf(info);
    });
    if (stays) continue;
    writeProgramRecord__log(stderr, "disk %s\n", info.devNode.c_str());
    auto disk = std::make_unique<CDisk>();
    disk->AttachTo(const_cast<CDriveRoute*>(this), &Service());
    disk->devicePath = info.devNode;
    disk->friendlyName = Utf8ToUtf16(info.friendlyName);
    disk->deviceNumber = PackDeviceNumber(info.major, info.minor);
    disk->identity = IdentityOf(info);
    disk->removable = info.removable;
    disk->diskId = info.stableId;
    disk->geometry.diskSize = info.sizeBytes;
    disk->geometry.bytesPerSector = info.logicalSectorSize;
    errno = 0;
    if (!disk->OpenDevice()) {
      const int error = errno;
      plan.problems.push_back({info.devNode, error != 0 ? std::strerror(error) : "cannot be read", info, error,
                               disk->brokerRefusal});
      continue;
    }
    plan.opened.push_back(std::move(disk));
  }
  return plan;
}

bool CDriveRoute::ApplyRefresh(RefreshPlan plan) {
  if (!plan.listed) {
    problems_.clear();
    return false;
  }
  problems_ = std::move(plan.problems);
  const std::vector<platform::BlockDiskInfo>& present = plan.present;

  // Disks that went away. A physical disk counts as present only when a
  // disk of the same name, numbers, id and size is there: a different stick
  // plugged in under the old name must not inherit the old partitions.
  // They are held while the window is told: ending a scan of one handles
  // events, which may remove a disk meanwhile (a detach).
  std::vector<DiskHold> vanished;
  for (size_t i = allDisks.size(); i-- > 0;) {
    CDisk* disk = allDisks[i].get();
    bool stillThere = false;
    if (disk->isImage) {
      // An image attached after the plan was made was not looked at: it stays.
      stillThere = std::find(plan.goneImages.begin(), plan.goneImages.end(), disk->devicePath) == plan.goneImages.end();
    } else {
      for (const auto& info : present)
        if (info.devNode == disk->devicePath && IdentityOf(info) == disk->identity) stillThere = true;
    }
    if (!stillThere) vanished.emplace_back(disk);
  }
  for (const DiskHold& hold : vanished) {
    CDisk* disk = hold.Disk();
    if (!FindDisk(disk)) continue;
    writeProgramRecord__log(stderr, "detached disk %s", disk->devicePath.c_str());
    if (environment_.events) {
      for (CPart* part : disk->Partitions()) environment_.events->OnScannedDiskRemoved(part);
      if (disk->wholeDisk) environment_.events->OnScannedDiskRemoved(disk->wholeDisk.get());
      if (FindDisk(disk)) environment_.events->OnDiskRemoved(disk);
    }
    RemoveDisk(disk);
  }
  vanished.clear();
  FreeUnheldGoneDisks();

  for (std::unique_ptr<CDisk>& disk : plan.opened) {
    // Listed meanwhile (a refresh on this thread while the plan was made).
    const bool known = std::any_of(allDisks.begin(), allDisks.end(),
                                   [&](const auto& listed) { return listed->devicePath == disk->devicePath; });
    if (known) continue;
    CDisk* added = disk.get();
    allDisks.push_back(std::move(disk));
    if (added->HasVisiblePartition()) visibleDisks.push_back(added);
  }
  if (environment_.events) environment_.events->UpdateDiskFilterNotice();
  return true;
}

bool CDriveRoute::RefreshDisks() { return ApplyRefresh(PrepareRefresh(KnownDisks())); }


bool CDriveRoute::RefreshVolumes() {
  if (!environment_.enumerator) return true;
  // Without the mount table every partition would look unmounted, and
  // without the device list none could be matched: the volume fields then
  // stay as the last refresh left them.
  const std::optional<std::vector<platform::MountEntry>> mounts =
      platform::ReadMountTable(environment_.mountInfoPath);
  if (!mounts) {
    writeProgramRecord__log(stderr, "can't read the mount table %s", environment_.mountInfoPath.c_str());
    return false;
  }
  const std::optional<std::vector<platform::BlockDiskInfo>> present =
      environment_.enumerator->EnumerateDisks();
  if (!present) {
    writeProgramRecord__log(stderr, "can't list the block devices");
    return false;
  }
  for (const auto& disk : allDisks) {
    if (disk->isImage) continue;
    const platform::BlockDiskInfo* info = nullptr;
    for (const auto& candidate : *present)
      if (candidate.devNode == disk->devicePath && IdentityOf(candidate) == disk->identity) info = &candidate;
    if (!info) continue;

    // A volume is a kernel partition, or the whole disk when the file
    // system has no partition table; it belongs to the first partition
    // whose file system starts where the volume starts.
    struct Volume {
      std::string devNode;
      uint32_t major, minor;
      uint64_t start;
      bool readOnly;
      std::string fsUuid, fsLabel;
    };
    std::vector<Volume> volumes;
    volumes.push_back(
        {info->devNode, info->major, info->minor, 0, info->readOnly, info->fsUuid, info->fsLabel});
    for (const auto& p : info->partitions)
      volumes.push_back(
          {p.devNode, p.major, p.minor, p.startBytes, p.readOnly || info->readOnly, p.fsUuid, p.fsLabel});

    const std::vector<CPart*> parts = disk->Partitions();
    for (const Volume& volume : volumes) {
      CPart* part = nullptr;
      for (CPart* candidate : parts)
        if (candidate->fileSystem.fsInfo && candidate->fsOffset == volume.start) {
          part = candidate;
          break;
        }
      if (!part) continue;
      // A whole-disk volume only counts when nothing else starts at 0.
      if (volume.start == 0 && volume.devNode == info->devNode && part->FileSystemType() == TSK_FS_TYPE_RAW)
        continue;
      part->volumeGuidPath = volume.devNode;
      part->volumeInterfacePath = platform::VolumeInterfacePath(volume.fsUuid, volume.devNode);
      if (!volume.fsLabel.empty()) part->volumeLabel = Utf8ToUtf16(volume.fsLabel);
      const auto mount = platform::FindVolumeMount(*mounts, volume.major, volume.minor, volume.devNode);
      if (mount) {
        if (part->mountPath != mount->mountPoint)
          writeProgramRecord__log(stderr, "volume dos path %s", mount->mountPoint.c_str());
        part->mountPath = mount->mountPoint;
        part->readOnly = mount->readOnly || volume.readOnly;
        part->displayName = DisplayNameForMount(part->volumeLabel, part->mountPath);
      } else {
        part->mountPath.clear();
        part->readOnly = volume.readOnly;
        part->displayName = part->volumeLabel;
      }
    }
  }
  return true;
}

std::optional<std::string> CDriveRoute::ListedDiskId(const std::string& path) const {
  // A whole disk's device node opened by its path (a driver's scan of
  // /dev/sdb or /dev/loop0) is keyed as the disk list keys it, so that a scan
  // saved from it finds its disk in the program; the /dev name alone would
  // name another disk after a replug.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISBLK(status.st_mode)) return std::nullopt;
  std::unique_ptr<platform::BlockDeviceEnumerator> own;
  const platform::BlockDeviceEnumerator* enumerator = environment_.enumerator;
  if (!enumerator) {
    own = platform::MakeSystemBlockDeviceEnumerator();
    enumerator = own.get();
  }
  if (!enumerator) return std::nullopt;
  const std::optional<std::vector<platform::BlockDiskInfo>> listed = enumerator->EnumerateDisks();
  if (!listed) return std::nullopt;
  for (const platform::BlockDiskInfo& info : *listed)
    if (info.major == major(status.st_rdev) && info.minor == minor(status.st_rdev) && !info.stableId.empty())
      return info.stableId;
  return std::nullopt;  // a partition's node, or a device the system does not list
}

std::string ImagePathOf(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  const std::string canonical = error ? std::string() : std::filesystem::weakly_canonical(absolute, error).string();
  return error ? path : canonical;
}

bool CDriveRoute::HasDiskImage(const std::string& path) const {
  if (path.empty()) return false;
  const std::string imagePath = ImagePathOf(path);
  for (const auto& disk : allDisks)
    if (disk->devicePath == imagePath) return true;
  return false;
}

std::unique_ptr<CDisk> CDriveRoute::OpenDiskImage(const std::string& path) const {
  if (path.empty()) {
    writeProgramRecord__log(stderr, "no disk image path given");
    return nullptr;
  }
  const std::string imagePath = ImagePathOf(path);
  std::optional<std::string> id = ListedDiskId(imagePath);
  if (!id) id = HashPathMd5(imagePath);
  if (!id) {
    writeProgramRecord__log(stderr, "can't hash the path of %s", imagePath.c_str());
    return nullptr;
  }
  auto disk = std::make_unique<CDisk>();
  // The disk asks this list's broker when it has no right to the file.
  disk->AttachTo(const_cast<CDriveRoute*>(this), &Service());
  disk->deviceNumber = -1;
  disk->isImage = true;
  disk->devicePath = imagePath;
  disk->diskId = *id;
  // The image is opened read-only like a device, through the service first;
  // a FIFO or folder at the path is refused instead of blocking.
  if (!disk->OpenDevice()) return nullptr;
  disk->friendlyName = u"Disk Image - " + Utf8ToUtf16(std::filesystem::path(imagePath).filename().string());
  return disk;
}

bool CDriveRoute::AddOpenedDiskImage(std::unique_ptr<CDisk> disk) {
  if (!disk) return false;
  // Attached meanwhile by another hand-over of the same file: one image.
  if (HasDiskImage(disk->devicePath)) return true;
  CDisk* added = disk.get();
  allDisks.push_back(std::move(disk));
  if (added->HasVisiblePartition()) visibleDisks.push_back(added);
  if (environment_.events) {
    environment_.events->OnDiskImageAttached(added);
    environment_.events->UpdateDiskFilterNotice();
  }
  return true;
}

bool CDriveRoute::AddDiskImage(const std::string& path) {
  if (HasDiskImage(path)) return true;
  return AddOpenedDiskImage(OpenDiskImage(path));
}

void CDriveRoute::NoteVisibleOnUiThread(CDisk* disk) {
  // The disk may have been removed before a posted notice arrives.
  if (!FindDisk(disk)) return;
  if (disk->HasVisiblePartition() &&
      std::find(visibleDisks.begin(), visibleDisks.end(), disk) == visibleDisks.end())
    visibleDisks.push_back(disk);
  if (environment_.events) {
    environment_.events->RefreshDriveList();
    environment_.events->UpdateDiskFilterNotice();
  }
}

void CDriveRoute::OnLostPartitionAdded(CDisk* disk) {
  if (std::this_thread::get_id() == uiThread_) {
    NoteVisibleOnUiThread(disk);
  } else if (environment_.bridge) {
    // The list lives as long as the window, which drains its bridge before
    // it goes; the disk may be gone by then, which the callback checks.
    environment_.bridge->Post([this, disk](MainFrameState&) { NoteVisibleOnUiThread(disk); });
  }
}

}  // namespace qx
