// The results tree's slots: Enter, the selection, lazy folders, the context
// menu, and the requests that show a found file.
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QPersistentModelIndex>
#include <QUrl>
#include <functional>
#include <memory>

#include "app/main/main_frame.h"
#include "app/main/main_frame_actions.h"
#include "app/main/results_controller.h"
#include "app/windows/hex_viewer_wnd.h"
#include "common/text/ui_strings.h"
#include "scancontrol/ui/column_tree_ctrl.h"
#include "scancontrol/ui/scan_ui_view.h"
#include "scancontrol/ui/ui_log.h"
#include "storage/model/abstract_file.h"
#include "storage/model/abstract_folder.h"

namespace qx {
namespace {

QString Str(uint32_t id) { return QString::fromStdU16String(LoadUiString(id)); }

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

CAbstract* ObjectOf(const ColumnTreeNode* item) { return item ? item->object : nullptr; }
CAbstractFile* FileOf(const ColumnTreeNode* item) { return item ? item->File() : nullptr; }
CAbstractFolder* FolderOf(const ColumnTreeNode* item) { return item ? item->Folder() : nullptr; }

// org.freedesktop.FileManager1.ShowItems on the session bus.
// Asks the desktop's file manager to show `path` selected in its folder,
// without waiting for it (a file manager that does not answer kept the GUI
// thread for the call's whole time-out); `fallBack` runs on the GUI thread
// when it answers with an error, does not answer in time, or no session bus
// is there. `busAddress` empty: the session bus.
void ShowItemOverDBus(QObject* context, const QString& busAddress, const QString& path, std::function<void()> fallBack) {
  QDBusConnection bus = busAddress.isEmpty()
                            ? QDBusConnection::sessionBus()
                            : QDBusConnection::connectToBus(busAddress, QStringLiteral("qx-file-manager"));
  if (!bus.isConnected()) return fallBack();
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000), context);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                   [watcher, fallBack = std::move(fallBack)] {
                     if (watcher->isError()) fallBack();
                     watcher->deleteLater();
                   });
}

}  // namespace

void ResultsController::WatchTreeKeys() {
  CColumnTreeCtrl* tree = window_.ResultsTree();
  if (!tree || !tree->Tree()) return;
  auto* enter = new EnterModifiers(tree->Tree());
  enter->setObjectName(QStringLiteral("enterModifiers"));
  tree->Tree()->installEventFilter(enter);
}

void ResultsController::OnTreeKey(int key) {
  if (key != Qt::Key_Return && key != Qt::Key_Enter) return;
  CColumnTreeCtrl* tree = window_.ResultsTree();
  if (!tree) return;
  const QModelIndex current = tree->Tree()->currentIndex();
  ColumnTreeNode* item = current.isValid() ? tree->Model()->NodeOf(current.siblingAtColumn(0)) : nullptr;
  auto* enter = tree->Tree()->findChild<EnterModifiers*>(QStringLiteral("enterModifiers"));
  const Qt::KeyboardModifiers held = enter ? enter->last : QApplication::keyboardModifiers();
  if (held & Qt::ControlModifier) {
    if (auto* file = FileOf(item)) ShowHexViewer(file);
    return;
  }
  if (FileOf(item) || FolderOf(item)) {
    OnPreviewFile(item);
    return;
  }
  // No row to show: the popup comes up empty rather than keeping the
  // picture of a row no longer selected.
  if (PreviewLoop* preview = window_.Preview()) preview->ShowEmpty();
}

void ResultsController::OnTreeSelectionChanged(ColumnTreeNode* item) {
  auto* file = FileOf(item);
  if (CHexViewerWnd* viewer = window_.HexViewer(); file && viewer) viewer->ShowFile(*file);
  // The visible preview follows the selection.
  PreviewLoop* preview = window_.Preview();
  if (preview && preview->Shown() && (file || FolderOf(item))) preview->Request(ObjectOf(item));
}

void ResultsController::OnTreeExpanding(ColumnTreeNode* item) {
  auto* folder = FolderOf(item);
  ScanUiView* view = window_.ResultsView();
  CColumnTreeCtrl* tree = window_.ResultsTree();
  if (!folder || !view || !tree) return;
  if (folder->childrenShown && tree->Model()->ChildCount(item) > 0) return;
  folder->childrenShown = 0;
  tree->Tree()->setUpdatesEnabled(false);
  view->Results().ExpandFolder(folder);
  tree->SortIfNeeded(item);
  tree->Tree()->setUpdatesEnabled(true);
}

void ResultsController::OnTreeCollapsed(ColumnTreeNode* item) {
  auto* folder = FolderOf(item);
  CColumnTreeCtrl* tree = window_.ResultsTree();
  if (!folder || !folder->childrenShown || !tree) return;
  // The rows go; the next expansion fills the folder again.
  folder->childrenShown = 0;
  tree->CollapseAndReset(item);
}

void ResultsController::OnTreeRightClick(ColumnTreeNode* /*item*/) {
  CColumnTreeCtrl* tree = window_.ResultsTree();
  if (!tree) return;
  // Followed through the menu's event loop: a rebuild of the list inside it
  // (the search delay's timer) deletes every row, and the index goes invalid.
  const QModelIndex current = tree->Tree()->currentIndex();
  const QPersistentModelIndex row(current.isValid() ? current.siblingAtColumn(0) : QModelIndex());
  const bool onFile = FileOf(row.isValid() ? tree->Model()->NodeOf(row) : nullptr) != nullptr;
  QMenu menu(&window_);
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
  auto held = std::make_unique<MainFrameState::NestedLoopHold>(window_.State());
  QPointer<CMainFrame> alive(&window_);
  QAction* chosen = menu.exec(QCursor::pos());
  if (!alive) {
    (void)held.release();  // its frame went with the window: nothing is left to release
    return;
  }
  if (!chosen || !held->Intact()) return;
  ColumnTreeNode* selected = row.isValid() ? tree->Model()->NodeOf(row) : nullptr;
  auto* target = FileOf(selected);
  if (chosen == markAll) SetAllChecks(1);
  if (chosen == clear) SetAllChecks(0);
  if (chosen == recover) OnRecover();
  if (chosen == hex && target) ShowHexViewer(target);
  if (chosen == preview && target) OnPreviewFile(selected);
}

// --- requests by item ---

void ResultsController::OnPreviewFile(ColumnTreeNode* item) {
  CAbstract* object = ObjectOf(item);
  if (!FileOf(item) && !FolderOf(item)) return;
  PreviewLoop* preview = window_.Preview();
  if (!preview) {
    UiLog(QStringLiteral("Preview requested; this program has none"));
    return;
  }
  preview->Request(object);
}

void ResultsController::OnHexViewFile(ColumnTreeNode* item) {
  if (auto* file = FileOf(item)) ShowHexViewer(file);
}

void ResultsController::OnOpenFoundFile(ColumnTreeNode* item) {
  auto* file = FileOf(item);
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

void ResultsController::OnShowInFolder(ColumnTreeNode* item) {
  auto* file = FileOf(item);
  if (!file || file->recoveredPath.empty()) return;
  const QString path = QString::fromStdU16String(file->recoveredPath);
  const ActionSeams& seams = window_.Actions();
  auto openFolder = [path] { QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath())); };
  if (seams.showItem) {
    if (!seams.showItem(path)) openFolder();
    return;
  }
  ShowItemOverDBus(this, seams.fileManagerBus, path, openFolder);
}

void ResultsController::ShowHexViewer(CAbstractFile* file) {
  if (!file) return;
  if (CHexViewerWnd* viewer = window_.HexViewer()) {
    viewer->ShowFile(*file);
    viewer->raise();
    return;
  }
  auto* viewer = new CHexViewerWnd(window_.Profile(), &window_);
  viewer->CreateChildren();
  window_.SetHexViewer(viewer);
  viewer->ShowFile(*file);
  viewer->show();
  viewer->raise();
  viewer->activateWindow();
  viewer->setFocus();
}

}  // namespace qx
