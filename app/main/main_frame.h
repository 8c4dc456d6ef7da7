// CMainFrame: the one main window of QX. A frameless CBackFrame whose content
// (the client area) holds the 98-pixel header, the drive list of the start
// page, the place of the protection screen, and the results view with its
// tree, kind tabs, filters, search box, recovery destination and progress
// band, all drawn by the window itself.
//
// The window owns the engine's view of it: its MainFrameState (installed as
// TheMainFrame) and the Qt bridge through which workers reach this thread.
// It is the state's view (through a ScanUiView over its results tree) and
// the scan windows' ScanUiHost. The disk list and the work on it (refreshes,
// attaches, hand-overs, the device monitor, free space, the disk filter)
// belong to its DriveListController; the results view's actions (filters,
// kind tabs, search, checked files, Recover, Save session, the tree's slots
// and context menu) and the controls they own to its ResultsController. The
// window lays every control out and shows it by mode.
//
//   CMainFrame frame(seams);      // constructs, creates the tray icon
//   frame.CreateViews();          // results tree, menus, folder edit
//   frame.CreateButtons();        // caption, action and filter buttons
//   frame.SetUiMode(kModeNoDrive);
//
// StartMainWindow does the whole start-up sequence.
//
// GUI thread only, except CanShutdownCallback.
#pragma once

#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QSettings>
#include <QUrl>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main/main_frame_seams.h"
#include "app/main/results_controller.h"
#include "app/windows/about_wnd.h"
#include "app/windows/hex_viewer_wnd.h"
#include "app/windows/log_view_wnd.h"
#include "app/windows/tutorial_wnd.h"
#include "scancontrol/ui/qt_ui_bridge.h"
#include "scancontrol/ui/scan_ui_host.h"
#include "session/main_frame_state.h"
#include "storage/disks/drive_route.h"
#include "uikit/controls/back_frame.h"

class QMenu;
class QAction;
class QTimer;
class QCloseEvent;

namespace qx {

class CAbstract;
class CAbstractFile;
class CColumnTreeCtrl;
struct ColumnTreeNode;
class DriveListController;
class CLogViewWnd;
struct ActionSeams;
struct ScanEnvironment;
class CListDrive;
class CDoButton;
class CSkinEdit;
class CSysButton;
class CXHTMLStatic;
class ScanUiView;
class ServiceClient;
class ServiceStatus;

class CMainFrame : public CBackFrame, public ScanUiHost {
  Q_OBJECT

 public:
  // Mode before the first switch.
  static constexpr int kModeConstructed = -2;
  static constexpr QSize kMinimumContent{980, 520};
  static constexpr int kHeaderHeight = 98;
  static constexpr int kDriveRowHeight = 62;

  // `service` is the process's protection-service client, connected
  // already (null: no service); the window owns it and never waits on it:
  // whether it answers is asked off the GUI thread.
  explicit CMainFrame(const MainFrameSeams& seams = {}, std::unique_ptr<ServiceClient> service = nullptr);
  ~CMainFrame() override;

  static CMainFrame* Instance();

  // The content rectangle of a new window in a screen's available area:
  // below 1025 pixels wide 90 % x 80 %, else 70 % x 60 %, at least
  // 980 x 520, centred; a screen smaller than that keeps the top-left corner
  // of the window on it.
  static QRect InitialContentRect(const QRect& available);
  // Sizes and centres the window on its screen.
  void PreCreateWindow();

  bool CreateViews();
  bool CreateButtons();
  // Lays the children out on the content rectangle (a child moves only when
  // its rectangle changed) and cuts the window when it cannot be translucent.
  void UpdateWindowRegion();
  // The layout, the timer of the progress band and the update checker.
  void InitUpdater();
  void SetUiMode(int mode) { state_.SetUiMode(mode); }
  int Mode() const { return constructed_ ? kModeConstructed : state_.Mode(); }
  void ResetResultFilters() { results_->ResetResultFilters(); }

  // The update checker's callbacks (the first on its thread).
  int CanShutdownCallback();
  void ShutdownRequestCallback();

  // The content rectangle (the client area) in window coordinates.
  QRect Client() const { return ContentRect(); }
  MainFrameState& State() { return state_; }
  QtUiBridge& Bridge() { return bridge_; }
  ScanUiView& View() { return *view_; }
  // Null until CreateViews made it.
  ScanUiView* ResultsView() const { return view_.get(); }
  CColumnTreeCtrl* ResultsTree() const { return tree_; }
  // The results view's actions.
  ResultsController& Results() { return *results_; }
  // The preview popup's loop, null when the program has none.
  PreviewLoop* Preview() const { return seams_.preview; }
  QMenu* MainMenu() const { return mainMenu_; }
  QMenu* ExtrasMenu() const { return extrasMenu_; }
  QMenu* MethodsMenu() const { return methodsMenu_; }
  QMenu* SizeMenu() const { return results_->SizeMenu(); }
  QMenu* DateMenu() const { return results_->DateMenu(); }
  QAction* MenuAction(QMenu* menu, int id) const;
  // A menu of the window whose chosen item's id goes to commandChosen, and
  // an item of it.
  QMenu* NewMenu(const char* name);
  QAction* AddCommand(QMenu* menu, int id, const QString& text);
  // The tray menu as last handed to the icon.
  const std::vector<TrayIcon::MenuItem>& TrayMenu() const { return trayMenu_; }
  // The result group names by FoundFileGroup, each with a leading "\".
  const std::array<std::u16string, 5>& GroupNames() const { return groupNames_; }
  QString DefaultRecoverFolderPath() const { return defaultRecoverFolder_; }
  int SelectedTab() const { return results_->SelectedTab(); }
  bool PartitionsHidden() const;
  // Files checked for recovery (the scan owns them).
  std::vector<CAbstractFile*>& CheckedFiles() { return results_->CheckedFiles(); }
  // The hex viewer while one is open.
  CHexViewerWnd* HexViewer() const { return hexViewer_; }
  void SetHexViewer(CHexViewerWnd* viewer) { hexViewer_ = viewer; }
  // The secondary windows, one of each at a time, made on demand by their
  // commands (their openers take the window and the slot); null when none.
  // Minimising hides the hex viewer and the errors window and restoring
  // shows them again; activating the window raises the hex viewer and gives
  // the focus to the open about, preferences or tutorial window.
  QPointer<CAboutWnd>& AboutSlot() { return about_; }
  QPointer<CTutorialWnd>& TutorialSlot() { return tutorial_; }
  QPointer<CLogViewWnd>& ErrorsSlot() { return errors_; }
  QPointer<QWidget>& PreferencesSlot() { return preferences_; }
  // The application profile the secondary windows keep their places in.
  QSettings& Profile() { return profile_; }
  // The protection screen, or null when the program has none.
  ProtectionScreen* ProtectScreen() const { return protectScreen_.get(); }

  // Whether the protection service answered when last asked (false until it
  // did). The question runs off the GUI thread.
  bool ServiceConnected() const { return serviceConnected_.load(); }
  ServiceClient* Service() const { return service_.get(); }
  // What starts the window's worker threads (MainFrameSeams::startThread).
  const ThreadStarter& StartThreadWith() const { return seams_.startThread; }
  // Asks the service whether it runs, then titles main-menu item 1017 and
  // tray item 1034 "Disable data protection" or "Enable data protection".
  void UpdateProtectionMenuItems();
  // The listed partitions' protection states asked for again (see
  // DriveListController); whenever the service is found started or stopped.
  void ReadProtectionStates();
  // The window's questions to the protection service (null without one).
  ServiceStatus* ServiceQuestions() const { return serviceStatus_.get(); }

  // ScanUiHost.
  QWidget* OwnerWidget() override { return this; }
  MainFrameState& Frame() override { return state_; }
  CDriveRoute& Drives() override;
  void RedrawDriveList() override;
  bool ShowTrayNotice(const QString& title, const QString& text) override;
  QString LastTrayNoticeText() const override { return lastTrayText_; }
  QString RecoveryFolderText() const override { return results_->RecoveryFolderText(); }
  void SetRecoveryFolderText(const QString& folder) override { results_->SetRecoveryFolderText(folder); }
  void RefreshWindow() override { update(); }
  void OpenLater(const QString& path) override { OnExplorerLoad(path); }

  // The disk list and the work on it. The window's entry points below hand
  // over to it; its signals come out as driveListRefreshed, freeSpaceRead
  // and protectionStatesRead.
  DriveListController& DriveListControl() { return *driveListController_; }
  void RefreshDriveList();
  bool DiskListBusy() const;
  // ScanUiHost: the image is opened off this thread, as a handed-over one.
  void AttachDiskImageFile(const QString& path) override;
  CListDrive* DriveList() const;
  void ReadFreeSpace();
  void OnDiskFilter();
  int HiddenItemCount() const;
  CXHTMLStatic* DiskFilterLink() const;

  // The window steps of a mode switch (the state's rules ran already).
  void ApplyUiMode(int previous, int mode);
  // The session is ending (its result goes next): the preview is hidden and
  // what it was asked for dropped, and the hex viewer closed.
  void LetGoOfSession();

  // A second start of QX asked for the window: shown normally, raised and
  // activated; where the window system refuses activation, the window asks
  // for attention instead.
  void OnSecondInstance();
  // A path handed over by a second start, the file manager or the command
  // line: disk images are attached, anything else is loaded as a saved scan.
  // Paths are served in order, one at a time, and wait while a box, a
  // dialog or a menu is open.
  void OnExplorerLoad(const QString& path);
  // An event of the notification-area icon: passed to the icon only while
  // no modal window is open.
  void OnTrayNotify(int event);

  // --- What the user does (main_frame_actions.cpp, main_frame_results.cpp) ---
  // The system's dialogs and services as the actions use them; tests
  // replace them.
  ActionSeams& Actions();
  // The scan workers' environment: keep-awake, the service's protected-data
  // step, the program's automatic save, the profile's exclusion list.
  ScanEnvironment& ScanEnv();
  // The one dispatcher of the main, tray and drive menus' commands.
  void OnCommand(int id);
  void OnScanMethod(int id);
  // The drive rows' zones (the row is a CPart or a CDisk).
  void OnDriveMethodsMenu(CAbstract* row);
  void OnDriveExtrasMenu(CAbstract* row);
  void OnDrivePrimaryAction(CAbstract* row);
  void OnDriveProtect(CAbstract* row);
  void OnCheckForUpdates();
  void OnOpenLog();
  void OnHelp();
  // Opens `url` with the desktop's program; `failed` runs (maybe later)
  // when no program could.
  void OpenWithDesktop(const QUrl& url, const std::function<void()>& failed);
  void OnGoToMainWindow();
  void OnQuit();
  void OnToggleProtection();
  void OnAbout();
  void OnPreferences();
  void OnTutorial();
  void OnSearchTextChanged() { results_->OnSearchTextChanged(); }
  // Asks and saves before a session ends; false: the window stays as it is.
  bool ConfirmEndSession();
  // The end that Quit runs, without its questions (the program's end on
  // SIGTERM, once every event loop is left): the workers stopped and
  // joined, the scan saved as Quit saves it (a failed save is only logged:
  // nobody is there to answer), the session ended.
  void EndWithoutQuestions();
  void EndSession() { state_.EndSession(); }
  bool Closing() const;
  // The results view's buttons by the button itself.
  void OnButtonClicked(QWidget* button);
  // The results view's actions, done by its controller (ResultsController).
  void OnToggleCheck(CAbstract* object) { results_->OnToggleCheck(object); }
  void SetAllChecks(uint8_t state) { results_->SetAllChecks(state); }
  void ShowHexViewer(CAbstractFile* file) { results_->ShowHexViewer(file); }
  // Requests by results-tree item.
  void OnPreviewFile(ColumnTreeNode* item) { results_->OnPreviewFile(item); }
  void OnHexViewFile(ColumnTreeNode* item) { results_->OnHexViewFile(item); }
  void OnOpenFoundFile(ColumnTreeNode* item) { results_->OnOpenFoundFile(item); }
  void OnShowInFolder(ColumnTreeNode* item) { results_->OnShowInFolder(item); }
  // The results list rebuilt under the current filters; the preview is
  // hidden first (the rows it came from go).
  void RebuildResultsList() { results_->RebuildResultsList(); }
  int ResultsRebuilds() const { return results_->ResultsRebuilds(); }
  // Times the methods menu was shown.
  int MethodsMenusShown() const;
  CLogViewWnd* ErrorsWindow() const;

 signals:
  // The disk list was read again and its rows updated.
  void driveListRefreshed();
  // The free space of the mounted partitions was stored.
  void freeSpaceRead();
  // The protection states of the listed partitions were stored.
  void protectionStatesRead();
  // A command id of a menu, the tray menu or a button, for the window's
  // actions.
  void commandChosen(int id);
  // The protection service answered whether it runs; 1017 and 1034 are
  // retitled.
  void serviceStateKnown(bool connected);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  struct ActionState;
  void ConnectActions();
  CPart* RowPartition(CAbstract* row) const;
  void SelectRowPartition(CPart* part);
  // `part` is still one of the listed disks' (compared, never read: a disk
  // that left freed its partitions).
  bool Listed(const CPart* part) const;
  bool StartScanMethod(int id);
  void ShowPartitionSearchOutcome(int answer);
  void OnRecover() { results_->OnRecover(); }
  void OnSaveSession() { results_->OnSaveSession(); }
  void OnBackCancel();
  void OnPauseResume();
  void SetTrayItemEnabled(int id, bool enabled);
  std::optional<bool> ProtectedDataOf(CPart* part);
  // The protect command once the service's state is known: asks to start a
  // service that does not run, then shows the partition's protection screen.
  void OpenProtection(CPart* part);
  void OnCreate();
  // The preview popup, hidden, with its worker started (the seams' preview
  // when one was given).
  void InitPreviewPopup();
  void LoadEmbeddedFonts();
  void BuildTrayMenu(bool brief);
  void ApplyServiceState(bool connected);
  void PlaceChild(QWidget* child, const QRect& rect);
  void PaintProgressBand(QPainter& painter, const QRect& client);
  bool ScanRunning() const;

  MainFrameSeams seams_;
  // Shared with the scan workers' environment and the service's questions.
  std::shared_ptr<ServiceClient> service_;
  std::atomic<bool> serviceConnected_{false};
  // Asks the service off the GUI thread; stopped and joined first when the
  // window goes.
  std::unique_ptr<ServiceStatus> serviceStatus_;
  std::unique_ptr<ServiceNoticeLink> serviceNotices_;  // null: the service has no news
  QSettings profile_{QStringLiteral("Zentavo"), QStringLiteral("Quarnex")};
  std::unique_ptr<UpdateChecker> ownUpdater_;
  // The preview popup the window made itself (InitPreviewPopup), when no
  // other was given.
  std::unique_ptr<PreviewLoop> ownPreview_;
  MainFrameState state_;
  QtUiBridge bridge_{state_};
  // The disk list and the work on it; made before the views, gone after
  // the bridge was closed.
  std::unique_ptr<DriveListController> driveListController_;
  std::unique_ptr<ScanUiView> view_;
  bool constructed_ = true;  // mode -2 until the first switch

  QImage logo_;
  QIcon smallIcon_;
  QString defaultRecoverFolder_;
  std::array<std::u16string, 5> groupNames_;
  std::vector<TrayIcon::MenuItem> trayMenu_;
  QString lastTrayText_;

  // The faces the window paints with (the results view's controls keep
  // their own, in the ResultsController).
  struct Fonts {
    QFont title, tree, status, statusItalic, filterCaption, percent;
  } fonts_;

  QMenu* extrasMenu_ = nullptr;
  QMenu* mainMenu_ = nullptr;
  QMenu* methodsMenu_ = nullptr;

  QWidget* driveFrame_ = nullptr;
  CColumnTreeCtrl* tree_ = nullptr;
  std::array<CSysButton*, 5> sysButtons_{};
  CDoButton* backCancel_ = nullptr;
  CDoButton* pauseResume_ = nullptr;
  CDoButton* saveSession_ = nullptr;
  QTimer* timer1_ = nullptr;
  QPointer<CHexViewerWnd> hexViewer_;
  QPointer<CAboutWnd> about_;
  QPointer<CTutorialWnd> tutorial_;
  QPointer<CLogViewWnd> errors_;
  QPointer<QWidget> preferences_;
  std::unique_ptr<ProtectionScreen> protectScreen_;
  std::unique_ptr<ActionState> actions_;
  // Made by the constructor, destroyed after the destructor's body: the
  // window's entry points and the end of the session reach it meanwhile.
  std::unique_ptr<ResultsController> results_;
};

// Steps of the program's start after the application object: the window,
// its drive list, views and buttons, mode -1, shown, laid out, the update
// checker, then (after the first paint, which shows "Loading...") the disk
// list and mode -1 again. Null `service`: the window makes the process's
// CService and connects it. The program sets `seams.machineDisks`. The
// caller owns the window.
std::unique_ptr<CMainFrame> StartMainWindow(const MainFrameSeams& seams,
                                            std::unique_ptr<ServiceClient> service = nullptr);

}  // namespace qx
