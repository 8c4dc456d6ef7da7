// The main window's side of the program's shell: a second start, a handed
// over path and the notification-area icon's events.
#include <QApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <memory>
#include <string>
#include <utility>

#include "app/main/main_frame.h"
#include "scancontrol/imaging/hand_over.h"
#include "scancontrol/ui/disk_image_ui.h"
#include "scancontrol/ui/up_dialog.h"
#include "storage/disks/drive_route.h"
#include "scancontrol/ui/ui_log.h"
#include "uikit/base/ui_helpers.h"

namespace qx {

void CMainFrame::OnSecondInstance() {
  ShowRestored(this);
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
  heldLoads_.append({path, false});
  OpenHeldLoads();
}

void CMainFrame::AttachDiskImageFile(const QString& path) {
  heldLoads_.append({path, true});
  OpenHeldLoads();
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
  if (loading_ || diskJob_ != DiskJob::kNone || waitingForIdle_ || heldLoads_.isEmpty()) return;
  if (HandOverMustWait()) return RetryHeldLoadsLater();
  const HeldLoad held = heldLoads_.takeFirst();
  const QString& path = held.path;
  QPointer<CMainFrame> guard(this);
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
    RedrawDriveList();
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
        qx::OnExplorerLoad(*guard, held.path);
        guard->OpenHeldLoads();
      },
      Qt::QueuedConnection);
}

void CMainFrame::OnTrayNotify(int event) {
  if (QApplication::activeModalWidget()) return;
  if (seams_.tray) seams_.tray->OnTrayNotification(event);
}

}  // namespace qx
