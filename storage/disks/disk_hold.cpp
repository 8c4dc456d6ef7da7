#include "storage/disks/disk_hold.h"

#include <utility>

#include "storage/disks/disk.h"
#include "storage/disks/drive_route.h"

namespace qx {

DiskHold::DiskHold(CDisk* disk) : disk_(disk) {
  if (disk_) disk_->claims_.fetch_add(1, std::memory_order_relaxed);
}

DiskHold& DiskHold::operator=(const DiskHold& other) {
  if (this != &other) *this = DiskHold(other);
  return *this;
}

DiskHold& DiskHold::operator=(DiskHold&& other) noexcept {
  if (this != &other) {
    Reset();
    disk_ = std::exchange(other.disk_, nullptr);
  }
  return *this;
}

bool DiskHold::Gone() const { return disk_ && disk_->Gone(); }

void DiskHold::Reset() {
  CDisk* disk = std::exchange(disk_, nullptr);
  if (!disk) return;
  // Read before the release: once it is given up, the list may free the
  // disk on its own thread at any moment.
  CDriveRoute* route = disk->route_.load(std::memory_order_acquire);
  const uint32_t before = disk->claims_.fetch_sub(1, std::memory_order_acq_rel);
  if (before != (CDisk::kGone | 1)) return;
  if (route)
    route->OnGoneDiskUnheld();
  else
    delete disk;  // the list ended before this last user
}

}  // namespace qx
