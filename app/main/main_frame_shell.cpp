// The main window's side of the program's shell: a second start, a handed
// over path and the notification-area icon's events.
#include <QApplication>
#include <QTimer>
#include <QWindow>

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
  qx::OnExplorerLoad(*this, path);
}

void CMainFrame::OnTrayNotify(int event) {
  if (QApplication::activeModalWidget()) return;
  if (seams_.tray) seams_.tray->OnTrayNotification(event);
}

}  // namespace qx
