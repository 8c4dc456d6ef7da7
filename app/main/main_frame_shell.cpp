// The main window's side of the program's shell: a second start, a handed
// over path (held and served by the drive list's controller) and the
// notification-area icon's events.
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include "app/main/drive_list_controller.h"
#include "app/main/main_frame.h"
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

void CMainFrame::OnExplorerLoad(const QString& path) { driveListController_->OnExplorerLoad(path); }

void CMainFrame::AttachDiskImageFile(const QString& path) { driveListController_->AttachDiskImageFile(path); }

void CMainFrame::OnTrayNotify(int event) {
  if (QApplication::activeModalWidget()) return;
  if (seams_.tray) seams_.tray->OnTrayNotification(event);
}

}  // namespace qx
