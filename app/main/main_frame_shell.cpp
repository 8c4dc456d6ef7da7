// The main window's side of the program's shell: a second start, a handed
// over path and the notification-area icon's events.
#include <QApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <utility>

#include "app/main/main_frame.h"
#include "scancontrol/ui/disk_image_ui.h"
#include "scancontrol/ui/ui_log.h"

namespace qx {

void CMainFrame::OnSecondInstance() {
  if (isMinimized() || !isVisible()) showNormal();
  raise();
  activateWindow();
  // Focus-stealing prevention may keep the window behind; then it at least
  // asks for the user's attention. The answer comes from the window system
  // later, so it is looked at once the event loop ran.
  QPointer<CMainFrame> guard(this);
  QTimer::singleShot(100, this, [guard] {
    if (guard && !guard->isActiveWindow()) QApplication::alert(guard);
  });
}

void CMainFrame::OnExplorerLoad(const QString& path) {
  UiLog(QStringLiteral("Explorer load: %1").arg(path));
  if (loading_) {
    // Opened before the disks are listed, a saved scan would find no disk
    // to match and end in "Disk is offline".
    heldLoads_.append(path);
    return;
  }
  qx::OnExplorerLoad(*this, path);
}

void CMainFrame::OpenHeldLoads() {
  // One by one through the event loop: a load may open a box of its own.
  const QStringList held = std::exchange(heldLoads_, {});
  QPointer<CMainFrame> guard(this);
  for (const QString& path : held)
    QMetaObject::invokeMethod(
        this,
        [guard, path] {
          if (guard) qx::OnExplorerLoad(*guard, path);
        },
        Qt::QueuedConnection);
}

void CMainFrame::OnTrayNotify(int event) {
  if (QApplication::activeModalWidget()) return;
  if (seams_.tray) seams_.tray->OnTrayNotification(event);
}

}  // namespace qx
