#include "scancontrol/session/disk_removal.h"

#include "scancontrol/session/data_folder.h"
#include "scancontrol/session/save_session.h"
#include "session/disk_hold.h"
#include "session/main_frame_state.h"
#include "session/walk_state.h"
#include "storage/disks/drive_route.h"
#include "storage/model/scanner_rezult.h"

namespace qx {

namespace {

// The rest of the handling once the session's worker is joined: save what
// is unsaved, tell the user, end the session, back to the start page.
void FinishDiskRemoval(MainFrameState& frame, CPart* part, const std::string& target) {
  if (!frame.StopWorkersAndWait()) {
    frame.WhenSessionUnheld([&frame, part, target] {
      if (frame.SelectedPartition() == part) FinishDiskRemoval(frame, part, target);
    });
    return;
  }
  if (CScannerRezult* result = frame.CurrentResult(); result && !result->saved.load()) {
    if (result->FileCount() > 0) AutoSaveSession(frame, target);
    UiBridge* bridge = frame.Bridge();
    if (!bridge || !bridge->Post([](MainFrameState& window) { window.UiShowDiskGoneMessage(); }))
      frame.UiShowDiskGoneMessage();
  }
  frame.EndSession();
  const int mode = frame.Mode();
  if (frame.SelectedPartition() || (mode >= kModeDrive && mode <= kModeRecovery))
    frame.SetUiMode(kModeNoDrive);
}

}  // namespace

void OnScannedDiskRemoved(MainFrameState& frame, CPart* part) {
  if (!part || part != frame.SelectedPartition() || part->removed.exchange(1) != 0) return;
  // The save target is named while the partition is still selected.
  const std::string target = AutomaticSessionPath(*part);

  // Stop first, save after: the deep scan changes the carves in progress
  // that the save writes out, and its reads fail now anyway. While the
  // session is held (a sent notice of its worker or a progress dialog is
  // running further up this thread's stack) the worker cannot be joined:
  // the rest follows when the hold goes.
  frame.stopRequested = 1;
  frame.recoveryCancelRequested = 1;
  StopQuickScan(&frame);
  part->fileSystem.cancelRequested = 1;
  FinishDiskRemoval(frame, part, target);
}

void DetachDiskImage(MainFrameState& frame, CDriveRoute& drives, CDisk* disk) {
  if (!disk) return;
  if (frame.SessionHeld()) {
    // The disk goes only after the session's worker, which may read it, was
    // joined.
    frame.stopRequested = 1;
    frame.recoveryCancelRequested = 1;
    StopQuickScan(&frame);
    frame.WhenSessionUnheld([&frame, &drives, disk] {
      for (const auto& listed : drives.allDisks)
        if (listed.get() == disk) return DetachDiskImage(frame, drives, disk);
    });
    return;
  }
  // The end of a scan on it saves the scan under a dialog, whose event loop
  // may serve a refresh that drops the disk (its file gone): held, it stays
  // to be looked at, and what is left of the detach is done once.
  DiskHold held(disk);
  for (CPart* part : disk->Partitions()) OnScannedDiskRemoved(frame, part);
  if (disk->wholeDisk) OnScannedDiskRemoved(frame, disk->wholeDisk.get());
  if (held.Gone()) return;
  if (DriveListEvents* events = drives.Events()) events->OnDiskRemoved(disk);
  held.Reset();  // unheld, it is freed at once
  drives.RemoveDisk(disk);
}

}  // namespace qx
