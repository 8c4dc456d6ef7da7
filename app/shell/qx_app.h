// CQXApp: the QX program's application object. It owns the QApplication
// and brings the program up and down in a fixed order:
//
//   InitInstance: (1) a last argument of exactly "INSTALL" starts the
//   program again without arguments and ends this one; (2) the profile's
//   names; (3) the saved-scan file type and the desktop entry; (4, 5) one
//   instance per user: a second start hands its argument over and ends;
//   (6, 7) the data folder and "qx.log" on standard error and output, with
//   Qt's messages as records; (9 to 13) the main window, its drive list,
//   views and buttons, shown, the update checker, the disk list; (14) its
//   own argument opened once the event loop runs.
//   Run: the crash handler around the event loop.
//   ExitInstance: the window, the tray icon and the update checker go.
//
//   CQXApp app(argc, argv);
//   if (!app.InitInstance()) return app.ExitCode();
//   return app.Run();
//
// GUI thread only.
#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "app/main/main_frame_seams.h"
#include "app/shell/single_instance.h"

namespace qx {

class CMainFrame;
class DeviceBroker;
class CTrayNotifyIcon;
class ServiceClient;

struct QXAppSeams {
  // Starts a program detached ("INSTALL"); null: QProcess::startDetached.
  std::function<bool(const QString& program, const QStringList& arguments)> launch;
  // The service client; null: the window's own CService (on
  // QUARNEX_VAULTD_SOCKET, else the system's socket).
  std::function<std::unique_ptr<ServiceClient>()> makeService;
  // The notification-area icon's availability; null: Qt's answer.
  std::function<bool()> trayAvailable;
  UpdateChecker* updater = nullptr;
  PreviewLoop* preview = nullptr;
  // Where the lock and the socket live; empty: the runtime folder.
  QString runtimeFolder;
  // Opens the disks this user may not; null: udisks2 on the system bus.
  DeviceBroker* broker = nullptr;
};

class CQXApp {
 public:
  CQXApp(int& argc, char** argv, QXAppSeams seams = {});
  ~CQXApp();

  // False: the process ends before the event loop with ExitCode().
  bool InitInstance();
  // The crash handler around the event loop; 1 when it cannot be installed.
  int Run();
  int ExitInstance();
  void OnAppAbout();

  int ExitCode() const { return exitCode_; }
  QApplication& Application() { return app_; }
  CMainFrame* MainFrame() const { return frame_.get(); }
  CTrayNotifyIcon* Tray() const { return tray_.get(); }
  SingleInstance* Instance() const { return instance_.get(); }

  // Whether the arguments ask for the restart: the last one is exactly
  // "INSTALL" (a path that only ends in those letters is a file to open).
  static bool AsksForRestart(const QStringList& arguments);
  // The optional file argument (the first after the program), or empty.
  static QString FileArgument(const QStringList& arguments);
  using Launcher = std::function<bool(const QString& program, const QStringList& arguments)>;
  // Step 1: when the arguments ask for the restart, `program` is started
  // again without arguments through `launch` and the answer is true, with
  // the exit code (0, or 1 when it did not start) in `exitCode`.
  // A second start's hand-over before the application object exists (no
  // GUI is brought up for it): true, with the exit code, when another QX
  // runs and took the command or could not be reached; false when this is
  // to be the first (or the restart is asked).
  static bool HandOverEarly(int argc, char** argv, int* exitCode);
  // The disks the last refresh could not open for lack of rights, joined
  // for the permission notice; empty when there are none.
  static QString DisksNeedingPermission(const CMainFrame& frame);
  static bool RestartWhenAsked(const QStringList& arguments, const QString& program, const Launcher& launch,
                               int* exitCode);

 private:
  void OnInstanceCommand(const InstanceCommand& command);
  void OnDriveListRefreshed();

  QApplication app_;
  QXAppSeams seams_;
  int exitCode_ = 0;
  bool endedBySignal_ = false;  // SIGTERM ended the event loop
  std::unique_ptr<SingleInstance> instance_;
  std::unique_ptr<CTrayNotifyIcon> tray_;
  std::unique_ptr<UpdateChecker> ownUpdater_;
  std::unique_ptr<DeviceBroker> ownBroker_;
  bool permissionNoticeShown_ = false;
  std::unique_ptr<CMainFrame> frame_;
};

}  // namespace qx
