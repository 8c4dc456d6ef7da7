// ResultsController: what the main window's results view does when the user
// acts on it. The window owns one and forwards the entry points it keeps
// (OnRecover, RebuildResultsList, OnToggleCheck, ...) to it.
//
// It owns:
// - the results view's filter choice (kind tab, size and date steps) and
//   the controls that set it: the search box with its delay, the six kind
//   tabs, the size and date buttons and their menus, with their fonts (made
//   by the window's construction through CreateFilterMenus and
//   CreateFilterControls, children of the window);
// - the recovery destination: the folder's edit, its picker and the Recover
//   button (CreateDestinationControls, CreateRecoverButton);
// - the checked-files array (the scan owns the files; the array is emptied
//   with the scan's result) and the count of "Selected %d files";
// - the recovery and save-session commands, the results tree's slots
//   (selection, lazy expansion, collapse, right click and its menu, Enter),
//   and the requests that show a found file (preview, hex view, open, show
//   in its folder).
// The window keeps the tree, the other action buttons, the one dispatcher of
// the buttons (OnButtonClicked) and the secondary windows; the controller
// reaches them through the window.
//
// GUI thread only. Every handler that opens an event loop of its own (a
// menu, a box, a dialog) holds the session with MainFrameState::NestedLoopHold
// and reads the result, the partition and its file system again after it,
// or stops.
#pragma once

#include <QFont>
#include <QObject>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QMenu;
class QRect;
class QTimer;
class QWidget;

namespace qx {

class CAbstract;
class CAbstractFile;
class CDoButton;
class CMainFrame;
class CSkinEdit;
struct ColumnTreeNode;

class ResultsController : public QObject {
 public:
  static constexpr int kKindTabs = 6;

  explicit ResultsController(CMainFrame& window);
  ~ResultsController() override;
  ResultsController(const ResultsController&) = delete;
  ResultsController& operator=(const ResultsController&) = delete;

  // --- construction, in the window's creation order ---
  // The size and date menus (items 45000.. and 45100.., the first checked).
  void CreateFilterMenus();
  // The search box, the kind tabs and the size and date buttons, hidden, on
  // the window's content rectangle `client`; "All files" selected.
  void CreateFilterControls(const QRect& client);
  // The recovery folder's edit (the profile's last folder, or
  // `defaultFolder`; folders completed as typed) and its picker, hidden.
  void CreateDestinationControls(const QRect& client, const QString& defaultFolder);
  // The Recover button, hidden; a click is the window's command 1053.
  void CreateRecoverButton(const QRect& client);
  // The search box's delay and the results tree's signals.
  void ConnectControls();

  // --- the controls, for the window's layout and dispatcher ---
  QMenu* SizeMenu() const { return sizeMenu_; }
  QMenu* DateMenu() const { return dateMenu_; }
  CDoButton* SizeButton() const { return sizeButton_; }
  CDoButton* DateButton() const { return dateButton_; }
  CDoButton* Tab(int tab) const { return tabs_[tab]; }
  // The tab `button` is, or -1.
  int TabOf(const QWidget* button) const;
  // Shows or hides the search box, the tabs and the filter buttons.
  void ShowFilterControls(bool visible);
  CSkinEdit* FolderEdit() const { return folderEdit_; }
  CDoButton* FolderPickerButton() const { return folderPicker_; }
  CDoButton* RecoverButton() const { return recover_; }
  // Shows or hides the folder's edit, its picker and Recover.
  void ShowDestinationControls(bool visible);
  // The recovery folder's edit (empty before it was made).
  QString RecoveryFolderText() const;
  void SetRecoveryFolderText(const QString& folder);

  // --- filters, kind tabs, search ---
  int SelectedTab() const { return selectedTab_; }
  void SetTabSelected(int tab);
  void OnTabClicked(int tab);
  // Pops up the size (true) or date menu below its button and applies the
  // chosen step; the same step again changes nothing.
  void OnFilterButton(bool size);
  // Every filter back to its first choice and the search box emptied.
  void ResetResultFilters();
  // What the window does on the start page: "All files", and both filter
  // buttons and steps back to their first (the menus keep their marks).
  void ForgetFilterSteps();
  void OnSearchTextChanged();
  // The view's filter as the controls set it.
  void SyncResultsFilter();
  // The results list rebuilt under the current filters; the preview is
  // hidden first (the rows it came from go).
  void RebuildResultsList();
  int ResultsRebuilds() const { return rebuilds_; }

  // --- checked files ---
  std::vector<CAbstractFile*>& CheckedFiles() { return checkedFiles_; }
  void OnToggleCheck(CAbstract* object);
  void SetAllChecks(uint8_t state);
  // The array taken again from the result, on a later turn of the event loop.
  void RecountCheckedFiles();
  // The array taken again from the result now.
  void CountCheckedFiles();

  // --- recovery and saved scans (results_controller_recover.cpp) ---
  void OnRecover();
  void OnSaveSession();

  // --- requests by results-tree item (results_controller_tree.cpp) ---
  // The item is a node of the tree's model; anything but a found file (or,
  // for the preview, a folder) is ignored.
  void OnPreviewFile(ColumnTreeNode* item);
  void OnHexViewFile(ColumnTreeNode* item);
  void OnOpenFoundFile(ColumnTreeNode* item);
  void OnShowInFolder(ColumnTreeNode* item);
  // Shows the file in the hex viewer, made once and then reused.
  void ShowHexViewer(CAbstractFile* file);

 private:
  // The tree's signals.
  void OnTreeKey(int key);
  void OnTreeSelectionChanged(ColumnTreeNode* item);
  void OnTreeExpanding(ColumnTreeNode* item);
  void OnTreeCollapsed(ColumnTreeNode* item);
  // The context menu at the pointer, over the selected row.
  void OnTreeRightClick(ColumnTreeNode* item);
  // The scan's checked files into the array, their done marks and errors
  // cleared; false when none is checked.
  bool CollectCheckedFiles(uint64_t* total);
  // What the checks of a recovery's destination found (CheckDestination).
  struct DestinationAnswers {
    std::string onSource;  // the destination lies on the storage being read: why
    std::string refusal;   // the folder cannot be made or written: why
    bool notEmpty = false;
    size_t onOtherPartition = 0;  // other partitions of the scanned disk it lies on
    uint64_t freeBytes = 0;
  };
  // Checks the destination off the GUI thread (see WaitOffGuiThread); none
  // when the user cancelled or no check could run (said).
  std::optional<DestinationAnswers> CheckDestination(const QString& folder);
  void ShowRecoveryOutcome();
  // Remembers the modifiers held with Enter in the tree (its key signal is
  // queued).
  void WatchTreeKeys();

  CMainFrame& window_;
  int selectedTab_ = 0;
  int sizeIndex_ = 0;
  int dateIndex_ = 0;
  int rebuilds_ = 0;  // for the tests
  bool recountQueued_ = false;
  std::vector<CAbstractFile*> checkedFiles_;

  QFont tabFont_, selectedTabFont_, searchFont_;
  QMenu* sizeMenu_ = nullptr;
  QMenu* dateMenu_ = nullptr;
  CSkinEdit* searchBox_ = nullptr;
  QTimer* searchTimer_ = nullptr;  // timer 1217
  std::array<CDoButton*, kKindTabs> tabs_{};
  CDoButton* sizeButton_ = nullptr;
  CDoButton* dateButton_ = nullptr;
  QFont editFont_;
  CSkinEdit* folderEdit_ = nullptr;
  CDoButton* folderPicker_ = nullptr;
  CDoButton* recover_ = nullptr;
};

}  // namespace qx
