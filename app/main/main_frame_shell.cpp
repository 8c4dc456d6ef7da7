// The main window's side of the program's shell: a second start, a handed
// over path and the notification-area icon's events.
#include <QApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "app/main/main_frame.h"
#include "platform/thread/background_priority.h"
#include "scancontrol/imaging/hand_over.h"
#include "scancontrol/ui/disk_image_ui.h"
#include "scancontrol/ui/up_dialog.h"
#include "storage/disks/drive_route.h"
#include "scancontrol/ui/ui_log.h"

namespace qx {

void CMainFrame::OnSecondInstance() {
  if (isMinimized() || !isVisible()) showNormal();
  // A box of ours that waits for an answer stays in front of the window: it
  // is what the user must see. Raising asks nothing of the window system;
  // activating waits for the X server's answer (and a window a modal box
  // blocks would hand its focus straight back to the box, a second wait),
  // so it is asked only when that one has not the focus already: a run of
  // hand-overs (images dropped one after another) activates once.
  QWidget* front = QApplication::activeModalWidget();
  if (!front || front->window() == this) front = this;
  raise();
  if (front != this) front->window()->raise();
  if (QApplication::activeWindow() != front->window()) front->window()->activateWindow();
  // Focus-stealing prevention may keep the window behind; then it at least
  // asks for the user's attention. The answer comes from the window system
  // later, so it is looked at once the event loop ran.
  QPointer<CMainFrame> guard(this);
  QTimer::singleShot(100, this, [guard] {
    if (guard && !QApplication::activeWindow()) QApplication::alert(guard);
  });
}

void CMainFrame::OnExplorerLoad(const QString& path) {
  UiLog(QStringLiteral("Explorer load: %1").arg(path));
  // Served in order, one at a time: a saved scan handed over after its image
  // opens once the image is attached, and nothing opens before the disks are
  // first listed (a saved scan would find no disk to match and end in "Disk
  // is offline").
  heldLoads_.append(path);
  if (!loading_ && !attaching_) OpenHeldLoads();
}

bool CMainFrame::HandOverMustWait() const {
  // A box, a dialog or a menu is open: the handler that opened it may still
  // use the session (held meanwhile), which a loaded scan would replace,
  // and the load would put its own box on top of the user's question. An
  // end of the session that waited for the hold comes first, else the load
  // would find the ending session's result still there and be refused.
  return QApplication::activeModalWidget() != nullptr || QApplication::activePopupWidget() != nullptr ||
         state_.SessionHeld() || state_.SessionEndPending();
}

void CMainFrame::RetryHeldLoadsLater() {
  if (!heldLoadsRetry_) {
    heldLoadsRetry_ = new QTimer(this);
    heldLoadsRetry_->setSingleShot(true);
    heldLoadsRetry_->setInterval(kHeldLoadsRetryMs);
    connect(heldLoadsRetry_, &QTimer::timeout, this, [this] { OpenHeldLoads(); });
  }
  if (!heldLoadsRetry_->isActive()) heldLoadsRetry_->start();
}

void CMainFrame::OpenHeldLoads() {
  if (loading_ || attaching_ || heldLoads_.isEmpty()) return;
  if (HandOverMustWait()) return RetryHeldLoadsLater();
  const QString path = heldLoads_.takeFirst();
  QPointer<CMainFrame> guard(this);
  const std::string given = StripSurroundingQuotes(path.toStdString());
  if (IsDiskImagePath(given) && CUPDialog::RunningCount() == 0 && !drives_->HasDiskImage(given)) {
    // Opening an image reads its partition tables and file systems: off the
    // GUI thread, so that the window answers while images are handed over.
    attaching_ = true;
    std::erase_if(attachThreads_, [](AttachThread& attach) {
      if (!attach.ended->load(std::memory_order_acquire)) return false;
      attach.thread.join();
      return true;
    });
    const CDriveRoute* drives = drives_.get();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // The opened disk comes back in a holder made here and through the
    // window's bridge, whose wake-up and notice allocate nothing on the
    // attach thread: the GUI thread frees no block that thread allocated (a
    // queued call's event was one, and the attach thread, at background
    // priority, could be preempted inside malloc holding its arena's lock;
    // the window then waited for it).
    auto disk = std::make_shared<std::unique_ptr<CDisk>>();
    std::thread thread([guard, drives, given, path, ended, disk, bridge = &bridge_] {
      LowerThisThreadToBackground();
      *disk = drives->OpenDiskImage(given);
      // The window joins this thread before it closes its bridge.
      bridge->Post([guard, disk, path](MainFrameState&) {
        if (!guard) return;
        guard->attaching_ = false;
        if (guard->drives_->AddOpenedDiskImage(std::move(*disk)))
          guard->RedrawDriveList();
        else
          UiLog(QStringLiteral("The disk image %1 could not be attached").arg(path));
        guard->OpenHeldLoads();
      });
      ended->store(true, std::memory_order_release);
    });
    attachThreads_.push_back({std::move(thread), std::move(ended)});
    return;
  }
  // Through the event loop: a load may open a box of its own. A box opened
  // meanwhile puts the path back in front.
  QMetaObject::invokeMethod(
      this,
      [guard, path] {
        if (!guard) return;
        if (guard->HandOverMustWait()) {
          guard->heldLoads_.prepend(path);
          return guard->RetryHeldLoadsLater();
        }
        qx::OnExplorerLoad(*guard, path);
        guard->OpenHeldLoads();
      },
      Qt::QueuedConnection);
}

void CMainFrame::OnTrayNotify(int event) {
  if (QApplication::activeModalWidget()) return;
  if (seams_.tray) seams_.tray->OnTrayNotification(event);
}

}  // namespace qx
