// The results view's Recover and Save session commands.
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "app/main/main_frame.h"
#include "app/main/main_frame_actions.h"
#include "app/main/off_thread_wait.h"
#include "app/main/results_controller.h"
#include "app/windows/log_view_wnd.h"
#include "common/text/ui_strings.h"
#include "scancontrol/recovery/destination_check.h"
#include "scancontrol/recovery/recover_thread.h"
#include "scancontrol/scan/scan_session.h"
#include "scancontrol/session/save_session.h"
#include "scancontrol/ui/column_tree_ctrl.h"
#include "scancontrol/ui/profile.h"
#include "scancontrol/ui/recovery_ui.h"
#include "scancontrol/ui/scan_ui_view.h"
#include "scancontrol/ui/task_dialogs.h"
#include "scancontrol/ui/ui_log.h"
#include "session/walk_state.h"
#include "storage/disks/disk.h"
#include "storage/disks/part.h"
#include "storage/model/abstract_file.h"
#include "storage/model/abstract_folder.h"
#include "storage/model/scanner_rezult.h"
#include "storage/text/format_string.h"
#include "storage/text/size_text.h"
#include "storage/text/system_helpers.h"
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
constexpr uint32_t kTextCheckingDestination = 20720;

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

std::optional<ResultsController::DestinationAnswers> ResultsController::CheckDestination(const QString& folder) {
  MainFrameState& state = window_.State();
  const ActionSeams& seams = window_.Actions();
  // What the worker needs, copied: it may be left behind (Cancel on a hung
  // mount) and then outlive everything here.
  struct Question {
    std::string destination;
    QString folder;
    std::vector<platform::StoragePiece> source;
    std::vector<std::vector<platform::StoragePiece>> others;
    std::function<uint64_t(const std::string&)> freeSpace;
  };
  auto question = std::make_shared<Question>();
  question->destination = folder.toStdString();
  question->folder = folder;
  if (CAbstractFileSystem* fileSystem = state.SelectedFileSystem()) question->source = SourceStorage(*fileSystem);
  if (CPart* part = state.SelectedPartition(); part && part->disk)
    for (CPart* other : part->disk->Partitions())
      if (other != part && other->fileSystem.FsInfo()) question->others.push_back(SourceStorage(other->fileSystem));
  question->freeSpace = seams.freeSpace ? seams.freeSpace : std::function<uint64_t(const std::string&)>(GetUsableFreeSpace);
  auto answers = std::make_shared<DestinationAnswers>();

  QString why;
  const OffThreadOutcome outcome = WaitOffGuiThread(&window_, Formatted(kTextCheckingDestination, folder), [question, answers] {
    const std::string& destination = question->destination;
    // A destination on the storage being read would overwrite the deleted
    // data: refused, before even a folder is made there.
    const std::string existing = NearestExisting(destination);
    const std::string onSource = DestinationFolderProblem(question->source, existing);
    if (!onSource.empty() && DestinationFolderProblem({}, existing).empty()) {
      answers->onSource = onSource;
      return;
    }
    answers->refusal = MakeDestinationFolder(question->source, destination);
    if (!answers->refusal.empty()) return;
    answers->refusal = WriteProbeProblem(question->folder).toStdString();
    if (!answers->refusal.empty()) return;
    answers->notEmpty =
        !QDir(question->folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const auto& other : question->others)
      if (!DestinationFolderProblem(other, destination).empty()) ++answers->onOtherPartition;
    answers->freeBytes = question->freeSpace(destination);
  }, window_.StartThreadWith(), &why);
  if (outcome == OffThreadOutcome::kReturned) return *answers;
  if (outcome == OffThreadOutcome::kCancelled) {
    UiLog(QStringLiteral("The destination %1 was not checked: cancelled").arg(folder));
    return std::nullopt;
  }
  // Told as a destination that cannot be used.
  UiLog(QStringLiteral("The destination %1 was not checked: no thread for it: %2").arg(folder, why));
  ShowHtmlMessageBox(Str(11244), Formatted(kTextFolderReadOnly, folder), Str(10150));
  return std::nullopt;
}

bool ResultsController::CollectCheckedFiles(uint64_t* total) {
  CScannerRezult* result = window_.State().CurrentResult();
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

void ResultsController::OnRecover() {
  MainFrameState& state = window_.State();
  if (!state.CurrentResult() || !state.SelectedPartition()) return;
  // The folder picker, the boxes and the recovery's dialog run event loops
  // of their own, inside which a scan's end, a disk removal or a hand-over
  // may end the session. It is held until this returns, and after every
  // loop the result, the partition and its file system are read again, or
  // nothing more is done.
  MainFrameState::NestedLoopHold held(state);
  if (state.CurrentResult()->scanning.load()) {
    state.stopRequested = 1;
    StopQuickScan(&state);  // may wait in a dialog
    window_.update();
    if (!held.Intact()) return;
  }
  state.recoveryCancelRequested = 0;

  // The destination.
  const ActionSeams& seams = window_.Actions();
  QString folderText = RecoveryFolderText().trimmed();
  if (folderText.isEmpty()) {
    const FolderPicker& picker = seams.pickFolder ? seams.pickFolder : FolderPicker(PickFolder);
    const QString chosen = picker(&window_, Str(kTextChooseFolder), LastRecoverFolder());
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

  // The checks of the destination touch its file system (stat, mkdir, a
  // write, statvfs), which on a dead network or FUSE mount or a failing
  // stick waits as long as it does: off the GUI thread, the window showing
  // that it works, and answered here. The scanned partitions' storage is
  // read here, from the disk list (sysfs, never a mount).
  std::optional<DestinationAnswers> answers = CheckDestination(folder);
  if (!answers || !held.Intact()) return;
  if (!answers->onSource.empty()) {
    UiLog(QStringLiteral("%1: %2").arg(folder, QString::fromStdString(answers->onSource)));
    ShowHtmlMessageBox(Str(11244), QString::fromStdString(answers->onSource), Str(10150));
    return;
  }
  if (!answers->refusal.empty()) {
    const QString text = Formatted(kTextFolderReadOnly, folder);
    UiLog(QStringLiteral("%1: %2").arg(text, QString::fromStdString(answers->refusal).left(1024)));
    ShowHtmlMessageBox(Str(11244), text, Str(10150));
    return;
  }
  WriteProfileString(kProfileLastRecoverPath, folder);
  if (answers->notEmpty) UiLog(Formatted(kTextFolderNotEmpty, folder));

  // Another partition of the scanned disk: the user decides, once for each.
  for (size_t i = 0; i < answers->onOtherPartition; ++i) {
    const int answer = ShowHtmlMessageBox(Str(10942), Str(11176), Str(10263), Str(10177));
    if (!held.Intact() || answer == kAnswerNo) return;
  }

  // What to recover: the checked files, else the selected row.
  CScannerRezult* result = state.CurrentResult();
  result->paused = 0;
  result->recovering = 0;
  uint64_t total = 0;
  CColumnTreeCtrl* tree = window_.ResultsTree();
  if (!CollectCheckedFiles(&total) && tree) {
    const QModelIndex current = tree->Tree()->currentIndex();
    const ColumnTreeNode* selected =
        current.isValid() ? tree->Model()->NodeOf(current.siblingAtColumn(0)) : nullptr;
    if (CAbstractFolder* selectedFolder = selected ? selected->Folder() : nullptr) {
      selectedFolder->checkState = FolderCheckAll;
      SetSubtreeCheckState(1, selectedFolder->children);
      CollectCheckedFiles(&total);
    } else if (CAbstractFile* file = selected ? selected->File() : nullptr) {
      file->checked = 1;
      file->errorText.clear();
      checkedFiles_.push_back(file);
      total = file->size;
    }
    tree->Repaint();
  }
  if (checkedFiles_.empty()) return;

  if (answers->freeBytes < total) {
    const int answer = ShowHtmlMessageBox(Str(10981), Str(11094), Str(10263), Str(10177));
    if (!held.Intact()) return;
    if (answer == kAnswerNo) {
      window_.SetUiMode(kModeResults);
      return;
    }
  }

  // The files to copy are those checked now (a recount may have run inside
  // a box), of the result and through the file system selected now. The
  // recovery is under way from here: the recovery view's status line then
  // follows the dialog's (RunRecoveryDialog) instead of telling the
  // counters of a recovery that has ended.
  state.CurrentResult()->recovering = 1;
  window_.SetUiMode(kModeRecovery);
  RecoveryRequest request{state.CurrentResult(), state.SelectedFileSystem(), checkedFiles_, destination};
  RunRecoveryDialog(window_, request);
  if (!held.Intact()) return;
  window_.SetUiMode(kModeResults);
  if (ScanUiView* view = window_.ResultsView()) view->Results().RecomputeCheckStates();
  CountCheckedFiles();
  ShowRecoveryOutcome();
}

void ResultsController::ShowRecoveryOutcome() {
  CScannerRezult* result = window_.State().CurrentResult();
  if (!result) return;
  QString text = QString::fromStdU16String(
      FormatString(LoadUiString(11214), result->filesRecovered.load(), result->filesToRecover.load(),
                   FormatSizeText(result->bytesRecovered.load()), FormatSizeText(result->bytesToRecover.load()),
                   result->errorCount.load()));
  // What happened to the destination as a whole is said here once, not
  // found among the files' lines of the report.
  if (!result->destinationProblem.empty())
    text += QStringLiteral("<br><br>") + QString::fromStdU16String(result->destinationProblem).toHtmlEscaped();
  if (result->errorCount.load() == 0) {
    ShowHtmlMessageBox(Str(11003), text, Str(10150));
    return;
  }
  const QString report = QString::fromStdU16String(result->errorReport);
  if (ShowHtmlMessageBox(Str(11003), text, Str(10150), Str(10861)) != kAnswerNo) return;
  QPointer<CLogViewWnd>& errors = window_.ErrorsSlot();
  if (!errors) {
    auto* made = new CLogViewWnd(window_.Profile(), &window_);
    made->CreateChildren();
    made->setWindowTitle(QStringLiteral("Quarnex - Errors"));
    errors = made;
  }
  errors->SetText(report);
  errors->show();
  errors->raise();
  errors->activateWindow();
  errors->setFocus();
}

// --- Save session ---

void ResultsController::OnSaveSession() {
  MainFrameState& state = window_.State();
  CPart* part = state.SelectedPartition();
  if (!part || !state.CurrentResult()) return;
  // The save dialog and the boxes run event loops of their own: the
  // session is held, and the partition read again after each (see OnRecover).
  MainFrameState::NestedLoopHold held(state);
  const ActionSeams& seams = window_.Actions();
  const QDateTime now = seams.now ? seams.now() : QDateTime::currentDateTime();
  std::u16string displayName = part->GetDisplayName();
  if (displayName.empty()) displayName = state.SelectedPartitionName();
  const QString name = DefaultSessionFileName(displayName, now);
  const QString proposed = LastRecoverFolder() + QLatin1Char('/') + name;
  const QString chosen = seams.pickSaveFile ? seams.pickSaveFile(&window_, proposed)
                                            : PickSessionSavePath(&window_, proposed);
  if (chosen.isEmpty() || !held.Intact()) return;
  part = state.SelectedPartition();
  const std::string path = chosen.toStdString();
  CAbstractFileSystem* fileSystem = state.SelectedFileSystem();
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
  if (!SaveSession(state, path))
    ShowHtmlMessageBox(Str(kTextSessionNotSavedTitle), Formatted(kTextSessionNotSavedTo, chosen), Str(10150));
}

}  // namespace qx
