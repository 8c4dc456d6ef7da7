// What happens when the disk being scanned goes away, and the detach of an
// attached image (command 1005), which ends a scan of it the same way.
//
// Threads: the user-interface thread.
#pragma once

namespace qx {

class CDisk;
class CDriveRoute;
class CPart;
class MainFrameState;

// For the selected partition, once (its `removed` flag): stops the scan and
// the recovery and waits for them (the partition's file system is
// cancelled too); then, when the current result is not saved, saves it to
// the partition's automatic file if it holds files and posts
// UiShowDiskGoneMessage; then ends the session and returns the window to
// its start page (mode -1). Any other partition, or a second call: nothing.
void OnScannedDiskRemoved(MainFrameState& frame, CPart* part);

// Detaches an attached image: OnScannedDiskRemoved for each of its
// partitions and its whole disk, the window drops its rows
// (DriveListEvents::OnDiskRemoved), then CDriveRoute::RemoveDisk.
void DetachDiskImage(MainFrameState& frame, CDriveRoute& drives, CDisk* disk);

}  // namespace qx
