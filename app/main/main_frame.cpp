#include "app/main/main_frame.h"

#include <QAction>
#include <QMouseEvent>
#include <QPainter>
#include <QDateTime>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QMetaObject>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <thread>

#include <QVBoxLayout>
#include "app/main/drive_list_controller.h"
#include "app/main/feed_update_checker.h"
#include "app/main/list_drive.h"
#include "app/main/main_frame_action_state.h"
#include "app/main/service_status.h"
#include "app/windows/hex_viewer_wnd.h"
#include "common/text/ui_strings.h"
#include "common/text/version_info.h"
#include "scancontrol/session/data_folder.h"
#include "scancontrol/ui/column_tree_ctrl.h"
#include "scancontrol/ui/profile.h"
#include "scancontrol/ui/scan_ui_view.h"
#include "scancontrol/ui/ui_log.h"
#include "storage/disks/disk.h"
#include "storage/disks/part.h"
#include "storage/disks/service_client.h"
#include "storage/model/scanner_rezult.h"
#include "storage/text/format_string.h"
#include "storage/text/size_text.h"
#include "uikit/base/main_window.h"
#include "uikit/base/skin_registry.h"
#include "uikit/base/teardown.h"
#include "uikit/base/ui_font.h"
#include "uikit/controls/do_button.h"
#include "uikit/controls/skin_edit.h"
#include "uikit/controls/sys_button.h"
#include "uikit/html/html_static.h"
#include "uikit/msgbox/message_box.h"

namespace qx {
namespace {

CMainFrame* g_instance = nullptr;

QString Str(uint32_t id) { return QString::fromStdU16String(LoadUiString(id)); }
QString OneLine(uint32_t id) { return QString::fromStdU16String(LoadUiStringOneLine(id)); }

// A menu or tray text: a lone "&" would underline the next letter.
QString MenuText(QString text) {
  if (text.contains(QLatin1Char('&')) && !text.contains(QStringLiteral("&&")))
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return text;
}

// The engine's view of this window: the Qt view over the results tree, which
// also hands the window the steps of a mode switch.
class MainFrameQtView final : public ScanUiView {
 public:
  MainFrameQtView(CMainFrame& window, CColumnTreeCtrl& tree) : ScanUiView(window, tree), window_(window) {}
  void UiModeChanged(int previous, int mode) override { window_.ApplyUiMode(previous, mode); }
  void RefreshProtectionScreen() override {
    if (ProtectionScreen* screen = window_.ProtectScreen()) screen->Refresh();
  }
  // Called by EndSession only, once the session's worker is joined and its
  // notices are dropped, right before the result is freed: the preview and
  // the hex viewer let go of it first, and the checked files belong to it.
  void ClearResultsView() override {
    window_.LetGoOfSession();
    ScanUiView::ClearResultsView();
    window_.CheckedFiles().clear();
  }

 private:
  CMainFrame& window_;
};

constexpr uint32_t kGroupNameIds[5] = {10035, 10099, 10168, 10530, 10464};  // by FoundFileGroup
constexpr uint64_t kLogLimit = 0x2000000;

// "Recovered %llu files of %llu (%s of %s). %llu error(s)."
std::u16string RecoveredStatusText(const CScannerRezult& result) {
  return FormatString(LoadUiString(11214), result.filesRecovered.load(), result.filesToRecover.load(),
                      FormatSizeText(result.bytesRecovered.load()), FormatSizeText(result.bytesToRecover.load()),
                      result.errorCount.load());
}

}  // namespace

CMainFrame* CMainFrame::Instance() { return g_instance; }

CMainFrame::CMainFrame(const MainFrameSeams& seams, std::unique_ptr<ServiceClient> service)
    : CBackFrame(nullptr, kMainWindowPieces, kMinimumContent), seams_(seams), service_(std::move(service)) {
  g_instance = this;
  setObjectName(QStringLiteral("mainFrame"));
  LoadPngResourceImage(logo_, 397, nullptr, true);
  defaultRecoverFolder_ = qx::DefaultRecoverFolder();
  UiLog(QStringLiteral("Start QX version %1")
            .arg(QString::fromStdU16String(GetVersionInfoString(u"FileVersion"))));
  UiLog(QDateTime::currentDateTime().toString(QStringLiteral("MM/dd/yyyy HH:mm:ss")));
  for (size_t group = 0; group < groupNames_.size(); ++group)
    groupNames_[group] = u"\\" + LoadUiString(kGroupNameIds[group]);

  state_.SetBridge(&bridge_);
  SetTheMainFrame(&state_);
  SetTheMainWindow(this, [this]() -> QMenu* {
    // The commands that start something new are open only on the start page.
    const bool open = state_.Mode() <= kModeProtection && !state_.protectionScreen;
    for (int id : {1010, 1011, 1012, 1017})
      if (QAction* action = MenuAction(mainMenu_, id)) action->setEnabled(open);
    return mainMenu_;
  });
  setWindowTitle(QStringLiteral("Quarnex"));
  OnCreate();
  LoadEmbeddedFonts();
  driveListController_ = std::make_unique<DriveListController>(*this, seams_);
  connect(driveListController_.get(), &DriveListController::refreshed, this, &CMainFrame::driveListRefreshed);
  connect(driveListController_.get(), &DriveListController::freeSpaceRead, this, &CMainFrame::freeSpaceRead);
  connect(driveListController_.get(), &DriveListController::protectionStatesRead, this,
          &CMainFrame::protectionStatesRead);
  actions_ = std::make_unique<ActionState>(*this, service_.get());
  results_ = std::make_unique<ResultsController>(*this);
  // The service's news (a volume's records erased) reach the window.
  serviceNotices_ = ConnectServiceNotices(service_.get(), bridge_);
  if (service_) serviceStatus_ = std::make_unique<ServiceStatus>(service_, seams_.startThread);
  InitPreviewPopup();
  driveListController_->StartDeviceMonitor();
  if (!seams_.updater) {
    ownUpdater_ = std::make_unique<FeedUpdateChecker>(QString::fromStdU16String(GetVersionInfoString(u"ProductVersion")));
    seams_.updater = ownUpdater_.get();
  }
  PreCreateWindow();
  UpdateProtectionMenuItems();
}

void CMainFrame::InitPreviewPopup() {
  if (seams_.preview) return;
  const PreviewFactory make = seams_.makePreview ? *seams_.makePreview : DefaultPreview();
  if (make) ownPreview_ = make(*this);
  seams_.preview = ownPreview_.get();
}

void CMainFrame::UpdateProtectionMenuItems() {
  ApplyServiceState(serviceConnected_.load());
  // A service that does not answer would hold the window for the request's
  // time-out: the question runs on the window's worker and the answer comes
  // back queued.
  if (serviceStatus_) serviceStatus_->AskRunning([this](bool connected) { ApplyServiceState(connected); });
}

void CMainFrame::ReadProtectionStates() { driveListController_->ReadProtectionStates(); }

void CMainFrame::ApplyServiceState(bool connected) {
  const bool changed = serviceConnected_.exchange(connected) != connected;
  // Started or stopped: what each volume's protection is may have changed.
  if (changed) ReadProtectionStates();
  const QString text = MenuText(Str(connected ? 10987 : 10405));
  if (QAction* item = MenuAction(mainMenu_, 1017)) item->setText(text);
  if (changed && seams_.tray && !trayMenu_.empty()) {
    for (auto& item : trayMenu_)
      if (item.id == 1034) item.text = text;
    seams_.tray->SetMenu(trayMenu_, [this](int id) { emit commandChosen(id); });
  }
  emit serviceStateKnown(connected);
}

void CMainFrame::OnCreate() {
  QImage icon;
  if (LoadPngResourceImage(icon, 127, nullptr, false)) smallIcon_ = QIcon(QPixmap::fromImage(icon));
  if (seams_.tray && seams_.tray->Create(OneLine(10411), smallIcon_)) {
    BuildTrayMenu(false);
    seams_.tray->ShowBalloon(Str(10411), Str(10476), 10, smallIcon_);
  } else {
    UiLog(QStringLiteral("Failed to create tray icon"));
    // The ready notice has no balloon to go to; it is only recorded.
    UiLog(Str(10476));
  }
  setWindowIcon(smallIcon_);
}

void CMainFrame::LoadEmbeddedFonts() {
  if (!InstallUiFonts())
    ShowHtmlMessageBox(QStringLiteral("Error"), QStringLiteral("Font add fails"), Str(10150));
}

CMainFrame::~CMainFrame() {
  // The service's news no longer reach this window (the service may outlive
  // it), and the questions to it end (a request in flight fails at once), so
  // nothing they answer arrives while the window goes.
  serviceNotices_.reset();
  if (serviceStatus_) serviceStatus_->Stop();
  // The disk list's workers (free space, refreshes, attaches) end before
  // the bridge they answer through is closed.
  driveListController_->Stop();
  // The log is emptied at exit once it passed 32 MiB, so it never fills the disk.
  std::error_code error;
  const std::filesystem::path log = std::filesystem::path(DataFolderPath()) / "qx.log";
  const auto size = std::filesystem::file_size(log, error);
  if (!error && size > kLogLimit) std::filesystem::resize_file(log, 0, error);
  if (timer1_) timer1_->stop();
  if (seams_.preview && state_.Mode() == kModeResults) seams_.preview->Stop();
  // The popup's worker reads through the selected file system: it goes
  // while the session is still there.
  if (ownPreview_) {
    seams_.preview = nullptr;
    ownPreview_.reset();
  }
  delete hexViewer_.data();
  delete errors_.data();
  // The session ends while the view and the disk list are still there.
  state_.SetUiMode(kModeNoDrive);
  // The scan workers' environment and the service's queries go before the
  // service does.
  actions_.reset();
  if (seams_.updater) seams_.updater->Cleanup();
  state_.SetView(nullptr);
  view_.reset();
  bridge_.Close();
  state_.SetBridge(nullptr);
  driveListController_.reset();
  serviceStatus_.reset();
  // The screen's worker asks the service: it is joined before the service goes.
  protectScreen_.reset();
  service_.reset();
  SetTheMainFrame(nullptr);
  SetTheMainWindow(nullptr);
  if (g_instance == this) g_instance = nullptr;
  DisconnectChildrenFrom(*this);
}

QRect CMainFrame::InitialContentRect(const QRect& available) {
  const bool small = available.width() < 1025;
  int width = available.width() * (small ? 90 : 70) / 100;
  int height = available.height() * (small ? 80 : 60) / 100;
  width = std::max(width, kMinimumContent.width());
  height = std::max(height, kMinimumContent.height());
  QRect rect(0, 0, width, height);
  rect.moveCenter(available.center());
  // A screen smaller than the minimum keeps the window's top-left on it.
  if (rect.left() < available.left()) rect.moveLeft(available.left());
  if (rect.top() < available.top()) rect.moveTop(available.top());
  return rect;
}

void CMainFrame::PreCreateWindow() {
  QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!where) return;
  const QRect content = InitialContentRect(where->availableGeometry());
  const QMargins margins = Margins();
  setGeometry(content.marginsAdded(margins));
}

QMenu* CMainFrame::NewMenu(const char* name) {
  auto* menu = new QMenu(this);
  menu->setObjectName(QString::fromLatin1(name));
  connect(menu, &QMenu::triggered, this, [this](QAction* action) { emit commandChosen(action->data().toInt()); });
  return menu;
}

QAction* CMainFrame::AddCommand(QMenu* menu, int id, const QString& text) {
  QAction* action = menu->addAction(MenuText(text));
  action->setData(id);
  return action;
}

QAction* CMainFrame::MenuAction(QMenu* menu, int id) const {
  if (!menu) return nullptr;
  for (QAction* action : menu->actions())
    if (!action->isSeparator() && action->data().toInt() == id) return action;
  return nullptr;
}

bool CMainFrame::CreateViews() {
  const QRect c = Client();
  fonts_.title = CreateUiFont(QStringLiteral("Segoe WP N"), 23);
  fonts_.tree = CreateUiFont(QStringLiteral("Segoe WP N Semibold"), 10);
  fonts_.status = fonts_.tree;
  fonts_.statusItalic = CreateUiFont(QStringLiteral("Segoe WP N"), 10, true);
  fonts_.filterCaption = CreateUiFont(QStringLiteral("Segoe WP N"), 16);

  // The drive list's frame; the drive list itself fills it.
  driveFrame_ = new QWidget(this);
  driveFrame_->setObjectName(QStringLiteral("driveListFrame"));
  auto* frameLayout = new QVBoxLayout(driveFrame_);
  frameLayout->setContentsMargins(0, 0, 0, 0);
  auto* driveList = new CListDrive(driveFrame_);
  frameLayout->addWidget(driveList);
  driveListController_->SetList(driveList);

  tree_ = new CColumnTreeCtrl(this);
  tree_->setObjectName(QStringLiteral("resultsTree"));
  tree_->setGeometry(c.left() + 250, c.top() + 154, c.width() - 250, c.height() - 154 - 4);
  tree_->CreateChildControls();
  tree_->AddHeaderColumn(0, Str(10064), 285);
  tree_->AddHeaderColumn(1, Str(11220), 135);
  tree_->AddHeaderColumn(2, Str(10725), 80);
  tree_->AddHeaderColumn(3, Str(10665), 110);
  tree_->minimumFirstColumnWidth = 280;
  tree_->setFont(fonts_.tree);
  tree_->StretchFirstColumn();
  tree_->hide();
  view_ = std::make_unique<MainFrameQtView>(*this, *tree_);
  state_.SetView(view_.get());

  extrasMenu_ = NewMenu("extrasMenu");
  AddCommand(extrasMenu_, 1004, OneLine(10440));
  AddCommand(extrasMenu_, 1005, Str(11309));

  const bool connected = serviceConnected_.load();
  mainMenu_ = NewMenu("mainMenu");
  AddCommand(mainMenu_, 1010, OneLine(10175));
  AddCommand(mainMenu_, 1011, Str(11186));
  AddCommand(mainMenu_, 1012, Str(11063));
  AddCommand(mainMenu_, 1017, Str(connected ? 10987 : 10405));
  mainMenu_->addSeparator();
  AddCommand(mainMenu_, 1018, Str(11198));
  mainMenu_->addSeparator();
  AddCommand(mainMenu_, 1013, Str(11054));
  AddCommand(mainMenu_, 1015, Str(10807));
  AddCommand(mainMenu_, 1020, Str(10272));
  AddCommand(mainMenu_, 1014, Str(10889));

  methodsMenu_ = NewMenu("methodsMenu");
  AddCommand(methodsMenu_, 1106, QString());
  AddCommand(methodsMenu_, 1107, Str(10142));
  AddCommand(methodsMenu_, 1110, Str(10470));
  AddCommand(methodsMenu_, 1109, Str(11239));
  AddCommand(methodsMenu_, 1108, Str(11302));
  AddCommand(methodsMenu_, 1112, Str(11210));

  results_->CreateFilterMenus();

  results_->CreateDestinationControls(c, defaultRecoverFolder_);

  // The protection screen, in its place below the header; none when the
  // program has none.
  const ProtectionScreenFactory makeScreen = seams_.protectScreen ? *seams_.protectScreen : DefaultProtectionScreen();
  if (makeScreen) protectScreen_ = makeScreen(*this);
  if (protectScreen_) {
    QWidget* screen = protectScreen_->Widget();
    screen->setParent(this);
    if (screen->objectName().isEmpty()) screen->setObjectName(QStringLiteral("protectScreen"));
    screen->setGeometry(QRect(QPoint(c.left(), c.top() + 65), QPoint(c.right(), c.bottom() - 4)));
    screen->hide();
  }
  return true;
}

bool CMainFrame::CreateButtons() {
  const QRect c = Client();
  hexViewer_ = nullptr;
  const char* sysNames[5] = {"sysClose", "sysMaximize", "sysMinimize", "sysMainMenu", "sysNotifier"};
  for (int kind = 0; kind < 3; ++kind)
    sysButtons_[kind] = new CSysButton(kind, this, QRect(c.right() + 1 - 36 - 36 * kind, c.top() + 24, 18, 18));
  sysButtons_[3] = new CSysButton(CSysButton::kMainMenu, this, QRect(c.right() + 1 - 178, c.top() + 22, 32, 22));
  sysButtons_[3]->LoadStateImages(335, 326, 336);
  sysButtons_[4] = new CSysButton(CSysButton::kNotifier, this, QRect(c.left() + 10, c.bottom() + 1 - 40, 18, 18));
  sysButtons_[4]->LoadStateImages(317, 319, 318);
  sysButtons_[4]->hide();
  for (int i = 0; i < 5; ++i) sysButtons_[i]->setObjectName(QString::fromLatin1(sysNames[i]));

  const uint32_t format = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS;
  auto action = [&](const char* name, const QRect& rect) {
    auto* button = new CDoButton(rect, this);
    button->setObjectName(QString::fromLatin1(name));
    button->textFormat = format;
    button->hide();
    return button;
  };
  backCancel_ = action("backCancel", QRect(QPoint(c.left() + 264, c.top() + 16), QPoint(c.left() + 373, c.top() + 47)));
  pauseResume_ = action("pauseResume", QRect(QPoint(c.left() + 390, c.top() + 16), QPoint(c.left() + 499, c.top() + 47)));
  saveSession_ = action("saveSession", QRect(QPoint(c.left() + 516, c.top() + 16), QPoint(c.left() + 685, c.top() + 47)));
  saveSession_->SetIconImage(416);
  saveSession_->SetPressedIconImage(417);
  saveSession_->SetHoverIconImage(418);
  connect(backCancel_, &CDoButton::clicked, this, [this] { emit commandChosen(1050); });
  connect(pauseResume_, &CDoButton::clicked, this, [this] { emit commandChosen(1051); });
  connect(saveSession_, &CDoButton::clicked, this, [this] { emit commandChosen(1052); });

  results_->CreateRecoverButton(c);

  results_->CreateFilterControls(c);

  auto* diskFilterLink = new CXHTMLStatic(this);
  diskFilterLink->setObjectName(QStringLiteral("diskFilterLink"));
  diskFilterLink->setAttribute(Qt::WA_TranslucentBackground);
  diskFilterLink->transparentBackground = true;
  diskFilterLink->commands.push_back({this, [this](uintptr_t) { OnDiskFilter(); }, 0,
                                       QStringLiteral("WM_APPLY_DISK_FILTER")});
  diskFilterLink->commands.push_back({this, [this](uintptr_t) { OnDiskFilter(); }, 0,
                                       QStringLiteral("WM_REMOVE_DISK_FILTER")});
  diskFilterLink->hide();
  driveListController_->SetFilterLink(diskFilterLink);
  ConnectActions();
  return true;
}

void CMainFrame::PlaceChild(QWidget* child, const QRect& rect) {
  if (child && child->geometry() != rect) child->setGeometry(rect);
}

void CMainFrame::UpdateWindowRegion() {
  const QRect c = Client();
  const int L = c.left(), T = c.top(), R = c.right() + 1, B = c.bottom() + 1;
  SetCornerRadius(windowState() & Qt::WindowMaximized ? 0 : 5);
  PlaceChild(driveFrame_, QRect(QPoint(L, T + 98), QPoint(R - 1, B - 5)));
  if (protectScreen_) PlaceChild(protectScreen_->Widget(), QRect(QPoint(L, T + 65), QPoint(R - 1, B - 5)));
  if (tree_) {
    const QRect rect(QPoint(L + 250, T + 154), QPoint(R - 1, B - 5));
    if (tree_->geometry() != rect) {
      tree_->setGeometry(rect);
      tree_->StretchFirstColumn();
    }
  }
  for (int i = 0; i < 3; ++i) PlaceChild(sysButtons_[i], QRect(R - 36 - 36 * i, T + 24, 18, 18));
  PlaceChild(sysButtons_[3], QRect(R - 178, T + 22, 32, 22));
  PlaceChild(results_->RecoverButton(), QRect(R - 168, T + 103, 150, 32));
  PlaceChild(results_->FolderEdit(), QRect(L + 130, T + 109, std::max(0, c.width() - 344), 21));
  PlaceChild(results_->FolderPickerButton(), QRect(R - 210, T + 108, 16, 22));
  if (CXHTMLStatic* diskFilterLink = DiskFilterLink()) {
    const int textWidth = diskFilterLink->TotalTextWidth();
    const int width = textWidth >= 100 && textWidth <= 300 ? textWidth : 300;
    PlaceChild(diskFilterLink, QRect(QPoint(R - width - 18, T + 72), QPoint(R + 1, T + 91)));
  }
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
  CBackFrame::resizeEvent(event);
  UpdateWindowRegion();
  update();
}

void CMainFrame::InitUpdater() {
  UpdateWindowRegion();
  UpdateShadow();
  if (!timer1_) {
    timer1_ = new QTimer(this);
    timer1_->setObjectName(QStringLiteral("timer1"));
    connect(timer1_, &QTimer::timeout, this, [this] {
      // Only the progress band animates, and only while a scan runs in the results view.
      if (state_.busy && state_.Mode() == kModeResults && ScanRunning()) {
        const QRect c = Client();
        update(QRect(c.left(), c.top() + 98, c.width(), 42));
      }
    });
  }
  timer1_->start(100);
  UpdateChecker* updater = seams_.updater;
  updater->SetFeedUrl(UpdateFeedAddress());
  updater->Init();
  updater->SetAutomaticCheck(true);
  updater->SetCanShutdownCallback([this] { return CanShutdownCallback(); });
  updater->SetShutdownRequestCallback([this] { ShutdownRequestCallback(); });
}

int CMainFrame::CanShutdownCallback() {
  if (state_.Mode() < kModeResults) return 1;
  auto show = [] {
    ShowHtmlMessageBox(QStringLiteral("Scan in progress"),
                       QStringLiteral("Updated version cannot be deployed while scanning is active. "
                                      "Please finish scanning and try again."),
                       Str(10150));
  };
  // The box belongs to the GUI thread; the checker's thread waits for it.
  if (QThread::currentThread() == thread())
    show();
  else
    QMetaObject::invokeMethod(this, show, Qt::BlockingQueuedConnection);
  return 0;
}

void CMainFrame::ShutdownRequestCallback() {
  QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}

bool CMainFrame::ScanRunning() const {
  CScannerRezult* result = state_.CurrentResult();
  return result && result->scanning.load();
}

void CMainFrame::BuildTrayMenu(bool brief) {
  if (!seams_.tray) return;
  std::vector<TrayIcon::MenuItem> items;
  auto add = [&](int id, const QString& text) { items.push_back({id, MenuText(text)}); };
  add(1030, Str(10194));
  items.push_back({0, QString()});
  if (brief) {
    add(1040, Str(10807));
    add(1036, Str(10889));
    add(1037, Str(10586));
    add(1038, Str(11008));
  } else {
    const bool connected = serviceConnected_.load();
    add(1031, Str(11063));
    add(1032, Str(11186));
    add(1033, OneLine(10175));
    add(1034, Str(connected ? 10987 : 10405));
    if (Mode() != kModeConstructed) add(1035, Str(11198));
    add(1040, Str(10807));
    add(1029, Str(11054));
    add(1036, Str(10889));
    add(1037, Str(10586));
    add(1038, Str(11008));
  }
  trayMenu_ = items;
  seams_.tray->SetMenu(items, [this](int id) { emit commandChosen(id); });
}

void CMainFrame::ApplyUiMode(int previous, int mode) {
  if (constructed_) previous = kModeConstructed;
  constructed_ = false;
  CScannerRezult* result = state_.CurrentResult();
  if (mode == kModeResults && previous != kModeResults) {
    if (seams_.preview) seams_.preview->Start();
  }
  if (mode != kModeResults && previous == kModeResults) {
    if (seams_.preview) seams_.preview->Stop();
    delete hexViewer_.data();
  }
  if (mode >= kModeResults && previous < kModeResults) {
    state_.progressPos = 0;
    state_.progressTotal = 1;
  }
  if (mode == kModeNoDrive) results_->ForgetFilterSteps();
  if (QAction* check = MenuAction(mainMenu_, 1013)) check->setEnabled(mode != kModeResults);

  const bool protection = state_.protectionScreen != 0;
  const bool startPage = mode <= kModeProtection && !protection;
  auto setVisible = [](QWidget* widget, bool visible) {
    if (widget) widget->setVisible(visible);
  };
  setVisible(DiskFilterLink(), driveListController_->PartitionsHidden() && startPage);
  // Until the disk list was first read the frame stays hidden and the
  // window says "Loading...".
  setVisible(driveFrame_, startPage && !driveListController_->Loading());
  if (protectScreen_) setVisible(protectScreen_->Widget(), protection);
  setVisible(backCancel_, mode >= kModeResults || protection);
  bool pause = false;
  if (mode == kModeResults) pause = result && (result->scanning.load() || !result->completed);
  if (mode == kModeRecovery) pause = result && result->recovering.load();
  setVisible(pauseResume_, pause);
  setVisible(saveSession_, mode >= kModeResults);
  if (saveSession_) saveSession_->setEnabled(view_ && view_->Results().ListedFileCount() != 0);
  const bool results = mode == kModeResults;
  setVisible(tree_, results);
  results_->ShowFilterControls(results);
  results_->ShowDestinationControls(false);

  if (mode != previous) BuildTrayMenu(mode > kModeProtection || protection);

  auto caption = [](CDoButton* button, uint32_t textId, int normal, int hover, int pressed) {
    if (!button) return;
    button->setText(Str(textId).toUpper());
    button->SetIconImage(normal);
    button->SetHoverIconImage(hover);
    button->SetPressedIconImage(pressed);
  };
  if (protection) {
    caption(backCancel_, 10986, 407, 409, 408);
  } else if (mode < kModeResults) {
    // The drive list takes the focus once it exists.
    if (driveFrame_ && !driveFrame_->children().isEmpty())
      if (auto* list = driveFrame_->findChild<QWidget*>(QStringLiteral("driveList"))) list->setFocus();
  }
  if (saveSession_) saveSession_->setText(OneLine(10374).toUpper());
  if (mode == kModeResults) {
    const bool running = !result || result->scanning.load();
    if (running) {
      caption(pauseResume_, 11106, 410, 412, 411);
      caption(backCancel_, 10462, 419, 421, 420);
    } else {
      caption(pauseResume_, 11169, 413, 415, 414);
      caption(backCancel_, 10986, 407, 409, 408);
    }
    if (result && !result->scanning.load()) {
      state_.progressPos = 1;
      state_.progressTotal = 1;
      uint32_t methodId = 11239;
      switch (result->kind) {
        case 0: methodId = 11302; break;
        case 2: case 4: methodId = 10431; break;
        case 8: methodId = 11318; break;
        case 16: methodId = 10823; break;
        default: break;
      }
      state_.statusText = LoadUiString(methodId) + u" / " + state_.SelectedPartitionName();
      results_->ShowDestinationControls(true);
    }
  }
  if (mode == kModeRecovery) {
    if (result && result->paused.load())
      caption(pauseResume_, 11169, 413, 415, 414);
    else
      caption(pauseResume_, 11106, 410, 412, 411);
    if (result && result->recovering.load()) {
      caption(backCancel_, 10462, 419, 421, 420);
    } else {
      caption(backCancel_, 10986, 407, 409, 408);
      state_.progressPos = 1;
      state_.progressTotal = 1;
      if (result) state_.statusText = RecoveredStatusText(*result);
    }
  }
  update();
  if (CXHTMLStatic* diskFilterLink = DiskFilterLink()) diskFilterLink->update();
}

void CMainFrame::RedrawDriveList() {
  if (driveFrame_) driveFrame_->update();
}

CDriveRoute& CMainFrame::Drives() { return driveListController_->Drives(); }

CListDrive* CMainFrame::DriveList() const { return driveListController_->List(); }

CXHTMLStatic* CMainFrame::DiskFilterLink() const { return driveListController_->FilterLink(); }

void CMainFrame::RefreshDriveList() { driveListController_->RefreshDriveList(); }

bool CMainFrame::DiskListBusy() const { return driveListController_->DiskListBusy(); }

void CMainFrame::ReadFreeSpace() { driveListController_->ReadFreeSpace(); }

void CMainFrame::OnDiskFilter() { driveListController_->OnDiskFilter(); }

int CMainFrame::HiddenItemCount() const { return driveListController_->HiddenItemCount(); }

bool CMainFrame::PartitionsHidden() const { return driveListController_->PartitionsHidden(); }

bool CMainFrame::ShowTrayNotice(const QString& title, const QString& text) {
  if (!seams_.tray || !seams_.tray->Exists()) return false;
  seams_.tray->ShowBalloon(title, text, 10, smallIcon_);
  lastTrayText_ = text;
  return true;
}

void CMainFrame::LetGoOfSession() {
  // The previews asked for go with the session, a decode in flight is
  // abandoned (its job reads only its own copy, so nothing waits for it).
  if (seams_.preview) seams_.preview->Hide();
  // As leaving the results view does: deleted directly, nothing stored. Its
  // reader is stopped and joined here, once the session's notices are
  // dropped, so nothing handled meanwhile can end the session twice.
  delete hexViewer_.data();
}

void CMainFrame::mouseDoubleClickEvent(QMouseEvent* event) {
  // A double click on a free point toggles maximise, as the caption would.
  if (windowState() & Qt::WindowMaximized)
    showNormal();
  else
    showMaximized();
  event->accept();
}

void CMainFrame::changeEvent(QEvent* event) {
  CBackFrame::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) {
    // Minimised, the secondary windows go with the window; restored, they come back.
    const bool minimised = windowState() & Qt::WindowMinimized;
    if (hexViewer_) hexViewer_->setVisible(!minimised);
    if (errors_) errors_->setVisible(!minimised);
    // The maximise button follows the window however it was maximised.
    if (sysButtons_[CSysButton::kMaximize]) sysButtons_[CSysButton::kMaximize]->SetMaximized(isMaximized());
    UpdateWindowRegion();
  } else if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
    if (hexViewer_ && hexViewer_->isVisible()) hexViewer_->raise();
    // A window-modal about, preferences or tutorial window keeps the focus.
    for (QWidget* modal : {static_cast<QWidget*>(preferences_.data()), static_cast<QWidget*>(about_.data()),
                           static_cast<QWidget*>(tutorial_.data())})
      if (modal && modal->isVisible()) {
        modal->raise();
        modal->activateWindow();
        break;
      }
  }
}

std::unique_ptr<CMainFrame> StartMainWindow(const MainFrameSeams& seams, std::unique_ptr<ServiceClient> service) {
  // The process's client of the protection service; connecting never waits
  // for a service that does not run.
  if (!service) service = MakeProcessServiceClient();
  auto window = std::make_unique<CMainFrame>(seams, std::move(service));
  window->CreateViews();
  window->CreateButtons();
  window->DriveListControl().BeginLoading();
  window->SetUiMode(kModeNoDrive);
  window->show();
  window->UpdateWindowRegion();
  window->InitUpdater();
  // The disk list is read after the first paint, so a new user sees
  // "Loading..." rather than an empty window while the disks are opened;
  // a window that is never painted (started minimised) reads it anyway.
  QPointer<CMainFrame> guard(window.get());
  QTimer::singleShot(1000, window.get(), [guard] {
    if (guard) guard->DriveListControl().FirstRefresh();
  });
  return window;
}

}  // namespace qx
