// The claims of the holds on a disk (DiskHold): counted in `claims_`, with
// kGone set once the disk left the list; the last release of a gone disk
// frees it.
#include "storage/disks/disk.h"
#include "storage/disks/drive_route.h"

namespace qx {

void CDisk::TakeClaim() { claims_.fetch_add(1, std::memory_order_relaxed); }

void CDisk::GiveClaimBack() {
  // Read before the release: once it is given up, the list may free the
  // disk on its own thread at any moment.
  CDriveRoute* route = route_.load(std::memory_order_acquire);
  const uint32_t before = claims_.fetch_sub(1, std::memory_order_acq_rel);
  if (before != (kGone | 1)) return;
  if (route)
    route->OnGoneDiskUnheld();
  else
    delete this;  // the list ended before this last user
}

}  // namespace qx
