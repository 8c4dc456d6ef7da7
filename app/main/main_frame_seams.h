// What the main window uses of windows and services that other parts of the
// program bring: the notification-area icon, the update checker, the preview
// popup's job loop, the protection screen and the machine's disks. The window
// holds each through these interfaces. Without a tray icon or disks, or with
// an empty factory for the preview or the protection screen, it behaves as
// if the part did not exist (no tray: no balloons, no tray menu; no preview:
// nothing is previewed; no protection screen: its place stays empty; no
// disks: only attached images are listed). Where no update checker, preview
// or factory is given it makes the program's own: the feed checker of
// feed_update_checker.h, DefaultPreview and DefaultProtectionScreen below.
//
// GUI thread only. A checker may call the window's shutdown callbacks from a
// thread of its own; the window's callbacks allow for it.
#pragma once

#include <QIcon>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/thread/start_thread.h"

class QWidget;

namespace qx {

class DeviceBroker;

namespace platform {
class BlockDeviceEnumerator;
}
class CAbstract;
class CMainFrame;
class ServiceClient;
class UiBridge;

// The process's client of the protection service (CService), connected; it
// never waits for a service that does not run.
std::unique_ptr<ServiceClient> MakeProcessServiceClient();
// The news of the protection service (a volume's records erased: the
// protection screen shows its counts again) connected to one window, through
// its bridge, for as long as the link lives: the link's destructor clears
// the service's notice, and a notice running on the service's thread
// meanwhile posts nothing once the link has gone. The window keeps it and
// lets it go before its bridge closes (the service may outlive the window).
class ServiceNoticeLink {
 public:
  virtual ~ServiceNoticeLink() = default;
};
// Null for another kind of client, which has no news.
std::unique_ptr<ServiceNoticeLink> ConnectServiceNotices(ServiceClient* service, UiBridge& bridge);

// The icon in the notification area.
class TrayIcon {
 public:
  struct MenuItem {
    int id = 0;  // 0: a separator
    QString text;
    bool enabled = true;  // false: shown greyed
    bool operator==(const MenuItem&) const = default;
  };
  virtual ~TrayIcon() = default;
  // Puts the icon in place; false when the desktop has no notification area.
  virtual bool Create(const QString& tip, const QIcon& icon) = 0;
  // Replaces the icon's menu; the chosen item's id goes to `onCommand`.
  virtual void SetMenu(const std::vector<MenuItem>& items, std::function<void(int id)> onCommand) = 0;
  virtual void ShowBalloon(const QString& title, const QString& text, int seconds, const QIcon& icon) = 0;
  virtual bool Exists() const = 0;
  // An event of the icon that the window let through (no modal window was
  // open): a double click, the context event, a click on a balloon. True
  // when handled.
  virtual bool OnTrayNotification(int /*event*/) { return false; }
};

// The checker of new versions. The program's is FeedUpdateChecker
// (feed_update_checker.h): it reads the update feed on the GUI thread, says
// whether a newer version is offered and where, and never downloads,
// installs or replaces anything, so it keeps the shutdown callbacks and never
// calls them. They are for a checker that would replace the program; such a
// checker may call them on its own thread.
class UpdateChecker {
 public:
  virtual ~UpdateChecker() = default;
  virtual void SetFeedUrl(const QString& url) = 0;
  virtual void Init() = 0;
  virtual void SetAutomaticCheck(bool automatic) = 0;
  // Answers 1 when the program may quit for an update, 0 when not now.
  virtual void SetCanShutdownCallback(std::function<int()> callback) = 0;
  virtual void SetShutdownRequestCallback(std::function<void()> callback) = 0;
  // A check the user asked for, its dialogs owned by `window`.
  virtual void CheckWithUi(QWidget* window) = 0;
  virtual void Cleanup() = 0;
};

// A checker that keeps the feed address and the callbacks it is given and
// checks nothing: it lets tests see what the window hands its checker.
class OfflineUpdateChecker final : public UpdateChecker {
 public:
  void SetFeedUrl(const QString& url) override { feedUrl = url; }
  void Init() override { initialised = true; }
  void SetAutomaticCheck(bool automatic) override { automaticCheck = automatic; }
  void SetCanShutdownCallback(std::function<int()> callback) override { canShutdown = std::move(callback); }
  void SetShutdownRequestCallback(std::function<void()> callback) override {
    shutdownRequest = std::move(callback);
  }
  void CheckWithUi(QWidget* /*window*/) override {}
  void Cleanup() override { initialised = false; }

  QString feedUrl;
  bool initialised = false;
  bool automaticCheck = false;
  std::function<int()> canShutdown;
  std::function<void()> shutdownRequest;
};

// The preview popup's job loop, which runs only in the results view.
class PreviewLoop {
 public:
  virtual ~PreviewLoop() = default;
  virtual void Start() = 0;
  // Hides the popup, stops the loop and waits for it.
  virtual void Stop() = 0;
  // Shows the popup without activating it and asks for the picture of a
  // found file or folder (the newest request wins).
  virtual void Request(CAbstract* /*object*/) {}
  // Shows the popup without activating it and without a picture: the one
  // shown and the ones asked for are dropped.
  virtual void ShowEmpty() {}
  // True while the popup is shown: selection changes then follow in it.
  virtual bool Shown() const { return false; }
  // The rows or the session the previews came from are about to go: hides
  // the popup and drops every preview asked for (the loop keeps running).
  virtual void Hide() {}
};

// Makes the preview over the main window, whose selected partition's file
// system its reads go through. Null: the program has no preview.
using PreviewFactory = std::function<std::unique_ptr<PreviewLoop>(CMainFrame& window)>;

// The program's own preview popup; its helper is `helperProgram`, or when
// empty the one beside QX, else the installed one.
PreviewFactory DefaultPreview(std::string helperProgram = {});

// The protection screen of the selected partition, in its place below the
// header (id 1501). The main window places it, shows it while its
// protection-screen flag is set, and deletes it before the disk list.
class ProtectionScreen {
 public:
  virtual ~ProtectionScreen() = default;
  // The screen itself, a child of the main window.
  virtual QWidget* Widget() = 0;
  // Reads the selected partition's protection settings again and repaints.
  virtual void Refresh() = 0;
  // A button the window was handed while the screen shows that is none of
  // the window's own: the screen acts on it when it is one of its buttons.
  virtual void ButtonClicked(QWidget* button) = 0;
};

// Makes the protection screen over the main window, which is its host (the
// selected partition, the protection menu items, the drive list's fonts and
// pictures). Null: the program has no protection screen.
using ProtectionScreenFactory = std::function<std::unique_ptr<ProtectionScreen>(CMainFrame& window)>;

// The program's own protection screen, or null while the program has none.
ProtectionScreenFactory DefaultProtectionScreen();

struct MainFrameSeams {
  TrayIcon* tray = nullptr;            // not owned
  UpdateChecker* updater = nullptr;    // not owned; null: the window's own FeedUpdateChecker
  PreviewLoop* preview = nullptr;      // not owned; null: the window makes its own (below)
  // Unset: DefaultPreview(); an empty function: none.
  std::optional<PreviewFactory> makePreview;
  // Unset: DefaultProtectionScreen(); an empty function: none.
  std::optional<ProtectionScreenFactory> protectScreen;
  // The disks of the machine: `disks` when given (not owned), else the
  // system's enumerator when `machineDisks` is set (the program), else none
  // (only attached images, as tests want). Mount points come from
  // `mountInfoPath`.
  const platform::BlockDeviceEnumerator* disks = nullptr;
  bool machineDisks = false;
  // Opens the disks this user may not (udisks2 in the program); not owned,
  // null: none.
  DeviceBroker* broker = nullptr;
  std::string mountInfoPath = "/proc/self/mountinfo";
  // What the device monitor watches: the kernel's partition list where no
  // udev runs (polled every 2 s), and whether udev's monitor may be used.
  std::string partitionsPath = "/proc/partitions";
  bool deviceUdev = true;
  // The free bytes of the volume mounted at a path, asked off the GUI
  // thread; nullopt when unreadable. Empty: statvfs.
  std::function<std::optional<uint64_t>(const std::string& mountPoint)> volumeFreeBytes;
  // Starts the window's worker threads: the disk list's jobs, the questions
  // to the service and the protection screen's requests. Empty: std::thread
  // (tests make it fail as a process out of threads does).
  ThreadStarter startThread;
};

}  // namespace qx
