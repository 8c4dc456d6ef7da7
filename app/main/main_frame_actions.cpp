// The main window's commands, drive-row menus, scan methods and the end of
// a session and of the program.
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "app/main/drive_list_controller.h"
#include "app/main/list_drive.h"
#include "app/main/main_frame.h"
#include "app/main/main_frame_action_state.h"
#include "app/main/service_status.h"
#include "app/main/service_switch.h"
#include "app/windows/about_wnd.h"
#include "app/windows/tutorial_wnd.h"
#include "common/text/ui_strings.h"
#include "common/thread/end_progress.h"
#include "platform/text/text_codec.h"
#include "scancontrol/scan/exclude_list.h"
#include "scancontrol/scan/headless_scan.h"
#include "scancontrol/scan/scan_session.h"
#include "scancontrol/session/data_folder.h"
#include "scancontrol/session/save_session.h"
#include "scancontrol/session/session_commands.h"
#include "scancontrol/ui/column_tree_ctrl.h"
#include "scancontrol/ui/disk_image_ui.h"
#include "scancontrol/ui/profile.h"
#include "scancontrol/ui/recovery_ui.h"
#include "scancontrol/ui/saved_scan_ui.h"
#include "scancontrol/ui/task_dialogs.h"
#include "scancontrol/ui/ui_log.h"
#include "storage/disks/disk.h"
#include "storage/disks/part.h"
#include "storage/disks/service_client.h"
#include "storage/model/scanner_rezult.h"
#include "storage/text/format_string.h"
#include "storage/text/html_escape.h"
#include "storage/text/size_text.h"
#include "storage/text/system_helpers.h"
#include "uikit/base/ui_helpers.h"
#include "uikit/controls/do_button.h"
#include "uikit/controls/skin_edit.h"
#include "uikit/msgbox/message_box.h"

namespace qx {
namespace {

QString Str(uint32_t id) { return QString::fromStdU16String(LoadUiString(id)); }

// A box's text on a service that did not start: `first`, then why and what
// to do, as the start found it.
QString ServiceFailedText(const QString& first, ServiceClient* service) {
  const std::string why = ProtectionServiceFailure(service);
  if (why.empty()) return first;
  return first + QStringLiteral("<br><br>") + QString::fromStdU16String(EscapeHtmlSubset(Utf8ToUtf16(why)));
}

constexpr int kAnswerFirst = kMessageBoxFirstButton;  // "OK", "Yes"
constexpr int kAnswerSecond = kMessageBoxFirstButton + 1;  // "No", "Cancel"
constexpr int kAutosaveNoticeNumber = 10112;
constexpr uint32_t kTextSessionNotSavedTitle = 20005;
constexpr uint32_t kTextSessionNotSaved = 20006;
constexpr uint32_t kTextServiceNotStarted = 20300;
constexpr uint32_t kTextLogNotOpened = 20406;  // "No program could open the log. It is the file %s."
// "No program here opens web addresses. The help pages are at %s."
constexpr uint32_t kTextHelpNotOpened = 20417;

// Opens `url` with the desktop's program for it (xdg-open, which picks it)
// and runs `failed` on the GUI thread when none could: xdg-open not there,
// or it ended with a failure (no desktop session, no program for the kind).
// Qt's own opener answers only whether xdg-open started, so a root without
// a desktop session would be told nothing. An opener still running (a
// program in the foreground) is left alone and outlives the window.
void OpenWithDesktopProgram(const QUrl& url, std::function<void()> failed) {
  auto* process = new QProcess;
  process->setProgram(QStringLiteral("xdg-open"));
  process->setArguments({url.isLocalFile() ? url.toLocalFile() : url.toString()});
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  auto done = std::make_shared<bool>(false);
  const auto fail = [process, failed, done](const QString& why) {
    if (std::exchange(*done, true)) return;
    UiLog(QStringLiteral("xdg-open could not open %1: %2").arg(process->arguments().value(0), why));
    failed();
    process->deleteLater();
  };
  QObject::connect(process, &QProcess::errorOccurred, [process, fail](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) fail(process->errorString());
  });
  QObject::connect(
      process, &QProcess::finished, [process, fail, done](int code, QProcess::ExitStatus status) {
        if (status == QProcess::NormalExit && code == 0) {
          *done = true;
          process->deleteLater();
          return;
        }
        fail(
            QString::fromLocal8Bit(process->readAllStandardError()).trimmed().section(QLatin1Char('\n'), -1));
      });
  process->start();
}

}  // namespace

CMainFrame::ActionState::ActionState(CMainFrame& window, ServiceClient* service)
    : inhibitor(MakeLogindSleepInhibitor()),
      keepAwake(*inhibitor),
      protectedData(service ? std::make_unique<ServiceProtectedData>(*service) : nullptr),
      env(window.State(), keepAwake) {
  env.protectedData = protectedData.get();
  env.excludeListSetting = []() -> std::optional<std::u16string> {
    if (!ProfileHas(kProfileExcludeList)) return std::nullopt;
    return ProfileString(kProfileExcludeList).toStdU16String();
  };
}

ActionSeams& CMainFrame::Actions() { return actions_->seams; }
ScanEnvironment& CMainFrame::ScanEnv() { return actions_->env; }
bool CMainFrame::Closing() const { return actions_ && actions_->closing; }
int CMainFrame::MethodsMenusShown() const { return actions_->methodsMenus; }
CLogViewWnd* CMainFrame::ErrorsWindow() const { return errors_.data(); }

void CMainFrame::ConnectActions() {
  // Every command arrives queued, as a posted WM_COMMAND would: a menu's
  // nested loop has ended before its command runs.
  connect(this, &CMainFrame::commandChosen, this, [this](int id) { OnCommand(id); }, Qt::QueuedConnection);
  if (CListDrive* list = DriveList()) {
    connect(list, &CListDrive::methodsMenu, this, [this](CAbstract* row) { OnDriveMethodsMenu(row); });
    connect(list, &CListDrive::extrasMenu, this, [this](CAbstract* row) { OnDriveExtrasMenu(row); });
    connect(list, &CListDrive::primaryAction, this, [this](CAbstract* row) { OnDrivePrimaryAction(row); });
    connect(list, &CListDrive::protect, this, [this](CAbstract* row) { OnDriveProtect(row); });
  }
  // The search box and the results tree.
  results_->ConnectControls();
  for (CDoButton* button : {results_->SizeButton(), results_->DateButton(), results_->FolderPickerButton()}) {
    if (!button) continue;
    connect(
        button, &CDoButton::clicked, this, [this, button] { OnButtonClicked(button); }, Qt::QueuedConnection);
  }
}

void CMainFrame::OnCommand(int id) {
  switch (id) {
    case kCmdCreateImage:
    case kCmdDetachImage:
      OnDiskImageCommand(*this, id);
      break;
    case kCmdResumeLastRecovery:
    case kCmdTrayResumeLastRecovery:
      qx::OnResumeLastRecovery(*this);
      break;
    case kCmdLoadScanSession:
    case kCmdTrayLoadScanSession:
      qx::OnLoadScanSession(*this);
      break;
    case kCmdAttachImage:
    case kCmdTrayAttachImage:
      qx::OnAttachDiskImage(*this);
      break;
    case kCmdCheckForUpdates:
    case kCmdTrayCheckForUpdates:
      OnCheckForUpdates();
      break;
    case kCmdAbout:
    case kCmdTrayAbout:
      OnAbout();
      break;
    case kCmdOpenLog:
    case kCmdTrayOpenLog:
      OnOpenLog();
      break;
    case kCmdToggleProtection:
    case kCmdTrayToggleProtection:
      OnToggleProtection();
      break;
    case kCmdPreferences:
    case kCmdTrayPreferences:
      OnPreferences();
      break;
    case kCmdTutorial:
      OnTutorial();
      break;
    case kCmdTrayGoToMainWindow:
      OnGoToMainWindow();
      break;
    case kCmdTrayHelp:
      OnHelp();
      break;
    case kCmdTrayQuit:
      OnQuit();
      break;
    case kCmdLoadLastSession:
    case kCmdAllMethods:
    case kCmdDeepScan:
    case kCmdQuickScan:
    case kCmdProtectedData:
    case kCmdPartitionSearch:
      OnScanMethod(id);
      break;
    // The results view's buttons, as the window's own commands.
    case 1050: OnButtonClicked(backCancel_); break;
    case 1051: OnButtonClicked(pauseResume_); break;
    case 1052: OnButtonClicked(saveSession_); break;
    case 1053: OnButtonClicked(results_->RecoverButton()); break;
    case 1060: case 1061: case 1062: case 1063: case 1064: case 1065:
      OnButtonClicked(results_->Tab(id - 1060));
      break;
    default:
      break;  // the filter menus' items are read where their menus are shown
  }
}

// --- drive rows ---

CPart* CMainFrame::RowPartition(CAbstract* row) const {
  if (auto* part = dynamic_cast<CPart*>(row)) return part;
  if (auto* disk = dynamic_cast<CDisk*>(row)) return disk->wholeDisk.get();
  return nullptr;
}

void CMainFrame::SelectRowPartition(CPart* part) {
  if (!part) return;
  SelectScanPartition(state_, *part);
  // The drive's page; a partition chosen from the start page leaves mode -1.
  SetUiMode(state_.Mode() < kModeDrive ? kModeDrive : kModeRefresh);
}

std::optional<bool> CMainFrame::ProtectedDataOf(CPart* part) {
  if (!part->CanBeProtected() || !serviceStatus_) return false;
  // The service may be slow or gone: it is asked on the window's worker (one
  // question at a time) and the menu waits a bounded time; a late answer is
  // kept for the next menu.
  const std::string volume = part->volumeInterfacePath;
  auto early = std::make_shared<std::promise<bool>>();
  std::future<bool> future = early->get_future();
  serviceStatus_->AskProtectedData(volume, part->mountPath, early, [this, volume](bool has) {
    actions_->protectedDataKnown[volume] = has;
  });
  // A question replaced by a newer one before it ran leaves its promise
  // broken: that is no answer.
  if (future.wait_for(std::chrono::milliseconds(kProtectedDataWaitMs)) == std::future_status::ready) {
    try {
      const bool has = future.get();
      actions_->protectedDataKnown[volume] = has;
      return has;
    } catch (const std::future_error&) {
    }
  }
  auto known = actions_->protectedDataKnown.find(volume);
  if (known != actions_->protectedDataKnown.end()) return known->second;
  return std::nullopt;
}

void CMainFrame::OnDriveMethodsMenu(CAbstract* row) {
  CPart* part = RowPartition(row);
  if (!part || !methodsMenu_) return;
  if (actions_->methodsMenuOpen.count(part)) return;
  actions_->methodsMenuOpen.insert(part);
  SelectRowPartition(part);

  // 1106 is the last item, and only while the partition's automatic saved
  // scan exists, with its age.
  if (QAction* load = MenuAction(methodsMenu_, kCmdLoadLastSession)) {
    methodsMenu_->removeAction(load);
    delete load;
  }
  const std::string session = AutomaticSessionPath(*part);
  std::error_code error;
  if (!session.empty() && std::filesystem::is_regular_file(session, error)) {
    const auto written = std::filesystem::last_write_time(session, error);
    int64_t age = 0;
    if (!error) {
      age = std::chrono::duration_cast<std::chrono::seconds>(std::filesystem::file_time_type::clock::now() - written)
                .count();
    }
    const std::u16string text = FormatString(LoadUiString(10963), FormatAgeText(uint64_t(std::max<int64_t>(age, 0))));
    QAction* load = methodsMenu_->addAction(QString::fromStdU16String(text));
    load->setData(kCmdLoadLastSession);
  }
  const std::optional<bool> protectedData = ProtectedDataOf(part);
  if (QAction* action = MenuAction(methodsMenu_, kCmdProtectedData))
    action->setEnabled(part->CanBeProtected() && protectedData.value_or(false));
  if (QAction* action = MenuAction(methodsMenu_, kCmdQuickScan)) action->setEnabled(part->IsFileSystemSupported());
  if (QAction* action = MenuAction(methodsMenu_, kCmdAllMethods)) action->setEnabled(true);
  if (QAction* action = MenuAction(methodsMenu_, kCmdDeepScan)) action->setEnabled(true);
  if (QAction* action = MenuAction(methodsMenu_, kCmdPartitionSearch))
    action->setEnabled(part->disk && part->disk->wholeDisk.get() == part);

  // Right-aligned at the drive list's right edge less 220, 10 pixels below
  // the row's middle.
  QPoint at(width() / 2, height() / 2);
  if (CListDrive* list = DriveList()) {
    const QRect rowRect = list->RowRect(dynamic_cast<CAbstract*>(row));
    const QRect client = list->viewport()->rect();
    at = list->viewport()->mapToGlobal(QPoint(client.right() - 220, rowRect.center().y() + 10));
  }
  at.rx() -= methodsMenu_->sizeHint().width();
  ++actions_->methodsMenus;
  QPointer<CMainFrame> alive(this);
  methodsMenu_->exec(at);  // the chosen command arrives queued through commandChosen
  if (!alive) return;
  actions_->methodsMenuOpen.erase(part);
}

void CMainFrame::OnDriveExtrasMenu(CAbstract* row) {
  CPart* part = RowPartition(row);
  if (!part || !extrasMenu_) return;
  if (actions_->extrasMenuOpen.count(part)) return;
  actions_->extrasMenuOpen.insert(part);
  SelectRowPartition(part);
  auto* disk = dynamic_cast<CDisk*>(row);
  if (QAction* detach = MenuAction(extrasMenu_, kCmdDetachImage)) detach->setEnabled(disk && disk->isImage);
  if (QAction* image = MenuAction(extrasMenu_, kCmdCreateImage)) image->setEnabled(true);
  QPoint at(width() / 2, height() / 2);
  if (CListDrive* list = DriveList()) {
    const QRect rowRect = list->RowRect(row);
    const QRect client = list->viewport()->rect();
    at = list->viewport()->mapToGlobal(QPoint(client.right() - 30, rowRect.center().y() + 10));
  }
  at.rx() -= extrasMenu_->sizeHint().width();
  QPointer<CMainFrame> alive(this);
  extrasMenu_->exec(at);
  if (!alive) return;
  actions_->extrasMenuOpen.erase(part);
}

void CMainFrame::OnDrivePrimaryAction(CAbstract* row) {
  CPart* part = RowPartition(row);
  if (!part) return;
  SelectRowPartition(part);
  const uint32_t textId = part->GetPrimaryActionTextId(DataFolderPath());
  if (textId == kTextContinue) {
    OnScanMethod(kCmdLoadLastSession);
  } else {
    OnScanMethod(kCmdAllMethods);
  }
}

bool CMainFrame::Listed(const CPart* part) const {
  for (const auto& disk : driveListController_->Drives().allDisks) {
    if (disk->wholeDisk.get() == part) return true;
    for (const CPart* each : disk->Partitions())
      if (each == part) return true;
  }
  return false;
}

void CMainFrame::OnDriveProtect(CAbstract* row) {
  auto* part = dynamic_cast<CPart*>(row);
  if (!part) return;  // disks have children: no protection of their own
  if (!part->CanBeProtected()) return;
  if (!ServiceConnected() && serviceStatus_) {
    // What the window last heard may be old (no answer yet, or the service
    // was started since): the service is asked first, so that a running one
    // is never offered to be started. The partition is found again by its
    // volume, as the disk list may change meanwhile.
    serviceStatus_->AskRunning([this, volume = part->volumeInterfacePath](bool running) {
        if (running) ApplyServiceState(true);
      for (const auto& disk : Drives().allDisks)
        for (CPart* each : disk->Partitions())
          if (each->volumeInterfacePath == volume && each->CanBeProtected()) return OpenProtection(each);
    });
    return;
  }
  OpenProtection(part);
}

void CMainFrame::OpenProtection(CPart* part) {
  if (!ServiceConnected()) {
    const int answer = ShowHtmlMessageBox(Str(10273), Str(10210), Str(10150), Str(10462));
    if (answer != kAnswerFirst) return;
    const bool started = actions_->seams.switchService ? actions_->seams.switchService(true)
                                                       : SwitchProtectionService(service_.get(), true);
    if (!started) {
      ShowHtmlMessageBox(Str(10273), ServiceFailedText(Str(10342), service_.get()), Str(10150));
      return;
    }
    ApplyServiceState(true);
    UpdateProtectionMenuItems();
    // The box's event loop may have seen the disk leave with the row.
    if (!Listed(part)) return;
  }
  SetUiMode(kModeConstructed);
  SelectScanPartition(state_, *part);
  if (ProtectionScreen* screen = ProtectScreen()) {
    screen->Refresh();
  } else {
    UiLog(QStringLiteral("Protection screen requested for %1; this program has none")
              .arg(QString::fromStdU16String(part->GetDisplayName())));
  }
  state_.protectionScreen = ProtectScreen() ? 1 : 0;
  SetUiMode(kModeProtection);
}

// --- scan methods ---

void CMainFrame::OnScanMethod(int id) {
  CPart* part = state_.SelectedPartition();
  if (!part) return;
  UiLog(QStringLiteral("Scan method %1 on %2").arg(id).arg(QString::fromStdU16String(state_.SelectedPartitionName())));
  switch (id) {
    case kCmdLoadLastSession: {
      const std::string path = AutomaticSessionPath(*part);
      std::string error;
      const LoadSessionOutcome outcome = OpenSavedScan(state_, Drives(), path, &error);
      if (outcome != LoadSessionOutcome::kLoaded && outcome != LoadSessionOutcome::kRefused)
        ShowLoadOutcome(outcome, path, error);
      return;
    }
    case kCmdPartitionSearch: {
      state_.stopRequested = 0;
      state_.EndSession();
      SetUiMode(kModeProtection);
      const int answer = RunPartitionSearchDialog(*this, actions_->env);
      ShowPartitionSearchOutcome(answer);
      RefreshDriveList();
      return;
    }
    default:
      break;
  }
  SetUiMode(kModeResults);
  if (!StartScanMethod(id)) {
    UiLog(QStringLiteral("Scan method %1 could not start").arg(id));
    // Nothing runs and nothing was found: back to the drive's page.
    if (!state_.CurrentResult() && state_.Mode() == kModeResults) SetUiMode(kModeProtection);
  }
}

bool CMainFrame::StartScanMethod(int id) {
  ScanEnvironment& env = actions_->env;
  switch (id) {
    case kCmdAllMethods: return StartAllMethods(env);
    case kCmdDeepScan: return StartDeepScan(env, true);
    case kCmdQuickScan: return StartQuickScan(env);
    case kCmdProtectedData: return StartProtectedData(env);
    default: return false;
  }
}

void CMainFrame::ShowPartitionSearchOutcome(int answer) {
  if (answer != UPWorkerSucceeded || state_.stopRequested.load()) return;
  CPart* part = state_.SelectedPartition();
  if (!part || !part->disk) return;
  int lost = 0;
  for (CPart* each : part->disk->Partitions())
    if (each->IsLostPartition()) ++lost;
  // The box says the partitions were added to the disk's list: their rows
  // are there and in sight before it shows.
  if (lost > 0) driveListController_->RevealLostPartitions(part->disk);
  const QString text = lost == 0 ? Str(10108)
                                 : QString::fromStdU16String(FormatString(LoadUiString(10705), int64_t(lost)));
  ShowHtmlMessageBox(Str(11210), text, Str(10150));
}

// --- commands ---

void CMainFrame::OnCheckForUpdates() {
  if (state_.Mode() == kModeResults) return;
  if (seams_.updater) seams_.updater->CheckWithUi(this);
}

void CMainFrame::OpenWithDesktop(const QUrl& url, const std::function<void()>& failed) {
  if (actions_->seams.openUrl) {
    if (!actions_->seams.openUrl(url)) failed();
    return;
  }
  QPointer<CMainFrame> alive(this);
  OpenWithDesktopProgram(url, [alive, failed] {
    if (alive) failed();
  });
}

void CMainFrame::OnOpenLog() {
  const QString log = QString::fromStdString(DataFolderPath()) + QStringLiteral("/qx.log");
  // No program for text files, or no desktop to ask: the user still needs
  // to know where the log is to read it or send it.
  OpenWithDesktop(QUrl::fromLocalFile(log), [log] {
    UiLog(QStringLiteral("no program could open the log %1").arg(log));
    ShowHtmlMessageBox(Str(10807),
                       QString::fromStdU16String(FormatString(LoadUiString(kTextLogNotOpened),
                                                              log.toHtmlEscaped().toStdU16String())),
                       Str(10150));
  });
}

void CMainFrame::OnHelp() {
  const QString address = QStringLiteral(QX_HELP_URL);
  // Without a browser the address itself is what helps.
  OpenWithDesktop(QUrl(address), [address] {
    ShowHtmlMessageBox(Str(10586),
                       QString::fromStdU16String(FormatString(LoadUiString(kTextHelpNotOpened),
                                                              address.toHtmlEscaped().toStdU16String())),
                       Str(10150));
  });
}

void CMainFrame::OnGoToMainWindow() {
  ShowRestored(this);
  raise();
  activateWindow();
  setFocus();
}

void CMainFrame::OnQuit() {
  actions_->closing = true;
  close();
}

void CMainFrame::OnToggleProtection() {
  const bool connected = ServiceConnected();
  const bool now = actions_->seams.switchService ? actions_->seams.switchService(!connected)
                                                 : SwitchProtectionService(service_.get(), !connected);
  if (!connected && !now) {
    // Most often vaultd is not installed (or not as a service): say so, and
    // how to put it in place, rather than leave the item as it was.
    const QString log = QString::fromStdString(DataFolderPath()) + QStringLiteral("/qx.log");
    ShowHtmlMessageBox(
        Str(10273),
        ServiceFailedText(QString::fromStdU16String(FormatString(LoadUiString(kTextServiceNotStarted),
                                                                 EscapeHtmlSubset(log.toStdU16String()))),
                          service_.get()),
        Str(10150));
  }
  // The menus are retitled and the tray's rebuilt directly: a pass through
  // another mode would restart the preview and reset the progress.
  ApplyServiceState(now);
  BuildTrayMenu(state_.Mode() > kModeProtection || state_.protectionScreen);
  UpdateProtectionMenuItems();
}

void CMainFrame::SetTrayItemEnabled(int id, bool enabled) {
  if (!seams_.tray) return;
  bool changed = false;
  for (TrayIcon::MenuItem& item : trayMenu_) {
    if (item.id == id && item.enabled != enabled) {
      item.enabled = enabled;
      changed = true;
    }
  }
  if (changed) seams_.tray->SetMenu(trayMenu_, [this](int id) { emit commandChosen(id); });
}

void CMainFrame::OnAbout() { CAboutWnd::Open(this, profile_, about_); }

void CMainFrame::OnPreferences() {
  actions_->preferences = CPreferencesWnd::Open(this, profile_, actions_->preferences);
  preferences_ = actions_->preferences.data();
}

void CMainFrame::OnTutorial() { CTutorialWnd::Open(this, profile_, tutorial_); }

// --- the end of a session and of the program ---

bool CMainFrame::ConfirmEndSession() {
  const int mode = state_.Mode();
  if (mode < kModeResults) return true;
  CScannerRezult* result = state_.CurrentResult();
  const bool recovering = result && (result->recovering.load() || state_.RecoveryDialogRunning());
  // The question comes first: the save stops the workers, which only an
  // agreed end of the session may do. "No" leaves everything running.
  // Each box holds the session while it waits (a disk removal or a scan's
  // end inside it must not free the result under this), only while it
  // waits: the save between them joins the workers, which a hold forbids.
  // The result is read again after each.
  if (mode == kModeRecovery && recovering) {
    MainFrameState::NestedLoopHold held(state_);
    const int answer = ShowHtmlMessageBox(Str(10024), Str(10087), Str(10263), Str(10177));
    if (answer == kAnswerSecond && held.Intact()) return false;
  }
  const EndSessionSave save = SaveBeforeEndingSession(state_);
  // A partition without a file system has no automatic file to write: only a
  // write that failed is put to the user.
  CPart* part = state_.SelectedPartition();
  if (save == EndSessionSave::kFailed && part && !AutomaticSessionPath(*part).empty()) {
    // A scan the user may need is not on disk: they decide.
    MainFrameState::NestedLoopHold held(state_);
    const int answer = ShowHtmlMessageBox(Str(kTextSessionNotSavedTitle), Str(kTextSessionNotSaved), Str(10263),
                                          Str(10177));
    if (answer == kAnswerSecond && held.Intact()) return false;
  }
  result = state_.CurrentResult();
  if (result && result->kind != 4 && result->saved.load() &&
      (mode == kModeResults || (mode == kModeRecovery && !recovering))) {
    if (ProfileInt(kProfileWarnAboutAutosave, 0) == 0) {
      bool ticked = false;
      ShowHtmlMessageBox(Str(10048), Str(10112), Str(10150), QString(), QString(), Str(10121), true,
                         kAutosaveNoticeNumber, &ticked);
      if (ticked) WriteProfileInt(kProfileWarnAboutAutosave, 1);
    }
    SetTrayItemEnabled(kCmdTrayQuit, false);
  }
  return true;
}

void CMainFrame::EndWithoutQuestions() {
  actions_->closing = true;
  const EndSessionSave save = SaveBeforeEndingSession(state_);
  // As for Quit, a partition without a file system has no automatic file.
  CPart* part = state_.SelectedPartition();
  if (save == EndSessionSave::kFailed && part && !AutomaticSessionPath(*part).empty())
    UiLog(QStringLiteral("the scan was not saved before the program's end"));
  NoteEndProgress();
  state_.EndSession();
  NoteEndProgress();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  if (!ConfirmEndSession()) {
    actions_->closing = false;
    event->ignore();
    return;
  }
  state_.EndSession();
  actions_->closing = true;
  event->accept();
  CBackFrame::closeEvent(event);
}

}  // namespace qx
