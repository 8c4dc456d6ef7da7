// Test double of the window side of the disk list: a recorder of the
// notices. Workers' notices come through a QueuedUiBridge the test pumps.
#pragma once

#include <vector>

#include "storage/disks/drive_list_events.h"

namespace qx::test {

class RecordingEvents : public DriveListEvents {
 public:
  std::vector<CPart*> scannedRemoved;
  std::vector<CDisk*> removedDisks;
  std::vector<CDisk*> attachedImages;
  int refreshes = 0;
  int filterNotices = 0;

  void OnScannedDiskRemoved(CPart* part) override { scannedRemoved.push_back(part); }
  void OnDiskRemoved(CDisk* disk) override { removedDisks.push_back(disk); }
  void OnDiskImageAttached(CDisk* disk) override { attachedImages.push_back(disk); }
  void RefreshDriveList() override { ++refreshes; }
  void UpdateDiskFilterNotice() override { ++filterNotices; }
};

}  // namespace qx::test
