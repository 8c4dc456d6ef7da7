/*
 * Wraps Qt's tray icon, turning its signals into integer events and its menu entries into command
 * ids. An event goes to the owner's filter when one is set, otherwise straight to
 * OnTrayNotification; a double click and a menu choice both end in RunCommand. Create and SetMenu
 * may come in either order, since each attaches the menu if the other has already run.
 */
#include "app/shell/tray_notify_icon.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QWidget>

namespace qx {

CTrayNotifyIcon::CTrayNotifyIcon(std::function<bool()> available, QObject* parent)
    : QObject(parent), available_(std::move(available)) {
  if (!available_) available_ = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
}

CTrayNotifyIcon::~CTrayNotifyIcon() {
  // The icon leaves the notification area with the program.
  if (tray_) tray_->hide();
}

// A second call returns true and ignores its arguments. When no tray is available nothing is made,
// so a later call can try again.
bool CTrayNotifyIcon::Create(const QString& tip, const QIcon& icon) {
  if (tray_) return true;
  if (!available_()) return false;
  tray_ = std::make_unique<QSystemTrayIcon>(icon);
  tray_->setObjectName(QStringLiteral("trayIcon"));
  tray_->setToolTip(tip.left(kMaxTipLength));
  connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // The owner is looked up when the event arrives, so SetOwner may be called after Create.
    if (owner_.notify)
      owner_.notify(static_cast<int>(reason));
    else
      OnTrayNotification(static_cast<int>(reason));
  });
  connect(tray_.get(), &QSystemTrayIcon::messageClicked, this, [this] {
    if (owner_.notify)
      owner_.notify(kBalloonClick);
    else
      OnTrayNotification(kBalloonClick);
  });
  if (menu_) tray_->setContextMenu(menu_.get());
  tray_->show();
  return true;
}

void CTrayNotifyIcon::SetMenu(const std::vector<MenuItem>& items, std::function<void(int id)> onCommand) {
  items_ = items;
  onCommand_ = std::move(onCommand);
  auto menu = std::make_unique<QMenu>();
  menu->setObjectName(QStringLiteral("trayMenu"));
  bool first = true;
  for (const MenuItem& item : items) {
    // An id of 0 marks a separator. It leaves `first` set, so the default is the first real item,
    // the same one DefaultCommand finds.
    if (item.id == 0) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(item.text);
    action->setData(item.id);
    action->setEnabled(item.enabled);
    if (first) {
      // The default item, as the desktop shows it: in bold.
      QFont bold = action->font();
      bold.setBold(true);
      action->setFont(bold);
      menu->setDefaultAction(action);
      first = false;
    }
    const int id = item.id;
    connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
  }
  // Nothing of the menu may run while a modal window waits for an answer.
  QMenu* raw = menu.get();
  connect(raw, &QMenu::aboutToShow, this, [raw] {
    const bool open = QApplication::activeModalWidget() == nullptr;
    for (QAction* action : raw->actions())
      if (!action->isSeparator()) action->setEnabled(open);
  });
  if (tray_) tray_->setContextMenu(raw);
  menu_ = std::move(menu);  // the old menu goes only after the icon let it go
}

void CTrayNotifyIcon::ShowBalloon(const QString& title, const QString& text, int seconds, const QIcon& icon) {
  if (!tray_) return;
  // Qt takes milliseconds: 10 seconds are passed as 10000.
  tray_->showMessage(title, text, icon, seconds * 1000);
}

// Ids 0, 5, 7 give 5; a menu of separators alone gives 0, which the double click takes as nothing
// to run.
int CTrayNotifyIcon::DefaultCommand() const {
  for (const MenuItem& item : items_)
    if (item.id != 0) return item.id;
  return 0;
}

void CTrayNotifyIcon::RunCommand(int id) {
  // Tested again here because a double click runs the default item without opening the menu, and a
  // modal window may appear while the menu is already up.
  if (QApplication::activeModalWidget()) return;
  if (onCommand_) onCommand_(id);
}

bool CTrayNotifyIcon::OnTrayNotification(int event) {
  switch (event) {
    case QSystemTrayIcon::DoubleClick: {
      // The QPointer turns null once the window is destroyed; the default command is still run
      // then.
      if (QWidget* window = owner_.window.data()) {
        window->showNormal();
        window->raise();
        window->activateWindow();
      }
      if (const int id = DefaultCommand()) RunCommand(id);
      return true;
    }
    case kBalloonClick:
      if (owner_.openRecoveryFolder) owner_.openRecoveryFolder();
      return true;
    default:
      // The context event: Qt shows the menu at the cursor by itself.
      return true;
  }
}

}  // namespace qx
