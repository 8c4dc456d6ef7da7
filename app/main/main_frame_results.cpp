// The results view's actions: filters, kind tabs, Recover, Save session,
// Back/Cancel, Pause/Resume, check marks, the results tree's keys, menu and
// lazy folders, and the requests that show a found file.
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QPersistentModelIndex>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <memory>

#include "app/main/main_frame.h"
#include "app/main/main_frame_action_state.h"
#include "app/windows/hex_viewer_wnd.h"
#include "app/windows/log_view_wnd.h"
#include "scancontrol/recovery/destination_check.h"
#include "scancontrol/recovery/recover_thread.h"
#include "scancontrol/scan/scan_session.h"
#include "scancontrol/session/save_session.h"
#include "scancontrol/ui/profile.h"
#include "scancontrol/ui/recovery_ui.h"
#include "scancontrol/ui/scan_ui_view.h"
#include "scancontrol/ui/task_dialogs.h"
#include "scancontrol/ui/ui_log.h"
#include "storage/disks/disk.h"
#include "storage/disks/part.h"
#include "storage/fsscan/walk_state.h"
#include "storage/model/abstract_file.h"
#include "storage/model/abstract_folder.h"
#include "storage/model/scanner_rezult.h"
#include "storage/text/file_type_tables.h"
#include "storage/text/format_string.h"
#include "storage/text/size_text.h"
#include "storage/text/system_helpers.h"
#include "storage/text/ui_strings.h"
#include "uikit/controls/column_tree_ctrl.h"
#include "uikit/controls/do_button.h"
#include "uikit/controls/skin_edit.h"
#include "uikit/msgbox/message_box.h"

namespace qx {
namespace {

QString Str(uint32_t id) { return QString::fromStdU16String(LoadUiString(id)); }
QString Formatted(uint32_t id, const QString& argument) {
  return QString::fromStdU16String(FormatString(LoadUiString(id), argument.toStdU16String()));
}

constexpr int kAnswerNo = kMessageBoxFirstButton + 1;  // the second button; the first is Yes
constexpr uint32_t kTextSessionNotSavedTitle = 20005;
constexpr uint32_t kTextSessionNotSavedTo = 20007;

// The modifiers held with the last Enter pressed in the results tree: the
// tree's key signal is queued, and by the time it is handled the keys may
// have been let go.
class EnterModifiers : public QObject {
 public:
  using QObject::QObject;
  Qt::KeyboardModifiers last;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) last = key->modifiers();
    }
    return QObject::eventFilter(watched, event);
  }
};

CAbstract* ObjectOf(void* item) {
  return item ? static_cast<ColumnTreeModel::Node*>(item)->object : nullptr;
}

QString PickSessionSavePath(QWidget* owner, const QString& proposed) {
  QFileDialog dialog(owner);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(QStringLiteral("qxwscan"));
  dialog.setNameFilter(QStringLiteral("Quarnex Scan (*.qxwscan)"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setDirectory(QFileInfo(proposed).absolutePath());
  dialog.selectFile(QFileInfo(proposed).fileName());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().first();
}

// org.freedesktop.FileManager1.ShowItems on the session bus.
bool ShowItemOverDBus(const QString& path) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
  const QDBusMessage answer = bus.call(call, QDBus::Block, 3000);
  return answer.type() == QDBusMessage::ReplyMessage;
}

// A typed folder: "~" is the home folder, a relative one lies below it.
QString ExpandedFolder(QString text) {
  text = text.trimmed();
  if (text == QStringLiteral("~") || text.startsWith(QStringLiteral("~/")))
    text = QDir::homePath() + text.mid(1);
  if (!text.isEmpty() && QDir::isRelativePath(text)) text = QDir::homePath() + QLatin1Char('/') + text;
  return QDir::cleanPath(text);
}

// The nearest folder of `path` or above it that exists.
std::string NearestExisting(std::string path) {
  std::error_code error;
  while (!path.empty() && !std::filesystem::exists(path, error)) {
    const std::string parent = std::filesystem::path(path).parent_path().string();
    if (parent == path) break;
    path = parent;
  }
  return path;
}

}  // namespace

void CMainFrame::OnButtonClicked(QWidget* button) {
  if (!button) return;
  if (button == sizeButton_) return OnFilterButton(true);
  if (button == dateButton_) return OnFilterButton(false);
  if (button == folderPicker_) {
    ChooseRecoveryFolder(*this, actions_->seams.pickFolder ? actions_->seams.pickFolder : FolderPicker(PickFolder));
    return;
  }
  for (int tab = 0; tab < int(tabs_.size()); ++tab)
    if (button == tabs_[tab]) return OnTabClicked(tab);
  if (button == recover_) return OnRecover();
  if (button == saveSession_) return OnSaveSession();
  if (button == backCancel_) return OnBackCancel();
  if (button == pauseResume_) return OnPauseResume();
  // Any other button goes to the protection screen while it shows.
  if (state_.protectionScreen && protectScreen_) protectScreen_->ButtonClicked(button);
}

// --- filters ---

void CMainFrame::SyncResultsFilter() {
  if (!view_) return;
  ResultsFilterChoice& filter = view_->Results().filter;
  filter.kind = static_cast<FileKind>(std::clamp(selectedTab_, 0, 5));
  filter.sizeStep = size_t(sizeIndex_);
  filter.ageStep = size_t(dateIndex_);
  filter.searchText = searchBox_ ? searchBox_->text().toStdU16String() : std::u16string();
}

void CMainFrame::RebuildResultsList() {
  // The rebuild deletes every folder row: the preview shown and the ones
  // still waiting for their quiet spell go with the old list.
  if (seams_.preview) seams_.preview->Hide();
  SyncResultsFilter();
  ++actions_->rebuilds;
  if (view_ && state_.CurrentResult()) view_->Results().AddFoundFilesToList(std::nullopt);
  if (tree_) tree_->Repaint();
  update();
}

void CMainFrame::OnFilterButton(bool size) {
  QMenu* menu = size ? sizeMenu_ : dateMenu_;
  CDoButton* button = size ? sizeButton_ : dateButton_;
  if (!menu || !button) return;
  const int first = size ? kSizeFilterFirst : kDateFilterFirst;
  int& index = size ? sizeIndex_ : dateIndex_;
  const int before = index;
  QPointer<CMainFrame> alive(this);
  QAction* chosen = menu->exec(button->mapToGlobal(QPoint(0, button->height())));
  if (!alive) return;
  const QList<QAction*> actions = menu->actions();
  if (!chosen) {
    // Nothing chosen: the marks stay where they were.
    for (int i = 0; i < actions.size(); ++i) actions[i]->setChecked(i == before);
    return;
  }
  const int chosenIndex = chosen->data().toInt() - first;
  if (chosenIndex < 0 || chosenIndex >= actions.size() || chosenIndex == before) return;
  for (int i = 0; i < actions.size(); ++i) actions[i]->setChecked(i == chosenIndex);
  index = chosenIndex;
  if (size) {
    button->setText(chosenIndex == 0 ? Str(11245)
                                     : QStringLiteral("> ") + QString::fromStdU16String(
                                                                 std::u16string(SizeFilterSteps[chosenIndex])));
  } else {
    button->setText(chosenIndex == 0 ? Str(10491)
                                     : QString::fromStdU16String(std::u16string(AgeFilterSteps[chosenIndex])) +
                                           QStringLiteral(" ago"));
  }
  RebuildResultsList();
}

void CMainFrame::OnTabClicked(int tab) {
  if (seams_.preview) seams_.preview->Hide();
  if (tab == selectedTab_) return;
  SetTabSelected(tab);
  if (tabs_[tab]) tabs_[tab]->setFocus();
  RebuildResultsList();
}

// --- Recover ---

bool CMainFrame::CollectCheckedFiles(uint64_t* total) {
  CScannerRezult* result = state_.CurrentResult();
  checkedFiles_.clear();
  *total = 0;
  if (!result) return false;
  std::lock_guard<ResultLock> lock(result->lock);
  for (const auto& owned : result->files) {
    CAbstractFile* file = owned.get();
    if (!file || !file->checked) continue;
    file->recovered = 0;
    file->errorText.clear();
    checkedFiles_.push_back(file);
    *total += file->size;
  }
  return !checkedFiles_.empty();
}

void CMainFrame::OnRecover() {
  if (!state_.CurrentResult() || !state_.SelectedPartition()) return;
  // The folder picker, the boxes and the recovery's dialog run event loops
  // of their own, inside which a scan's end, a disk removal or a hand-over
  // may end the session. It is held until this returns, and after every
  // loop the result, the partition and its file system are read again, or
  // nothing more is done.
  MainFrameState::NestedLoopHold held(state_);
  if (state_.CurrentResult()->scanning.load()) {
    state_.stopRequested = 1;
    StopQuickScan(&state_);  // may wait in a dialog
    update();
    if (!held.Intact()) return;
  }
  state_.recoveryCancelRequested = 0;

  // The destination.
  QString folderText = folderEdit_ ? folderEdit_->text().trimmed() : QString();
  if (folderText.isEmpty()) {
    const FolderPicker& picker = actions_->seams.pickFolder ? actions_->seams.pickFolder : FolderPicker(PickFolder);
    const QString chosen = picker(this, Str(kTextChooseFolder), LastRecoverFolder());
    if (!held.Intact()) return;
    if (chosen.isNull()) {
      SetRecoveryFolderText(ProfileString(kProfileLastRecoverPath, DefaultRecoverFolder()));
      return;
    }
    folderText = chosen;
    WriteProfileString(kProfileLastRecoverPath, chosen);
  }
  const QString folder = ExpandedFolder(folderText);
  SetRecoveryFolderText(folder);
  const std::string destination = folder.toStdString();
  CAbstractFileSystem* fileSystem = state_.SelectedFileSystem();
  const std::vector<platform::StoragePiece> source =
      fileSystem ? SourceStorage(*fileSystem) : std::vector<platform::StoragePiece>();

  // A destination on the storage being read would overwrite the deleted
  // data: refused, before even a folder is made there.
  const std::string existing = NearestExisting(destination);
  const std::string onSource = DestinationFolderProblem(source, existing);
  if (!onSource.empty() && DestinationFolderProblem({}, existing).empty()) {
    UiLog(QStringLiteral("%1: %2").arg(folder, QString::fromStdString(onSource)));
    ShowHtmlMessageBox(Str(11244), QString::fromStdString(onSource), Str(10150));
    return;
  }
  auto refuse = [&](const std::string& why) {
    const QString text = Formatted(kTextFolderReadOnly, folder);
    UiLog(QStringLiteral("%1: %2").arg(text, QString::fromStdString(why).left(1024)));
    ShowHtmlMessageBox(Str(11244), text, Str(10150));
  };
  if (const std::string made = MakeDestinationFolder(source, destination); !made.empty()) return refuse(made);
  if (const QString probe = WriteProbeProblem(folder); !probe.isEmpty()) return refuse(probe.toStdString());
  WriteProfileString(kProfileLastRecoverPath, folder);
  if (!QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
    UiLog(Formatted(kTextFolderNotEmpty, folder));

  // Another partition of the scanned disk: the user decides. The list is a
  // copy: after a box its partitions may be gone with their disk.
  if (CPart* part = state_.SelectedPartition(); part && part->disk) {
    for (CPart* other : part->disk->Partitions()) {
      if (other == part || !other->fileSystem.FsInfo()) continue;
      if (DestinationFolderProblem(SourceStorage(other->fileSystem), destination).empty()) continue;
      const int answer = ShowHtmlMessageBox(Str(10942), Str(11176), Str(10263), Str(10177));
      if (!held.Intact() || answer == kAnswerNo) return;
    }
  }

  // What to recover: the checked files, else the selected row.
  CScannerRezult* result = state_.CurrentResult();
  result->paused = 0;
  result->recovering = 0;
  uint64_t total = 0;
  if (!CollectCheckedFiles(&total) && tree_) {
    const QModelIndex current = tree_->Tree()->currentIndex();
    CAbstract* object = current.isValid() ? tree_->Model()->NodeOf(current.siblingAtColumn(0))->object : nullptr;
    if (auto* selectedFolder = dynamic_cast<CAbstractFolder*>(object)) {
      selectedFolder->checkState = FolderCheckAll;
      SetSubtreeCheckState(1, selectedFolder->children);
      CollectCheckedFiles(&total);
    } else if (auto* file = dynamic_cast<CAbstractFile*>(object)) {
      file->checked = 1;
      file->errorText.clear();
      checkedFiles_.push_back(file);
      total = file->size;
    }
    tree_->Repaint();
  }
  if (checkedFiles_.empty()) return;

  const uint64_t free = actions_->seams.freeSpace ? actions_->seams.freeSpace(destination)
                                                  : GetUsableFreeSpace(destination);
  if (free < total) {
    const int answer = ShowHtmlMessageBox(Str(10981), Str(11094), Str(10263), Str(10177));
    if (!held.Intact()) return;
    if (answer == kAnswerNo) {
      SetUiMode(kModeResults);
      return;
    }
  }

  // The files to copy are those checked now (a recount may have run inside
  // a box), of the result and through the file system selected now.
  SetUiMode(kModeRecovery);
  RecoveryRequest request{state_.CurrentResult(), state_.SelectedFileSystem(), checkedFiles_, destination};
  RunRecoveryDialog(*this, request);
  if (!held.Intact()) return;
  SetUiMode(kModeResults);
  if (view_) view_->Results().RecomputeCheckStates();
  CountCheckedFiles();
  ShowRecoveryOutcome();
}

void CMainFrame::ShowRecoveryOutcome() {
  CScannerRezult* result = state_.CurrentResult();
  if (!result) return;
  const QString text = QString::fromStdU16String(
      FormatString(LoadUiString(11214), result->filesRecovered.load(), result->filesToRecover.load(),
                   FormatSizeText(result->bytesRecovered.load()), FormatSizeText(result->bytesToRecover.load()),
                   result->errorCount.load()));
  if (result->errorCount.load() == 0) {
    ShowHtmlMessageBox(Str(11003), text, Str(10150));
    return;
  }
  const QString report = QString::fromStdU16String(result->errorReport);
  if (ShowHtmlMessageBox(Str(11003), text, Str(10150), Str(10861)) != kAnswerNo) return;
  if (!errors_) {
    auto* errors = new CLogViewWnd(profile_, this);
    errors->CreateChildren();
    errors->setWindowTitle(QStringLiteral("Quarnex - Errors"));
    errors_ = errors;
  }
  errors_->SetText(report);
  errors_->show();
  errors_->raise();
  errors_->activateWindow();
  errors_->setFocus();
}

// --- Save session ---

void CMainFrame::OnSaveSession() {
  CPart* part = state_.SelectedPartition();
  if (!part || !state_.CurrentResult()) return;
  // The save dialog and the boxes run event loops of their own: the
  // session is held, and the partition read again after each (see OnRecover).
  MainFrameState::NestedLoopHold held(state_);
  const QDateTime now = actions_->seams.now ? actions_->seams.now() : QDateTime::currentDateTime();
  std::u16string displayName = part->GetDisplayName();
  if (displayName.empty()) displayName = state_.SelectedPartitionName();
  const QString name = DefaultSessionFileName(displayName, now);
  const QString proposed = LastRecoverFolder() + QLatin1Char('/') + name;
  const QString chosen = actions_->seams.pickSaveFile ? actions_->seams.pickSaveFile(this, proposed)
                                                      : PickSessionSavePath(this, proposed);
  if (chosen.isEmpty() || !held.Intact()) return;
  part = state_.SelectedPartition();
  const std::string path = chosen.toStdString();
  CAbstractFileSystem* fileSystem = state_.SelectedFileSystem();
  const std::vector<platform::StoragePiece> source =
      fileSystem ? SourceStorage(*fileSystem) : std::vector<platform::StoragePiece>();
  // Saved onto the storage being read, the scan would overwrite what it found.
  const std::string existing = NearestExisting(std::filesystem::path(path).parent_path().string());
  const std::string onSource = OutputFileProblem(source, path);
  if (!onSource.empty() && OutputFileProblem({}, path).empty() &&
      !DestinationFolderProblem(source, existing).empty()) {
    UiLog(QStringLiteral("%1: %2").arg(chosen, QString::fromStdString(onSource)));
    ShowHtmlMessageBox(Str(11244), QString::fromStdString(onSource), Str(10150));
    return;
  }
  if (part->disk) {
    for (CPart* other : part->disk->Partitions()) {
      if (other == part || !other->fileSystem.FsInfo()) continue;
      if (OutputFileProblem(SourceStorage(other->fileSystem), path).empty()) continue;
      const int answer = ShowHtmlMessageBox(Str(10942), Str(11001), Str(10263), Str(10177));
      if (!held.Intact() || answer == kAnswerNo) return;
    }
  }
  if (!SaveSession(state_, path))
    ShowHtmlMessageBox(Str(kTextSessionNotSavedTitle), Formatted(kTextSessionNotSavedTo, chosen), Str(10150));
}

// --- Back/Cancel and Pause/Resume ---

void CMainFrame::OnBackCancel() {
  ResetResultFilters();
  state_.protectionScreen = 0;
  if (state_.Mode() == kModeRecovery) {
    CScannerRezult* result = state_.CurrentResult();
    if (result && result->recovering.load()) {
      state_.recoveryCancelRequested = 1;
      if (CAbstractFileSystem* fs = state_.SelectedFileSystem()) fs->cancelRequested = 1;
      state_.PumpPendingMessage();
    }
    SetUiMode(kModeResults);
    RebuildResultsList();
    return;
  }
  if (ConfirmEndSession()) SetUiMode(kModeNoDrive);
}

void CMainFrame::OnPauseResume() {
  CScannerRezult* result = state_.CurrentResult();
  if (!result) return;
  if (state_.Mode() == kModeRecovery) {
    result->paused = result->paused.load() ? 0 : 1;
    SetUiMode(kModeRefresh);
    return;
  }
  if (result->scanning.load() || ScanWorking(state_)) {
    state_.stopRequested = 1;
    StopQuickScan(&state_);
    update();
    return;
  }
  if (result->completed) return;
  state_.stopRequested = 0;
  WalkStopRequested() = 0;
  SetUiMode(kModeResults);
  if (!StartDeepScan(actions_->env, result->GetDeepScanner() == nullptr))
    UiLog(QStringLiteral("The deep scan could not resume"));
}

// --- check marks ---

void CMainFrame::OnToggleCheck(CAbstract* object) {
  if (!view_ || !object) return;
  CScannerRezult* result = state_.CurrentResult();
  ToggleCheck(view_->Results(), object, result ? result->kind : 0);
  RecountCheckedFiles();
}

void CMainFrame::SetAllChecks(uint8_t state) {
  if (!view_) return;
  qx::SetAllChecks(view_->Results(), state);
  RecountCheckedFiles();
}

void CMainFrame::RecountCheckedFiles() {
  if (tree_) tree_->Repaint();
  update();
  // The header's "Selected %d files" counts what a recovery would copy now,
  // once the marks are set: a separate turn of the event loop, so that
  // marking 10^6 files and counting them never hold it up together.
  if (actions_->recountQueued) return;
  actions_->recountQueued = true;
  QPointer<CMainFrame> window(this);
  QTimer::singleShot(0, this, [window] {
    if (!window) return;
    window->actions_->recountQueued = false;
    window->CountCheckedFiles();
  });
}

void CMainFrame::CountCheckedFiles() {
  checkedFiles_.clear();
  if (CScannerRezult* result = state_.CurrentResult()) {
    std::lock_guard<ResultLock> lock(result->lock);
    checkedFiles_.reserve(result->files.size());
    for (const auto& owned : result->files)
      if (owned && owned->checked) checkedFiles_.push_back(owned.get());
  }
  if (tree_) tree_->Repaint();
  update();
}

// --- the results tree ---

void CMainFrame::OnTreeKey(int key) {
  if (key != Qt::Key_Return && key != Qt::Key_Enter) return;
  if (!tree_) return;
  const QModelIndex current = tree_->Tree()->currentIndex();
  void* item = current.isValid() ? tree_->Model()->NodeOf(current.siblingAtColumn(0)) : nullptr;
  auto* enter = tree_->Tree()->findChild<EnterModifiers*>(QStringLiteral("enterModifiers"));
  const Qt::KeyboardModifiers held = enter ? enter->last : QApplication::keyboardModifiers();
  if (held & Qt::ControlModifier) {
    if (auto* file = dynamic_cast<CAbstractFile*>(ObjectOf(item))) ShowHexViewer(file);
    return;
  }
  OnPreviewFile(item);
}

void CMainFrame::OnTreeSelectionChanged(void* item) {
  CAbstract* object = ObjectOf(item);
  auto* file = dynamic_cast<CAbstractFile*>(object);
  if (file && hexViewer_) hexViewer_->ShowFile(*file);
  // The visible preview follows the selection.
  if (seams_.preview && seams_.preview->Shown() && (file || dynamic_cast<CAbstractFolder*>(object)))
    seams_.preview->Request(object);
}

void CMainFrame::OnTreeExpanding(void* item) {
  auto* folder = dynamic_cast<CAbstractFolder*>(ObjectOf(item));
  if (!folder || !view_ || !tree_) return;
  auto* node = static_cast<ColumnTreeModel::Node*>(item);
  if (folder->childrenShown && tree_->Model()->ChildCount(node) > 0) return;
  folder->childrenShown = 0;
  tree_->Tree()->setUpdatesEnabled(false);
  view_->Results().ExpandFolder(folder);
  tree_->SortIfNeeded(item);
  tree_->Tree()->setUpdatesEnabled(true);
}

void CMainFrame::OnTreeCollapsed(void* item) {
  auto* folder = dynamic_cast<CAbstractFolder*>(ObjectOf(item));
  if (!folder || !folder->childrenShown || !tree_) return;
  // The rows go; the next expansion fills the folder again.
  folder->childrenShown = 0;
  tree_->CollapseAndReset(item);
}

void CMainFrame::OnTreeRightClick(void* /*item*/) {
  if (!tree_) return;
  // Followed through the menu's event loop: a rebuild of the list inside it
  // (the search delay's timer) deletes every row, and the index goes invalid.
  const QModelIndex current = tree_->Tree()->currentIndex();
  const QPersistentModelIndex row(current.isValid() ? current.siblingAtColumn(0) : QModelIndex());
  const bool onFile = dynamic_cast<CAbstractFile*>(ObjectOf(row.isValid() ? tree_->Model()->NodeOf(row) : nullptr));
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("resultsContextMenu"));
  QAction* markAll = menu.addAction(Str(11384));
  QAction* clear = menu.addAction(Str(10531));
  menu.addSeparator();
  QAction* recover = menu.addAction(Str(10247));
  QAction* hex = menu.addAction(Str(10593));
  QAction* preview = menu.addAction(Str(10182));
  hex->setEnabled(onFile);
  preview->setEnabled(onFile);
  // A scan's end, a disk removal or a hand-over inside the menu would free
  // the row's file: the session is held, and the choice is acted on only
  // when it is still the same session.
  auto held = std::make_unique<MainFrameState::NestedLoopHold>(state_);
  QPointer<CMainFrame> alive(this);
  QAction* chosen = menu.exec(QCursor::pos());
  if (!alive) {
    (void)held.release();  // its frame went with the window: nothing is left to release
    return;
  }
  if (!chosen || !held->Intact()) return;
  void* selected = row.isValid() ? tree_->Model()->NodeOf(row) : nullptr;
  auto* target = dynamic_cast<CAbstractFile*>(ObjectOf(selected));
  if (chosen == markAll) SetAllChecks(1);
  if (chosen == clear) SetAllChecks(0);
  if (chosen == recover) OnRecover();
  if (chosen == hex && target) ShowHexViewer(target);
  if (chosen == preview && target) OnPreviewFile(selected);
}

// --- requests by item ---

void CMainFrame::OnPreviewFile(void* item) {
  CAbstract* object = ObjectOf(item);
  if (!dynamic_cast<CAbstractFile*>(object) && !dynamic_cast<CAbstractFolder*>(object)) return;
  if (!seams_.preview) {
    UiLog(QStringLiteral("Preview requested; this program has none"));
    return;
  }
  seams_.preview->Request(object);
}

void CMainFrame::OnHexViewFile(void* item) {
  if (auto* file = dynamic_cast<CAbstractFile*>(ObjectOf(item))) ShowHexViewer(file);
}

void CMainFrame::OnOpenFoundFile(void* item) {
  auto* file = dynamic_cast<CAbstractFile*>(ObjectOf(item));
  if (!file || file->recoveredPath.empty()) return;
  // Only the recovered copy is opened, never run: a file from a foreign
  // disk that could run is shown in its folder instead.
  const QString path = QString::fromStdU16String(file->recoveredPath);
  const std::string problem = RecoveredFileOpenProblem(path.toStdString());
  if (!problem.empty()) {
    UiLog(QStringLiteral("%1 is shown in its folder, not opened: %2").arg(path, QString::fromStdString(problem)));
    OnShowInFolder(item);
    return;
  }
  QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void CMainFrame::OnShowInFolder(void* item) {
  auto* file = dynamic_cast<CAbstractFile*>(ObjectOf(item));
  if (!file || file->recoveredPath.empty()) return;
  const QString path = QString::fromStdU16String(file->recoveredPath);
  const bool shown = actions_->seams.showItem ? actions_->seams.showItem(path) : ShowItemOverDBus(path);
  if (!shown) QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

void CMainFrame::ShowHexViewer(CAbstractFile* file) {
  if (!file) return;
  if (hexViewer_) {
    hexViewer_->ShowFile(*file);
    hexViewer_->raise();
    return;
  }
  auto* viewer = new CHexViewerWnd(profile_, this);
  viewer->CreateChildren();
  hexViewer_ = viewer;
  viewer->ShowFile(*file);
  viewer->show();
  viewer->raise();
  viewer->activateWindow();
  viewer->setFocus();
}

}  // namespace qx

namespace qx {

void CMainFrame::WatchTreeKeys() {
  if (!tree_ || !tree_->Tree()) return;
  auto* enter = new EnterModifiers(tree_->Tree());
  enter->setObjectName(QStringLiteral("enterModifiers"));
  tree_->Tree()->installEventFilter(enter);
}

}  // namespace qx
