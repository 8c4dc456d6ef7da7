// The results view's filters, kind tabs, search box and check marks, and the
// rebuild of the list they filter.
#include "app/main/results_controller.h"

#include <QAction>
#include <QActionGroup>
#include <QCompleter>
#include <QDir>
#include <QFileSystemModel>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <mutex>

#include "app/main/main_frame.h"
#include "app/main/main_frame_actions.h"
#include "common/text/ui_strings.h"
#include "scancontrol/ui/column_tree_ctrl.h"
#include "scancontrol/ui/profile.h"
#include "scancontrol/ui/scan_ui_view.h"
#include "storage/model/abstract_file.h"
#include "storage/model/scanner_rezult.h"
#include "storage/text/file_type_tables.h"
#include "uikit/base/colorref.h"
#include "uikit/base/ui_font.h"
#include "uikit/controls/do_button.h"
#include "uikit/controls/skin_edit.h"

namespace qx {
namespace {

// Runs the results view's filters, destination controls and check marks on behalf of the main
// window. A chosen tab, a menu step or typed text is first kept here as an index or as the box's
// text; RebuildResultsList then copies these into the model's filter and has the list filled
// again. A changed mark goes through the tree rules to the file and folder objects, and a count of
// the checked files follows in a later turn of the event loop. The controls must be created before
// ConnectControls, which wires just those that exist.
QString Str(uint32_t id) { return QString::fromStdU16String(LoadUiString(id)); }

// Indexed by tab number, in the same order as tabNames below. SyncResultsFilter casts that number
// to FileKind, so the three orders must change together.
constexpr uint32_t kTabTextIds[ResultsController::kKindTabs] = {10892, 10954, 11014, 11129, 11070, 11193};
constexpr uint32_t kTextBySize = 11245;    // "...by size"
constexpr uint32_t kTextAnyDate = 10348;   // the date button's first caption
constexpr uint32_t kTextAnyTime = 10491;   // "any time", the date menu's first step chosen

}  // namespace

ResultsController::ResultsController(CMainFrame& window) : window_(window) {}

ResultsController::~ResultsController() = default;

// --- construction ---

void ResultsController::CreateFilterMenus() {
  // Command ids run on from firstId, one per step, so that OnFilterButton can get the step back by
  // subtraction: the third entry has id firstId + 2 and is step 2.
  auto filterMenu = [this](const char* name, int firstId, auto& steps) {
    QMenu* menu = window_.NewMenu(name);
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    for (size_t i = 0; i < steps.size(); ++i) {
      QAction* action = window_.AddCommand(menu, firstId + int(i),
                                           QString::fromStdU16String(std::u16string(steps[i])));
      action->setCheckable(true);
      // Step 0 starts out marked; it is also the step the resets return to.
      action->setChecked(i == 0);
      group->addAction(action);
    }
    return menu;
  };
  sizeMenu_ = filterMenu("sizeMenu", kSizeFilterFirst, SizeFilterSteps);
  dateMenu_ = filterMenu("dateMenu", kDateFilterFirst, AgeFilterSteps);
}

// Everything made here is a child of the window and starts hidden; ShowFilterControls brings it
// up.
void ResultsController::CreateFilterControls(const QRect& c) {
  CMainFrame* window = &window_;
  searchFont_ = CreateUiFont(QStringLiteral("Segoe WP N Semibold"), 11);
  searchBox_ = new CSkinEdit(window);
  searchBox_->setObjectName(QStringLiteral("searchBox"));
  // A QRect made from two points includes both corners, so this box is 212 - 18 + 1 = 195 wide and
  // 25 high.
  searchBox_->setGeometry(QRect(QPoint(c.left() + 18, c.top() + 188), QPoint(c.left() + 212, c.top() + 212)));
  searchBox_->setFont(searchFont_);
  searchBox_->SetBackgroundColor(Rgb(253, 253, 250));
  searchBox_->setPlaceholderText(QStringLiteral(" ") + Str(11151));
  searchBox_->hide();

  tabFont_ = CreateUiFont(QStringLiteral("Segoe WP N"), 15);
  selectedTabFont_ = CreateUiFont(QStringLiteral("Segoe WP N Semibold"), 15);
  const char* tabNames[kKindTabs] = {"tabAll", "tabPictures", "tabVideo", "tabDocuments", "tabAudio", "tabArchives"};
  for (int tab = 0; tab < kKindTabs; ++tab) {
    // Tabs sit 34 apart and are 26 high: the last one starts at 222 + 34 * 5 = 392 and ends at
    // 418, just above the size button at 426. A further tab would run into that button.
    const int y = c.top() + 222 + 34 * tab;
    tabs_[tab] = new CDoButton(QRect(c.left() + 18, y, 150, 26), window, &tabFont_);
    tabs_[tab]->setObjectName(QString::fromLatin1(tabNames[tab]));
    tabs_[tab]->setText(Str(kTabTextIds[tab]));
    tabs_[tab]->hide();
    // The tabs are the window's commands 1060..1065, dispatched as its buttons.
    connect(tabs_[tab], &CDoButton::clicked, window, [window, tab] { emit window->commandChosen(1060 + tab); });
  }
  sizeButton_ = new CDoButton(QRect(c.left() + 18, c.top() + 426, 100, 26), window, &tabFont_);
  sizeButton_->setObjectName(QStringLiteral("sizeFilter"));
  sizeButton_->setText(Str(kTextBySize));
  sizeButton_->hide();
  dateButton_ = new CDoButton(QRect(c.left() + 18, c.top() + 460, 150, 29), window, &tabFont_);
  dateButton_->setObjectName(QStringLiteral("dateFilter"));
  dateButton_->setText(Str(kTextAnyDate));
  dateButton_->hide();
  // Comes last because it sets the colour and font of tabs that must exist by now, and uses both
  // tab fonts.
  SetTabSelected(0);
}

void ResultsController::CreateDestinationControls(const QRect& c, const QString& defaultFolder) {
  CMainFrame* window = &window_;
  editFont_ = CreateUiFont(QStringLiteral("Segoe WP N"), 11);
  folderEdit_ = new CSkinEdit(window);
  folderEdit_->setObjectName(QStringLiteral("recoveryFolder"));
  folderEdit_->setFont(editFont_);
  folderEdit_->SetTextColor(Rgb(0, 0, 0));
  folderEdit_->SetBackgroundColor(Rgb(71, 143, 204));
  folderEdit_->setText(ProfileString(kProfileLastRecoverPath, defaultFolder));
  // The completer belongs to the edit and the folder model to the completer, so both go when the
  // edit is deleted.
  auto* completion = new QCompleter(folderEdit_);
  auto* folders = new QFileSystemModel(completion);
  folders->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  folders->setRootPath(QString());
  completion->setModel(folders);
  folderEdit_->setCompleter(completion);
  folderEdit_->hide();

  folderPicker_ = new CDoButton(QRect(c.right() - 210, 108, 16, 22), window);
  folderPicker_->setObjectName(QStringLiteral("folderPicker"));
  folderPicker_->SetIconImage(384);
  folderPicker_->SetPressedIconImage(385);
  folderPicker_->SetHoverIconImage(386);
  folderPicker_->backgroundColor = Rgb(71, 143, 204);
  folderPicker_->hide();
}

void ResultsController::CreateRecoverButton(const QRect& c) {
  CMainFrame* window = &window_;
  // QRect::right() is the last column inside the rectangle, hence the + 1. With columns 0 to 999
  // the button starts at 832 and covers up to 981, leaving the same margin of 18 that the filter
  // controls have on the left.
  recover_ = new CDoButton(QRect(c.right() + 1 - 168, c.top() + 103, 150, 32), window);
  recover_->setObjectName(QStringLiteral("recover"));
  recover_->setText(Str(10116).toUpper());
  recover_->normalTextColor = recover_->hoverTextColor = recover_->pressedTextColor = Rgb(0, 0, 0);
  recover_->backgroundColor = Rgb(44, 124, 201);
  recover_->SetIconImage(422);
  recover_->skinStyle = 1;
  recover_->hide();
  // The click is passed on as a window command, as with the tabs; the recovery itself is not
  // started here.
  connect(recover_, &CDoButton::clicked, window, [window] { emit window->commandChosen(1053); });
}

void ResultsController::ConnectControls() {
  // To be run once: lambda connections are not recognised as duplicates, so a second run would
  // make one click toggle a mark twice and leave it as it was.
  if (searchBox_) {
    searchTimer_ = new QTimer(&window_);
    searchTimer_->setObjectName(QStringLiteral("searchTimer"));
    searchTimer_->setSingleShot(true);
    connect(searchTimer_, &QTimer::timeout, this, [this] { RebuildResultsList(); });
    // textEdited reports the user's typing only. The clear() in ResetResultFilters therefore
    // starts no timer and no rebuild.
    connect(searchBox_, &QLineEdit::textEdited, this, [this] { OnSearchTextChanged(); });
  }
  CColumnTreeCtrl* tree = window_.ResultsTree();
  if (!tree) return;
  connect(tree, &CColumnTreeCtrl::toggleCheck, this, [this](CAbstract* object) { OnToggleCheck(object); });
  connect(tree, &CColumnTreeCtrl::previewRequested, this,
          [this](ColumnTreeNode* item) { OnPreviewFile(item); });
  connect(tree, &CColumnTreeCtrl::hexViewRequested, this,
          [this](ColumnTreeNode* item) { OnHexViewFile(item); });
  connect(tree, &CColumnTreeCtrl::itemExpanding, this,
          [this](ColumnTreeNode* item) { OnTreeExpanding(item); });
  connect(tree, &CColumnTreeCtrl::itemCollapsed, this,
          [this](ColumnTreeNode* item) { OnTreeCollapsed(item); });
  connect(tree, &CColumnTreeCtrl::selectionChangedTo, this,
          [this](ColumnTreeNode* item) { OnTreeSelectionChanged(item); });
  connect(tree, &CColumnTreeCtrl::rightClicked, this,
          [this](ColumnTreeNode* item) { OnTreeRightClick(item); });
  connect(tree, &CColumnTreeCtrl::keyPressed, this, [this](int key) { OnTreeKey(key); });
  WatchTreeKeys();
}

int ResultsController::TabOf(const QWidget* button) const {
  for (int tab = 0; tab < kKindTabs; ++tab)
    if (button == tabs_[tab]) return tab;
  // No tab has this number, so a caller must test for it before using the result as an index.
  return -1;
}

void ResultsController::ShowFilterControls(bool visible) {
  auto setVisible = [visible](QWidget* widget) {
    if (widget) widget->setVisible(visible);
  };
  setVisible(searchBox_);
  for (CDoButton* tab : tabs_) setVisible(tab);
  setVisible(sizeButton_);
  setVisible(dateButton_);
}

void ResultsController::ShowDestinationControls(bool visible) {
  // The casts give the braced list a single element type, without which the loop would not
  // compile. Controls that were not created are skipped.
  for (QWidget* widget : {static_cast<QWidget*>(folderEdit_), static_cast<QWidget*>(folderPicker_),
                          static_cast<QWidget*>(recover_)})
    if (widget) widget->setVisible(visible);
}

QString ResultsController::RecoveryFolderText() const { return folderEdit_ ? folderEdit_->text() : QString(); }

void ResultsController::SetRecoveryFolderText(const QString& folder) {
  if (folderEdit_) folderEdit_->setText(folder);
}

// --- filters ---

void ResultsController::SetTabSelected(int tab) {
  // Records the choice and repaints the tabs, but leaves the model's filter and the list alone; a
  // caller that wants new contents goes on to SyncResultsFilter or RebuildResultsList.
  selectedTab_ = tab;
  for (int i = 0; i < kKindTabs; ++i) {
    if (!tabs_[i]) continue;
    tabs_[i]->normalTextColor = i == tab ? Rgb(255, 85, 47) : Rgb(114, 114, 114);
    tabs_[i]->setFont(i == tab ? selectedTabFont_ : tabFont_);
    tabs_[i]->update();
  }
}

// Puts all the choices back to their first step and hands them to the model, but does not refill
// the list: that is left to the caller.
void ResultsController::ResetResultFilters() {
  if (searchBox_) searchBox_->clear();
  SetTabSelected(0);
  sizeIndex_ = 0;
  dateIndex_ = 0;
  for (QMenu* menu : {sizeMenu_, dateMenu_}) {
    if (!menu) continue;
    const QList<QAction*> actions = menu->actions();
    for (int i = 0; i < actions.size(); ++i) actions[i]->setChecked(i == 0);
  }
  if (sizeButton_) sizeButton_->setText(Str(kTextBySize));
  if (dateButton_) dateButton_->setText(Str(kTextAnyDate));
  SyncResultsFilter();
}

// Narrower than ResetResultFilters: the search text, the menus' marks and the model's filter stay
// as they are. The model sees the zeroed steps at the next SyncResultsFilter.
void ResultsController::ForgetFilterSteps() {
  SetTabSelected(0);
  if (sizeButton_) sizeButton_->setText(Str(kTextBySize));
  if (dateButton_) dateButton_->setText(Str(kTextAnyDate));
  sizeIndex_ = dateIndex_ = 0;
}

void ResultsController::SyncResultsFilter() {
  ScanUiView* view = window_.ResultsView();
  if (!view) return;
  // A reference into the model, so the assignments below change its filter in place. They take
  // effect on the list only when it is next filled.
  ResultsFilterChoice& filter = view->Results().filter;
  filter.kind = static_cast<FileKind>(std::clamp(selectedTab_, 0, 5));
  filter.sizeStep = size_t(sizeIndex_);
  filter.ageStep = size_t(dateIndex_);
  filter.searchText = searchBox_ ? searchBox_->text().toStdU16String() : std::u16string();
}

void ResultsController::RebuildResultsList() {
  // The rebuild deletes every folder row: the preview shown and the ones
  // still waiting for their quiet spell go with the old list.
  if (PreviewLoop* preview = window_.Preview()) preview->Hide();
  // Must come before AddFoundFilesToList, so that the list is filled by the present choices and
  // not by the previous ones.
  SyncResultsFilter();
  ++rebuilds_;
  ScanUiView* view = window_.ResultsView();
  if (view && window_.State().CurrentResult()) view->Results().AddFoundFilesToList(std::nullopt);
  if (CColumnTreeCtrl* tree = window_.ResultsTree()) tree->Repaint();
  window_.update();
}

void ResultsController::OnFilterButton(bool size) {
  QMenu* menu = size ? sizeMenu_ : dateMenu_;
  CDoButton* button = size ? sizeButton_ : dateButton_;
  if (!menu || !button) return;
  const int first = size ? kSizeFilterFirst : kDateFilterFirst;
  // A reference to the member, so the assignment further down stores the new step for
  // SyncResultsFilter to read.
  int& index = size ? sizeIndex_ : dateIndex_;
  const int before = index;
  // The menu runs an event loop of its own, in which the window may be deleted. After exec, this
  // guard is looked at before any member is touched.
  QPointer<CMainFrame> alive(&window_);
  QAction* chosen = menu->exec(button->mapToGlobal(QPoint(0, button->height())));
  if (!alive) return;
  const QList<QAction*> actions = menu->actions();
  if (!chosen) {
    // Nothing chosen: the marks stay where they were.
    for (int i = 0; i < actions.size(); ++i) actions[i]->setChecked(i == before);
    return;
  }
  // The action carries its command id: first + 3 gives step 3. An id outside the menu's range, or
  // the step already in force, ends here without a rebuild.
  const int chosenIndex = chosen->data().toInt() - first;
  if (chosenIndex < 0 || chosenIndex >= actions.size() || chosenIndex == before) return;
  for (int i = 0; i < actions.size(); ++i) actions[i]->setChecked(i == chosenIndex);
  index = chosenIndex;
  if (size) {
    // Step 0 brings back the plain caption, other steps show their own text: "> " goes before a
    // size and " ago" after an age. For dates, step 0 chosen from the menu reads differently from
    // the caption that the resets put back.
    button->setText(chosenIndex == 0 ? Str(kTextBySize)
                                     : QStringLiteral("> ") + QString::fromStdU16String(
                                                                 std::u16string(SizeFilterSteps[chosenIndex])));
  } else {
    button->setText(chosenIndex == 0 ? Str(kTextAnyTime)
                                     : QString::fromStdU16String(std::u16string(AgeFilterSteps[chosenIndex])) +
                                           QStringLiteral(" ago"));
  }
  RebuildResultsList();
}

void ResultsController::OnTabClicked(int tab) {
  // Done before the test below, so a click on the tab already selected still closes the preview,
  // though it rebuilds nothing.
  if (PreviewLoop* preview = window_.Preview()) preview->Hide();
  if (tab == selectedTab_) return;
  SetTabSelected(tab);
  if (tabs_[tab]) tabs_[tab]->setFocus();
  RebuildResultsList();
}

void ResultsController::OnSearchTextChanged() {
  if (!searchTimer_) return;
  // Each edit starts the wait afresh: several letters typed with gaps shorter than kSearchDelayMs
  // lead to one rebuild, after the last of them.
  searchTimer_->stop();
  searchTimer_->start(kSearchDelayMs);
}

// --- check marks ---

void ResultsController::OnToggleCheck(CAbstract* object) {
  ScanUiView* view = window_.ResultsView();
  if (!view || !object) return;
  CScannerRezult* result = window_.State().CurrentResult();
  // The result's kind is needed to work out a file's path in the tree, from which the parent
  // folders are found; without a current result, 0 is passed.
  ToggleCheck(view->Results(), object, result ? result->kind : 0);
  RecountCheckedFiles();
}

void ResultsController::SetAllChecks(uint8_t state) {
  ScanUiView* view = window_.ResultsView();
  if (!view) return;
  // The qualifier is needed: inside the class, the member of the same name hides the free
  // function.
  qx::SetAllChecks(view->Results(), state);
  RecountCheckedFiles();
}

void ResultsController::RecountCheckedFiles() {
  if (CColumnTreeCtrl* tree = window_.ResultsTree()) tree->Repaint();
  window_.update();
  // The header's "Selected %d files" counts what a recovery would copy now,
  // once the marks are set: a separate turn of the event loop, so that
  // marking 10^6 files and counting them never hold it up together.
  if (recountQueued_) return;
  // Further changes before the count runs find this flag set and queue nothing, so a burst of
  // toggles is counted once.
  recountQueued_ = true;
  // With `this` as its context, the call is dropped if the controller is destroyed first. The flag
  // is cleared before counting, so a change made from then on can queue a new count.
  QTimer::singleShot(0, this, [this] {
    recountQueued_ = false;
    CountCheckedFiles();
  });
}

void ResultsController::CountCheckedFiles() {
  // Cleared first, so that without a current result the list ends up empty instead of keeping the
  // previous result's files.
  checkedFiles_.clear();
  if (CScannerRezult* result = window_.State().CurrentResult()) {
    // Held for the whole walk, so that code taking the same lock cannot change the file list
    // meanwhile. It is released at the end of this block, before the repaint is asked for.
    std::lock_guard<ResultLock> lock(result->lock);
    // Reserves for the case that every file is checked, so the vector never regrows under the
    // lock; for 10^6 files that is 8 MB of 64-bit pointers.
    checkedFiles_.reserve(result->files.size());
    // The pointers collected do not own the files: they hold only as long as the result keeps
    // those files, so the list must be rebuilt or cleared when the files go.
    for (const auto& owned : result->files)
      if (owned && owned->checked) checkedFiles_.push_back(owned.get());
  }
  if (CColumnTreeCtrl* tree = window_.ResultsTree()) tree->Repaint();
  window_.update();
}

}  // namespace qx
