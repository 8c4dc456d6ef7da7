// The jobs on the disk list: refreshes and the opening of images, one at a
// time off the GUI thread, their results applied here; and the paths handed
// over, held until the list can take them.
#include <QApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "app/main/drive_list_controller.h"
#include "app/main/main_frame.h"
#include "platform/thread/background_priority.h"
#include "scancontrol/imaging/hand_over.h"
#include "scancontrol/ui/disk_image_ui.h"
#include "scancontrol/ui/ui_log.h"
#include "scancontrol/ui/up_dialog.h"
#include "storage/disks/disk.h"
#include "storage/disks/drive_route.h"

namespace qx {

void DriveListController::RefreshDriveList() {
  // A change of the devices while a job runs is read by one refresh after it.
  refreshWanted_ = true;
  StartNextDiskJob();
}

void DriveListController::FirstRefresh() {
  if (!loading_ || refreshQueued_) return;
  refreshQueued_ = true;
  QPointer<DriveListController> guard(this);
  // Off the GUI thread, as every refresh; the list takes what it read here,
  // and the start page leaves "Loading..." then.
  QTimer::singleShot(0, this, [guard] {
    if (guard) guard->RefreshDriveList();
  });
}

void DriveListController::StartNextDiskJob() {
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

bool DriveListController::StartDiskJob(DiskJob kind, std::function<void()> work) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
  std::string why;
  const bool started = StartThread(&thread, [work = std::move(work), ended] {
    LowerThisThreadToBackground();
    work();
    ended->store(true, std::memory_order_release);
  }, &why, window_.StartThreadWith());
  if (!started) {
    UiLog(QStringLiteral("The disk list was not read: no thread for it: %1").arg(QString::fromStdString(why)));
    return false;
  }
  diskJob_ = kind;
  diskJobThreads_.push_back({std::move(thread), std::move(ended)});
  return true;
}

// What a job reads comes back in a holder made here and through the
// window's bridge, whose wake-up and notice allocate nothing on the job's
// thread: the GUI thread frees no block that thread allocated (a queued
// call's event would be one, and the job's thread, at background priority,
// could be preempted inside malloc holding its arena's lock; the window then
// waited for it). The window joins the job's thread (Stop) before it closes
// its bridge.

void DriveListController::StartRefreshJob() {
  const CDriveRoute* drives = drives_.get();
  auto plan = std::make_shared<CDriveRoute::RefreshPlan>();
  const bool started = StartDiskJob(DiskJob::kRefresh, [guard = QPointer<DriveListController>(this), drives,
                                                        known = drives_->KnownDisks(), plan, bridge = &window_.Bridge()] {
    *plan = drives->PrepareRefresh(known);
    bridge->Post([guard, plan](MainFrameState&) {
      if (guard) guard->ApplyRefreshJob(*plan);
    });
  });
  if (started) return;
  // The list stays as it was; the next device change or refresh tries
  // again. The start page leaves "Loading..." all the same, and what was
  // handed over is served with the disks listed so far.
  if (loading_) {
    loading_ = false;
    window_.SetUiMode(kModeNoDrive);
  }
  OpenHeldLoads();
}

void DriveListController::ApplyRefreshJob(CDriveRoute::RefreshPlan& plan) {
  // The job counts as running until the volumes were read too (they use the
  // list's enumerator); a refresh asked for meanwhile (while the scan of a
  // disk that went ends) follows.
  drives_->ApplyRefresh(std::move(plan));
  AfterDisksRead();
  diskJob_ = DiskJob::kNone;
  if (loading_) {
    loading_ = false;
    window_.SetUiMode(kModeNoDrive);
  }
  StartNextDiskJob();
}

void DriveListController::StartAttachJob(const QString& path, const std::string& given) {
  const CDriveRoute* drives = drives_.get();
  auto disk = std::make_shared<std::unique_ptr<CDisk>>();
  const bool started = StartDiskJob(DiskJob::kAttach, [guard = QPointer<DriveListController>(this), drives, given,
                                                       path, disk, bridge = &window_.Bridge()] {
    *disk = drives->OpenDiskImage(given);
    bridge->Post([guard, disk, path](MainFrameState&) {
      if (guard) guard->ApplyAttachJob(*disk, path);
    });
  });
  if (started) return;
  UiLog(QStringLiteral("The disk image %1 could not be attached").arg(path));
  OpenHeldLoads();
}

void DriveListController::ApplyAttachJob(std::unique_ptr<CDisk>& disk, const QString& path) {
  diskJob_ = DiskJob::kNone;
  if (drives_->AddOpenedDiskImage(std::move(disk)))
    window_.RedrawDriveList();
  else
    UiLog(QStringLiteral("The disk image %1 could not be attached").arg(path));
  StartNextDiskJob();
}

void DriveListController::OnExplorerLoad(const QString& path) {
  UiLog(QStringLiteral("Explorer load: %1").arg(path));
  // Served in order, one at a time: a saved scan handed over after its image
  // opens once the image is attached, and nothing opens before the disks are
  // first listed (a saved scan would find no disk to match and end in "Disk
  // is offline").
  heldLoads_.append({path, false});
  OpenHeldLoads();
}

void DriveListController::AttachDiskImageFile(const QString& path) {
  heldLoads_.append({path, true});
  OpenHeldLoads();
}

bool DriveListController::HandOverMustWait() const {
  // A box, a dialog or a menu is open: the handler that opened it may still
  // use the session (held meanwhile), which a loaded scan would replace,
  // and the load would put its own box on top of the user's question. An
  // end of the session that waited for the hold comes first, else the load
  // would find the ending session's result still there and be refused.
  const MainFrameState& state = window_.State();
  return QApplication::activeModalWidget() != nullptr || QApplication::activePopupWidget() != nullptr ||
         state.SessionHeld() || state.SessionEndPending();
}

void DriveListController::RetryHeldLoadsLater() {
  if (!heldLoadsRetry_) {
    heldLoadsRetry_ = new QTimer(this);
    heldLoadsRetry_->setSingleShot(true);
    heldLoadsRetry_->setInterval(kHeldLoadsRetryMs);
    connect(heldLoadsRetry_, &QTimer::timeout, this, [this] { OpenHeldLoads(); });
  }
  if (!heldLoadsRetry_->isActive()) heldLoadsRetry_->start();
}

void DriveListController::OpenHeldLoads() {
  if (loading_ || diskJob_ != DiskJob::kNone || waitingForIdle_ || heldLoads_.isEmpty()) return;
  if (HandOverMustWait()) return RetryHeldLoadsLater();
  const HeldLoad held = heldLoads_.takeFirst();
  const QString& path = held.path;
  QPointer<DriveListController> guard(this);
  const std::string given = StripSurroundingQuotes(path.toStdString());
  if ((held.attachOnly || IsDiskImagePath(given)) && !drives_->HasDiskImage(given)) {
    if (CUPDialog::RunningCount() > 0) {
      // A task over the disks runs: the image opens once it has ended.
      heldLoads_.prepend(held);
      waitingForIdle_ = true;
      CUPDialog::WhenIdle(this, [guard] {
        if (!guard) return;
        guard->waitingForIdle_ = false;
        guard->StartNextDiskJob();
      });
      return;
    }
    // Opening an image reads its partition tables and file systems: off the
    // GUI thread, so that the window answers while images are handed over.
    StartAttachJob(path, given);
    return;
  }
  if (held.attachOnly) {
    // Attached already.
    window_.RedrawDriveList();
    OpenHeldLoads();
    return;
  }
  // Through the event loop: a load may open a box of its own. A box opened
  // meanwhile puts the path back in front.
  QMetaObject::invokeMethod(
      this,
      [guard, held] {
        if (!guard) return;
        if (guard->HandOverMustWait()) {
          guard->heldLoads_.prepend(held);
          return guard->RetryHeldLoadsLater();
        }
        qx::OnExplorerLoad(guard->window_, held.path);
        guard->OpenHeldLoads();
      },
      Qt::QueuedConnection);
}

}  // namespace qx
