/*
 * Keeps one claim per non-null hold, through copies, moves and resets.
 */
#include "session/disk_hold.h"

#include <utility>

namespace qx {

DiskHold::DiskHold(HoldableDisk* disk) : disk_(disk) {
  if (disk_) disk_->TakeClaim();
}

DiskHold& DiskHold::operator=(const DiskHold& other) {
  // The temporary takes its claim before the old one is given back, so reassigning the same disk
  // cannot drop its last claim.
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

bool DiskHold::Gone() const { return disk_ && disk_->LeftTheList(); }

void DiskHold::Reset() {
  if (HoldableDisk* disk = std::exchange(disk_, nullptr)) disk->GiveClaimBack();
}

}  // namespace qx
