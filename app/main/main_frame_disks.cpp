// The main window's jobs on the disk list: refreshes and the opening of
// images, one at a time off the GUI thread, their results applied here.
#include <QPointer>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "app/main/main_frame.h"
#include "platform/thread/background_priority.h"
#include "storage/disks/disk.h"
#include "storage/disks/drive_route.h"
#include "scancontrol/ui/ui_log.h"

namespace qx {

void CMainFrame::RefreshDriveList() {
  // A change of the devices while a job runs is read by one refresh after it.
  refreshWanted_ = true;
  StartNextDiskJob();
}

void CMainFrame::StartNextDiskJob() {
  if (diskJob_ != DiskJob::kNone) return;
  std::erase_if(diskJobThreads_, [](DiskJobThread& job) {
    if (!job.ended->load(std::memory_order_acquire)) return false;
    job.thread.join();
    return true;
  });
  if (refreshWanted_) {
    refreshWanted_ = false;
    StartRefreshJob();
    return;
  }
  OpenHeldLoads();
}

void CMainFrame::StartDiskJob(DiskJob kind, std::function<void()> work) {
  diskJob_ = kind;
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([work = std::move(work), ended] {
    LowerThisThreadToBackground();
    work();
    ended->store(true, std::memory_order_release);
  });
  diskJobThreads_.push_back({std::move(thread), std::move(ended)});
}

// What a job reads comes back in a holder made here and through the
// window's bridge, whose wake-up and notice allocate nothing on the job's
// thread: the GUI thread frees no block that thread allocated (a queued
// call's event would be one, and the job's thread, at background priority,
// could be preempted inside malloc holding its arena's lock; the window then
// waited for it). The window joins the job's thread before it closes its
// bridge.

void CMainFrame::StartRefreshJob() {
  const CDriveRoute* drives = drives_.get();
  auto plan = std::make_shared<CDriveRoute::RefreshPlan>();
  StartDiskJob(DiskJob::kRefresh, [guard = QPointer<CMainFrame>(this), drives, known = drives_->KnownDisks(), plan,
                                   bridge = &bridge_] {
    *plan = drives->PrepareRefresh(known);
    bridge->Post([guard, plan](MainFrameState&) {
      if (guard) guard->ApplyRefreshJob(*plan);
    });
  });
}

void CMainFrame::ApplyRefreshJob(CDriveRoute::RefreshPlan& plan) {
  // The job counts as running until the volumes were read too (they use the
  // list's enumerator); a refresh asked for meanwhile (while the scan of a
  // disk that went ends) follows.
  drives_->ApplyRefresh(std::move(plan));
  AfterDisksRead();
  diskJob_ = DiskJob::kNone;
  if (loading_) {
    loading_ = false;
    SetUiMode(kModeNoDrive);
  }
  StartNextDiskJob();
}

void CMainFrame::StartAttachJob(const QString& path, const std::string& given) {
  const CDriveRoute* drives = drives_.get();
  auto disk = std::make_shared<std::unique_ptr<CDisk>>();
  StartDiskJob(DiskJob::kAttach, [guard = QPointer<CMainFrame>(this), drives, given, path, disk,
                                  bridge = &bridge_] {
    *disk = drives->OpenDiskImage(given);
    bridge->Post([guard, disk, path](MainFrameState&) {
      if (guard) guard->ApplyAttachJob(*disk, path);
    });
  });
}

void CMainFrame::ApplyAttachJob(std::unique_ptr<CDisk>& disk, const QString& path) {
  diskJob_ = DiskJob::kNone;
  if (drives_->AddOpenedDiskImage(std::move(disk)))
    RedrawDriveList();
  else
    UiLog(QStringLiteral("The disk image %1 could not be attached").arg(path));
  StartNextDiskJob();
}

}  // namespace qx
