#include "app/shell/qx_app.h"
#include "app/shell/term_signal.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <unistd.h>

#include <ctime>

#include "app/main/feed_update_checker.h"
#include "app/main/main_frame.h"
#include "app/shell/crash_handler.h"
#include "app/shell/desktop_integration.h"
#include "app/shell/program_log.h"
#include "app/shell/tray_notify_icon.h"
#include "app/shell/udisks_broker.h"
#include "common/text/ui_strings.h"
#include "common/text/version_info.h"
#include "scancontrol/session/data_folder.h"
#include "scancontrol/ui/recovery_ui.h"
#include "scancontrol/ui/ui_log.h"
#include "storage/disks/drive_route.h"
#include "uikit/msgbox/message_box.h"

namespace qx {
namespace {

constexpr char kRestartArgument[] = "INSTALL";
constexpr int kTextNoRightToDisksTitle = 20100;
constexpr int kTextNoRightToDisks = 20101;  // also the box's message number
// The kernel refused root: group "disk" and udisks2 would not help.
constexpr int kTextRootRefusedDisks = 20400;

QString ToQ(const std::u16string& text) { return QString::fromStdU16String(text); }

}  // namespace

CQXApp::CQXApp(int& argc, char** argv, QXAppSeams seams) : app_(argc, argv), seams_(std::move(seams)) {
  QApplication::setOrganizationName(QStringLiteral("Zentavo"));
  QApplication::setApplicationName(QStringLiteral("Quarnex"));
  QApplication::setApplicationDisplayName(QStringLiteral("Quarnex"));
  QApplication::setApplicationVersion(ToQ(GetVersionInfoString(u"ProductVersion")));
  // The desktop entry's name: the window system groups the windows under
  // its icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("com.zentavo.Quarnex"));
  // The window's end is the program's end, also while the tray icon stays.
  QApplication::setQuitOnLastWindowClosed(true);
}

CQXApp::~CQXApp() { ExitInstance(); }

bool CQXApp::AsksForRestart(const QStringList& arguments) {
  return arguments.size() > 1 && arguments.back() == QLatin1String(kRestartArgument);
}

QString CQXApp::FileArgument(const QStringList& arguments) {
  return arguments.size() > 1 ? arguments.at(1) : QString();
}

bool CQXApp::HandOverEarly(int argc, char** argv, int* exitCode) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  if (AsksForRestart(arguments)) return false;
  SingleInstance probe;
  if (!probe.AnotherRuns()) return false;
  const bool handed = probe.HandOver(InstanceCommandStream(FileArgument(arguments), QDir::currentPath()));
  if (!handed) std::fprintf(stderr, "QX: %s\n", probe.Problem().toLocal8Bit().constData());
  *exitCode = handed ? 0 : 1;
  return true;
}

bool CQXApp::RestartWhenAsked(const QStringList& arguments, const QString& program, const Launcher& launch,
                              int* exitCode) {
  if (!AsksForRestart(arguments)) return false;
  *exitCode = launch && launch(program, {}) ? 0 : 1;
  return true;
}

bool CQXApp::InitInstance() {
  const QStringList arguments = QApplication::arguments();
  const QString program = QApplication::applicationFilePath();
  // (1) An installer's last step: the program again, as the user will
  // start it.
  const Launcher launch = seams_.launch ? seams_.launch : [](const QString& p, const QStringList& a) {
    return QProcess::startDetached(p, a);
  };
  if (RestartWhenAsked(arguments, program, launch, &exitCode_)) return false;
  // (2) The profile: QSettings under the organisation and application set
  // in the constructor. (3) The file type and the desktop entry.
  RegisterShellIntegration(program);

  // (4, 5) One instance per user.
  instance_ = std::make_unique<SingleInstance>(seams_.runtimeFolder);
  const QString argument = FileArgument(arguments);
  switch (instance_->Acquire()) {
    case SingleInstance::Role::kSecond: {
      const bool handed = instance_->HandOver(InstanceCommandStream(argument, QDir::currentPath()));
      if (!handed)
        std::fprintf(stderr, "QX: %s\n", instance_->Problem().toLocal8Bit().constData());
      exitCode_ = handed ? 0 : 1;
      instance_.reset();
      return false;
    }
    case SingleInstance::Role::kUnlocked:
    case SingleInstance::Role::kFirst:
      break;
  }

  // (6, 7) The data folder and the log.
  const QString dataFolder = QString::fromStdString(DataFolderPath());
  OpenProgramLog(dataFolder);
  InstallQtMessageRecords();
  if (!instance_->FolderNote().isEmpty() && !instance_->RuntimeFolder().isEmpty())
    UiLog(QStringLiteral("single instance: %1; using %2").arg(instance_->FolderNote(), instance_->RuntimeFolder()));
  if (!instance_->Problem().isEmpty())
    UiLog(QStringLiteral("single instance: %1; this QX starts anyway").arg(instance_->Problem()));

  // (9 to 13) The main window.
  tray_ = std::make_unique<CTrayNotifyIcon>(seams_.trayAvailable);
  UpdateChecker* updater = seams_.updater;
  if (!updater) {
    ownUpdater_ = std::make_unique<FeedUpdateChecker>(QApplication::applicationVersion());
    updater = ownUpdater_.get();
  }
  MainFrameSeams frameSeams;
  frameSeams.tray = tray_.get();
  frameSeams.updater = updater;
  frameSeams.preview = seams_.preview;
  // The machine's own disks, read through the system's enumerator; those
  // this user may not open, through udisks2.
  frameSeams.machineDisks = true;
  frameSeams.broker = seams_.broker;
  if (!frameSeams.broker) {
    ownBroker_ = std::make_unique<UDisksBroker>();
    frameSeams.broker = ownBroker_.get();
  }
  // Null: the window makes the process's CService and connects it.
  std::unique_ptr<ServiceClient> service = seams_.makeService ? seams_.makeService() : nullptr;
  // The icon's events go through the window, which holds them back while a
  // modal window is open. The icon is made inside the window's construction.
  auto owner = [](QWidget* window) {
    return CTrayNotifyIcon::Owner{window,
                                  [](int event) {
                                    if (CMainFrame* frame = CMainFrame::Instance()) frame->OnTrayNotify(event);
                                  },
                                  [] {
                                    if (CMainFrame* frame = CMainFrame::Instance()) OnOpenRecoveryFolder(*frame);
                                  }};
  };
  tray_->SetOwner(owner(nullptr));
  frame_ = StartMainWindow(frameSeams, std::move(service));
  if (!frame_) {
    exitCode_ = 1;
    return false;
  }
  tray_->SetOwner(owner(frame_.get()));

  QObject::connect(frame_.get(), &CMainFrame::driveListRefreshed, frame_.get(), [this] { OnDriveListRefreshed(); });

  // Hand-overs that came during the start are served now, in order.
  instance_->SetReceiver([this](const InstanceCommand& command) { OnInstanceCommand(command); });

  // (14) The program's own argument, once the event loop runs.
  if (!argument.isEmpty()) {
    const QString path = QDir::cleanPath(QDir::current().absoluteFilePath(argument));
    QPointer<CMainFrame> frame(frame_.get());
    QMetaObject::invokeMethod(
        frame_.get(),
        [frame, path] {
          if (frame) frame->OnExplorerLoad(path);
        },
        Qt::QueuedConnection);
  }
  return true;
}

void CQXApp::OnInstanceCommand(const InstanceCommand& command) {
  if (!frame_) return;
  switch (command.kind) {
    case InstanceCommand::Kind::kActivate:
      UiLog(QStringLiteral("second instance: activate"));
      frame_->OnSecondInstance();
      break;
    case InstanceCommand::Kind::kLoad: {
      // Anyone who can reach the socket is this user, but the path still
      // names what will be read: only an existing regular file is opened.
      const QFileInfo file(command.path);
      if (!file.isAbsolute() || !file.isFile()) {
        UiLog(QStringLiteral("second instance: %1 is not a file; nothing is opened").arg(command.path));
        break;
      }
      UiLog(QStringLiteral("second instance: load %1").arg(command.path));
      frame_->OnExplorerLoad(command.path);
      break;
    }
  }
}

QString CQXApp::DisksNeedingPermission(const CMainFrame& frame) {
  QStringList disks;
  for (const DeviceProblem& problem : const_cast<CMainFrame&>(frame).Drives().LastRefreshProblems())
    if (problem.NeedsPermission()) {
      QString name = QString::fromStdString(problem.devicePath);
      if (!problem.device.friendlyName.empty())
        name += QStringLiteral(" (%1)").arg(QString::fromStdString(problem.device.friendlyName));
      disks << name;
    }
  return disks.join(QStringLiteral(", "));
}

void CQXApp::OnDriveListRefreshed() {
  if (permissionNoticeShown_ || !frame_) return;
  const QString disks = DisksNeedingPermission(*frame_);
  if (disks.isEmpty()) return;
  permissionNoticeShown_ = true;  // once per start
  UiLog(QStringLiteral("no right to read %1").arg(disks));
  // After the refresh's own work: the box runs its own event loop.
  QPointer<CMainFrame> frame(frame_.get());
  const int textId = geteuid() == 0 ? kTextRootRefusedDisks : kTextNoRightToDisks;
  QTimer::singleShot(0, frame_.get(), [frame, disks, textId] {
    if (!frame) return;
    const QString text = QString::fromStdU16String(LoadUiString(textId))
                             .replace(QStringLiteral("%s"), disks.toHtmlEscaped());
    ShowHtmlMessageBox(QString::fromStdU16String(LoadUiString(kTextNoRightToDisksTitle)), text,
                       QString::fromStdU16String(LoadUiString(10150)), QString(), QString(), QStringLiteral(""),
                       true, kTextNoRightToDisks);
  });
}

// For the start-up benchmark: with QX_HEARTBEAT_LOG set, a 10 ms timer on
// the GUI thread, started once the window has painted for the first time,
// writes the largest lateness seen since to that file (overwritten every
// half second), so a script can tell whether the window kept answering.
namespace {

// The calling thread's processor time, in ms.
qint64 ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// How long the calling thread has waited, runnable, for a processor, in ms
// (the scheduler's own count; 0 where the kernel keeps none).
qint64 ThreadRunQueueWaitMs() {
  QFile file(QStringLiteral("/proc/thread-self/schedstat"));
  if (!file.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = file.readAll().split(' ');
  return fields.size() >= 2 ? fields[1].toLongLong() / 1000000 : 0;
}

class HeartbeatAfterFirstPaint final : public QObject {
 public:
  HeartbeatAfterFirstPaint(QWidget* window, QString path) : QObject(window), path_(std::move(path)) {
    window->installEventFilter(this);
    // The window may have painted already (it is shown before the event
    // loop runs, and a start-up step may turn the loop): a repaint asked
    // now merges with a first paint still to come, or starts the heartbeat
    // right after the one that was missed.
    window->update();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !started_) {
      started_ = true;
      watched->removeEventFilter(this);
      // From the next turn of the event loop: the paint itself is the start.
      QTimer::singleShot(0, this, [this] { Start(); });
    }
    return false;
  }

 private:
  void Start() {
    clock_.start();
    auto* timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    lastCpu_ = ThreadCpuMs();
    lastWait_ = ThreadRunQueueWaitMs();
    connect(timer, &QTimer::timeout, this, [this] {
      const qint64 now = clock_.elapsed();
      const qint64 cpu = ThreadCpuMs(), wait = ThreadRunQueueWaitMs();
      if (ticks_++ > 0 && now - last_ - 10 > worst_) {
        worst_ = now - last_ - 10;
        worstCpu_ = cpu - lastCpu_;
        worstWait_ = wait - lastWait_;
      }
      last_ = now;
      lastCpu_ = cpu;
      lastWait_ = wait;
      if (now - written_ >= 500) {
        written_ = now;
        QFile file(path_);
        // The worst beat's lateness, the beats so far, and the GUI thread's
        // processor time and wait for a processor within that worst beat.
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
          file.write(QStringLiteral("%1 %2 %3 %4\n").arg(worst_).arg(ticks_).arg(worstCpu_).arg(worstWait_).toUtf8());
      }
    });
    timer->start(10);
  }

  QString path_;
  bool started_ = false;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 worst_ = 0;
  qint64 ticks_ = 0;
  qint64 written_ = 0;
  qint64 lastCpu_ = 0, lastWait_ = 0;
  qint64 worstCpu_ = 0, worstWait_ = 0;
};

void StartHeartbeat(QWidget* window) {
  const QString path = qEnvironmentVariable("QX_HEARTBEAT_LOG");
  if (!path.isEmpty()) new HeartbeatAfterFirstPaint(window, path);
}

}  // namespace

int CQXApp::Run() {
  if (frame_) StartHeartbeat(frame_.get());
  CrashHandlerSetup setup;
  setup.appName = "QuarnexWin";
  setup.version = QApplication::applicationVersion().toStdString();
  setup.logFd = 2;
  std::string error;
  if (!InstallCrashHandler(setup, &error)) {
    UiLog(QStringLiteral("crInstall error: %1").arg(QString::fromStdString(error)));
    QMessageBox::critical(nullptr, QStringLiteral("crInstall error"), QString::fromStdString(error));
    return 1;
  }
  // SIGTERM ends the program as Quit does, without its questions: the work
  // is cancelled at once, wherever the signal finds the program (a modal
  // box's or a progress dialog's loop: every loop ends, and a dialog waits
  // for its worker), and the scan is saved once no loop runs. The watchdog
  // ends an end that stops making progress (a worker stuck in a read).
  const bool handled = TermSignalEnding::Install(
      [this] {
        endedBySignal_ = true;
        if (frame_) frame_->State().RequestStops();
        QCoreApplication::exit(0);
      },
      &error);
  if (!handled)
    UiLog(QStringLiteral("SIGTERM ends the program at once: %1").arg(QString::fromStdString(error)));
  const int result = QApplication::exec();
  if (endedBySignal_ && frame_) frame_->EndWithoutQuestions();
  UninstallCrashHandler();
  return result;
}

int CQXApp::ExitInstance() {
  frame_.reset();
  tray_.reset();
  // The update checker's clean-up, after the window is gone.
  if (ownUpdater_) {
    ownUpdater_->Cleanup();
    ownUpdater_.reset();
  } else if (seams_.updater) {
    seams_.updater->Cleanup();
    seams_.updater = nullptr;
  }
  instance_.reset();
  return exitCode_;
}

void CQXApp::OnAppAbout() {
  if (frame_) frame_->OnAbout();
}

}  // namespace qx
