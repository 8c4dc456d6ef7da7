// How the disk list tells the window about changes. Every call arrives on
// the user-interface thread: changes made by a worker (a lost partition
// found by a scan) travel there through the main window's UiBridge first.
#pragma once

namespace qx {

class CDisk;
class CPart;

class DriveListEvents {
 public:
  virtual ~DriveListEvents() = default;
  // A partition of a disk that went away; a scan of it must stop before the
  // disk is deleted (called for every partition, then the whole disk).
  virtual void OnScannedDiskRemoved(CPart* part) = 0;
  // The disk is about to be deleted: drop its rows.
  virtual void OnDiskRemoved(CDisk* disk) = 0;
  // A disk image was attached: show it and its visible partitions.
  virtual void OnDiskImageAttached(CDisk* disk) = 0;
  // Rows may be missing for partitions added since the last refresh.
  virtual void RefreshDriveList() = 0;
  // The count of hidden disks and partitions may have changed.
  virtual void UpdateDiskFilterNotice() = 0;
};

}  // namespace qx
