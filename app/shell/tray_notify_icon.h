// CTrayNotifyIcon: QX's icon in the notification area, on QSystemTrayIcon.
// Its tool tip, its menu (the main window's tray menu, the first item the
// default one), the balloons of finished work, and the events the window
// passes on: a double click shows the window and runs the default item, a
// click on a balloon opens the recovery folder. Qt shows the menu on the
// context event itself and puts the icon back when the tray host restarts.
//
// Events reach the icon through its owner's filter (the main window lets
// them through only while no modal window is open), and the menu's items
// are disabled while a modal window is open.
//
// GUI thread only.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

#include "app/main/main_frame_seams.h"

class QMenu;
class QWidget;

namespace qx {

class CTrayNotifyIcon final : public QObject, public TrayIcon {
  Q_OBJECT

 public:
  // Kept for log records: the icon's id and its callback message.
  static constexpr int kIconId = 3780;
  static constexpr int kWmTrayNotify = 0x400 + 112;
  // A click on a balloon, beside QSystemTrayIcon::ActivationReason's values.
  static constexpr int kBalloonClick = 0x405;
  static constexpr int kMaxTipLength = 127;

  // What the icon does to its owner.
  struct Owner {
    QPointer<QWidget> window;                     // shown, raised and activated on a double click
    std::function<void(int event)> notify;        // the owner's filter; it calls OnTrayNotification
    std::function<void()> openRecoveryFolder;     // a balloon click
  };

  // `available` stands in for QSystemTrayIcon::isSystemTrayAvailable (tests).
  explicit CTrayNotifyIcon(std::function<bool()> available = nullptr, QObject* parent = nullptr);
  ~CTrayNotifyIcon() override;

  void SetOwner(Owner owner) { owner_ = std::move(owner); }

  // TrayIcon.
  bool Create(const QString& tip, const QIcon& icon) override;
  void SetMenu(const std::vector<MenuItem>& items, std::function<void(int id)> onCommand) override;
  void ShowBalloon(const QString& title, const QString& text, int seconds, const QIcon& icon) override;
  bool Exists() const override { return tray_ != nullptr; }
  bool OnTrayNotification(int event) override;

  QSystemTrayIcon* SystemIcon() const { return tray_.get(); }
  QMenu* Menu() const { return menu_.get(); }
  // The id of the default item (the first), 0 when the menu has none.
  int DefaultCommand() const;

 private:
  void RunCommand(int id);

  std::function<bool()> available_;
  Owner owner_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<QMenu> menu_;
  std::vector<MenuItem> items_;
  std::function<void(int id)> onCommand_;
};

}  // namespace qx
