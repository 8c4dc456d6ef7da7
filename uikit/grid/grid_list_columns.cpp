// The grid list's columns: hiding and showing them in place, the width
// guard, the header's handlers and its column chooser menu.
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <algorithm>
#include <vector>

#include "uikit/controls/skin_header.h"
#include "uikit/grid/grid_list_ctrl.h"

namespace qx {

namespace {
// An id of 0 stands for no choice in OnHeaderContextMenu, so the ids start at 1. Column items take
// kFirstColumnItem plus the column index, and profiles start at GetColumnCount() + 5. With three
// columns, the columns get 4 to 6 and the profiles 8 and up, so the ranges do not meet.
enum HeaderMenuId { kColumnItem = 1, kListItem = 2, kResetItem = 3, kFirstColumnItem = 4 };
}

void CGridListCtrlEx::ConnectHeaderHandlers() {
  header_->setSectionsMovable(true);
  // Qt's own fitting would read every row; the grid fits what it shows.
  disconnect(header_, SIGNAL(sectionHandleDoubleClicked(int)), this, SLOT(resizeColumnToContents(int)));
  connect(header_, &QHeaderView::sectionHandleDoubleClicked, this,
          [this](int column) { OnHeaderDividerDblClick(column); });
  // resizeSection() emits this signal again, so applyingWidth_ marks the grid's own width changes.
  // Without that test, the correction below would re-enter this handler, and widths set by code
  // would be handled as a drag.
  connect(header_, &QHeaderView::sectionResized, this, [this](int column, int oldSize, int size) {
    if (applyingWidth_ || column >= GetColumnTraitCount()) return;
    // The user's drag: a fixed or hidden column keeps its width, others stay
    // within their limits while the divider moves.
    const CGridColumnTrait::ColumnState& state = ColumnTraitAt(column)->GetColumnState();
    int allowed = size;
    if (!state.resizable || !state.visible) {
      allowed = oldSize;
    } else {
      allowed = ClampColumnWidth(column, size);
    }
    // Remembered until the mouse button is released, when eventFilter passes the column to
    // OnHeaderEndTrack to save the new width.
    trackedColumn_ = column;
    if (allowed != size) {
      applyingWidth_ = true;
      header_->resizeSection(column, allowed);
      applyingWidth_ = false;
    }
  });
  // Moves made by ShowColumn and LoadColumnState run with movingSections_ set. If they counted as
  // a user's drag, they would clear the focus cell and the sorting and save a layout that is half
  // rearranged.
  connect(header_, &QHeaderView::sectionMoved, this, [this](int column, int oldPosition, int newPosition) {
    if (!movingSections_) OnHeaderEndDrag(column, oldPosition, newPosition);
  });
  header_->viewport()->installEventFilter(this);
}

// Finds the end of a divider drag. A press forgets the last column, sectionResized notes the one
// being dragged, and the release ends the tracking. A click that resized nothing leaves
// trackedColumn_ at -1 and saves nothing. The event still goes on to the base class.
bool CGridListCtrlEx::eventFilter(QObject* watched, QEvent* event) {
  if (watched == header_->viewport()) {
    if (event->type() == QEvent::MouseButtonPress) {
      setFocus(Qt::MouseFocusReason);
      trackedColumn_ = -1;
    } else if (event->type() == QEvent::MouseButtonRelease && trackedColumn_ >= 0) {
      const int column = trackedColumn_;
      trackedColumn_ = -1;
      OnHeaderEndTrack(column);
    }
  }
  return QTableView::eventFilter(watched, event);
}

// A negative limit means there is none. With limits of 50 and 200, a width of 30 becomes 50 and
// 250 becomes 200. The minimum is tested first, so it wins if the two contradict each other. A
// column without a trait keeps the width asked for.
int CGridListCtrlEx::ClampColumnWidth(int column, int width) {
  if (column < 0 || column >= GetColumnTraitCount()) return width;
  const CGridColumnTrait::ColumnState& state = ColumnTraitAt(column)->GetColumnState();
  if (state.minimumWidth >= 0 && width < state.minimumWidth) return state.minimumWidth;
  if (state.maximumWidth >= 0 && width > state.maximumWidth) return state.maximumWidth;
  return width;
}

// Sets a width from code. It holds the value to 0 to 65535 but does not apply the trait's limits,
// so callers run ClampColumnWidth first. A fixed column is refused, and a hidden one accepts no
// width but 0.
bool CGridListCtrlEx::OnSetColumnWidth(int column, int width) {
  if (column < 0 || column >= GetColumnCount()) return false;
  if (column < GetColumnTraitCount()) {
    const CGridColumnTrait::ColumnState& state = ColumnTraitAt(column)->GetColumnState();
    if (!state.resizable || (!state.visible && width != 0)) return false;
  }
  applyingWidth_ = true;
  header_->resizeSection(column, std::clamp(width, 0, 65535));
  applyingWidth_ = false;
  // Saved after the change: saved before it, the store would keep the old width.
  StoreStateAfterResize();
  return true;
}

void CGridListCtrlEx::OnHeaderEndTrack(int column) {
  if (column < 0 || column >= GetColumnCount()) return;
  const int clamped = ClampColumnWidth(column, header_->sectionSize(column));
  if (clamped != header_->sectionSize(column)) OnSetColumnWidth(column, clamped);
  StoreStateAfterResize();
}

// The column is fitted to its cells alone; the heading's text does not count here.
void CGridListCtrlEx::OnHeaderDividerDblClick(int column) {
  setFocus(Qt::MouseFocusReason);
  AutoSizeColumn(column, false);
}

void CGridListCtrlEx::OnHeaderEndDrag(int column, int, int newPosition) {
  focusColumn_ = -1;
  sortColumn_ = -1;
  sortAscending_ = false;
  // A column cannot be dropped among the hidden ones at the front: it goes
  // behind them, as the first shown column.
  int hidden = 0;
  for (int other = 0; other < GetColumnCount(); ++other)
    if (other != column && !IsColumnVisible(other)) ++hidden;
  // The column already sits at newPosition, with the hidden ones pushed behind it. With two hidden
  // columns and a drop at 0, moving it from 0 to 2 brings them back to places 0 and 1.
  if (newPosition < hidden) {
    movingSections_ = true;
    header_->moveSection(newPosition, hidden);
    movingSections_ = false;
  }
  StoreStateAfterShow();
}

// Hidden columns are gathered at the front of the visual order, and each one's state remembers
// where it was and how wide. Showing a column works out its place from that. Returns false when
// the trait forbids the change, and true with nothing done when the column is already as asked.
bool CGridListCtrlEx::ShowColumn(int column, bool show) {
  if (column < 0 || column >= GetColumnTraitCount()) return false;
  CGridColumnTrait::ColumnState& state = ColumnTraitAt(column)->GetColumnState();
  if ((!show && state.alwaysVisible) || (show && state.alwaysHidden)) return false;
  if (show == state.visible) return true;
  setUpdatesEnabled(false);
  movingSections_ = true;
  if (!show) {
    // Position and width are read before the section is moved and shrunk, since afterwards they
    // would be 0.
    state.rememberedPosition = header_->visualIndex(column);
    header_->moveSection(header_->visualIndex(column), 0);
    state.rememberedWidth = header_->sectionSize(column);
    applyingWidth_ = true;
    header_->resizeSection(column, 0);
    applyingWidth_ = false;
    state.visible = false;
    setColumnHidden(column, true);
  } else {
    std::vector<int> order;
    for (int visual = 0; visual < header_->count(); ++visual) order.push_back(header_->logicalIndex(visual));
    int position = header_->visualIndex(column);
    int target = state.rememberedPosition;
    // No position is remembered, for instance after LoadColumnState hid the column, so it goes by
    // its index. Hidden columns with a higher index in front push the target on. In the order 3,
    // 1, 0, 2 with 3 and 1 hidden, column 1 gets target 2 and ends between 0 and 2.
    if (target < 0) {
      target = column;
      for (int at = 0; at < position; ++at)
        if (order[static_cast<size_t>(at)] > column) ++target;
    } else {
      // The columns in front were hidden later, so their positions were noted with this one
      // already at the front. Take 0 to 4, hide 2, then 3: the order is 3, 2, 0, 1, 4 with
      // positions 2 and 3 remembered. Showing 2 finds 3 ahead of it with a higher position, so its
      // target becomes 3, behind 0 and 1.
      int count = 0;
      for (int at = 0; at < position; ++at) {
        CGridColumnTrait::ColumnState& other =
            ColumnTraitAt(order[static_cast<size_t>(at)])->GetColumnState();
        if (other.rememberedPosition < 0) continue;
        // This column leaves the front, so a later hidden column that belongs before it moves one
        // place down. Hide 3, then 1: they remember 3 and 2. Showing 3 lowers the 2 to 1, the
        // place column 1 needs when it is shown next.
        if (other.rememberedPosition <= target) --other.rememberedPosition;
        if (other.rememberedPosition >= target) ++count;
      }
      target += count;
    }
    const bool counting = state.rememberedPosition < 0;
    const int last = static_cast<int>(order.size()) - 1;
    // Walks the column to the right in the copied order, so that the header itself makes a single
    // move. Reaching the target is not enough to stop: the next column must be visible too, or the
    // shown column would end up among the hidden ones.
    while (position < last) {
      const int next = order[static_cast<size_t>(position) + 1];
      if (position >= target && IsColumnVisible(next)) break;
      if (counting && !IsColumnVisible(next) && next > column) ++target;
      std::swap(order[static_cast<size_t>(position)], order[static_cast<size_t>(position) + 1]);
      ++position;
    }
    header_->moveSection(header_->visualIndex(column), position);
    state.visible = true;
    setColumnHidden(column, false);
    applyingWidth_ = true;
    // The section is resized after it is unhidden, because a header only notes a hidden section's
    // new size for later.
    header_->resizeSection(column, state.rememberedWidth & 0xFFFF);
    applyingWidth_ = false;
  }
  movingSections_ = false;
  StoreStateAfterShow();
  setUpdatesEnabled(true);
  viewport()->update();
  return true;
}

// --- The header's menu

bool CGridListCtrlEx::GetHeaderMenuColumnItem(int, QString&) { return false; }
void CGridListCtrlEx::OnHeaderMenuColumnItem(int) {}
bool CGridListCtrlEx::GetHeaderMenuListItem(QString&) { return false; }
void CGridListCtrlEx::OnHeaderMenuListItem() {}

// Builds the menu without running it; the caller deletes it. Every item carries its id as data,
// which RunHeaderMenuItem decodes. When GetHeaderMenuListItem supplies an item, it replaces the
// column chooser.
QMenu* CGridListCtrlEx::CreateHeaderMenu(int column, QWidget* parent) {
  auto* menu = new QMenu(parent);
  auto add = [](QMenu* to, const QString& text, int id) {
    QAction* action = to->addAction(text);
    action->setData(id);
    return action;
  };
  QString text;
  if (GetHeaderMenuColumnItem(column, text)) add(menu, text, kColumnItem);
  if (GetHeaderMenuListItem(text)) {
    add(menu, text, kListItem);
  } else {
    if (!menu->isEmpty()) menu->addSeparator();
    for (int at = 0; at < GetColumnCount(); ++at) {
      // Skipping a column leaves a gap in the ids but does not shift them, since each id comes
      // from the column index and not from the place in the menu.
      if (IsColumnAlwaysHidden(at)) continue;
      QAction* action = add(menu, GetColumnHeading(at), kFirstColumnItem + at);
      action->setCheckable(true);
      action->setChecked(IsColumnVisible(at));
      action->setEnabled(!IsColumnAlwaysVisible(at));
    }
  }
  QStringList profiles;
  QString title;
  const QString active = GetColumnProfiles(profiles, title);
  if (!profiles.isEmpty()) {
    menu->addSeparator();
    QMenu* sub = menu->addMenu(title);
    for (int at = 0; at < profiles.size(); ++at) {
      QAction* action = add(sub, profiles[at], GetColumnCount() + 5 + at);
      action->setCheckable(true);
      action->setChecked(profiles[at] == active);
    }
  }
  if (GetResetColumnsText(text)) {
    if (profiles.isEmpty()) menu->addSeparator();
    add(menu, text, kResetItem);
  }
  return menu;
}

// The ids are relative to GetColumnCount(), so the number of columns must be the same as when the
// menu was built.
void CGridListCtrlEx::RunHeaderMenuItem(int id, int column) {
  if (id == kColumnItem) {
    OnHeaderMenuColumnItem(column);
  } else if (id == kListItem) {
    OnHeaderMenuListItem();
  } else if (id == kResetItem) {
    ResetColumnState();
  } else if (id >= kFirstColumnItem && id < GetColumnCount() + kFirstColumnItem) {
    ShowColumn(id - kFirstColumnItem, !IsColumnVisible(id - kFirstColumnItem));
  } else if (id >= GetColumnCount() + 5) {
    QStringList profiles;
    QString title;
    GetColumnProfiles(profiles, title);
    const int at = id - GetColumnCount() - 5;
    // The profiles are read afresh, so the list may have become shorter since the menu was built.
    if (at < profiles.size()) SwitchColumnProfile(profiles[at]);
  }
}

void CGridListCtrlEx::OnHeaderContextMenu(QPoint screenPoint, int column) {
  emit headerContextMenu(screenPoint, column);
  QMenu* menu = CreateHeaderMenu(column, this);
  QAction* chosen = menu->exec(screenPoint);
  // Read before the menu is deleted, because its actions go with it. A dismissed menu returns
  // null, which becomes id 0.
  const int id = chosen != nullptr ? chosen->data().toInt() : 0;
  delete menu;
  if (id != 0) RunHeaderMenuItem(id, column);
}

// --- Column state

namespace {
// The number that stands for a column in a stored layout: its sub item, or its index when the sub
// item is negative. A column at index 2 is stored as 7 if its sub item is 7, and as 2 if that is
// -1.
int SubItemOf(const GridModel& model, int column) {
  const GridModel::Column* found = model.ColumnAt(column);
  return found != nullptr && found->subItem >= 0 ? found->subItem : column;
}
}  // namespace

// Attaches a store and loads its layout; null detaches. The old store is deleted if the grid owned
// it, unless the same one is passed again.
void CGridListCtrlEx::SetColumnStateStore(CGridColumnStateStore* store, bool owns) {
  if (store_ != nullptr && ownsStore_ && store_ != store) delete store_;
  store_ = store;
  ownsStore_ = owns;
  if (store_ == nullptr) return;
  // The present layout is kept as the default before loading replaces it, so that ResetColumnState
  // has something to return to.
  if (!store_->HasDefaultState()) SaveColumnState(*store_->DefaultStateStore());
  LoadColumnState(*store_);
}

// The index is the place among the shown columns, the same one that ColumnData_ uses, and not the
// column's own index.
void CGridListCtrlEx::SaveColumnWidth(int index, int column, CGridColumnStateStore& store) {
  store.PutSetting(QStringLiteral("ColumnWidth_%1").arg(index), header_->sectionSize(column));
}

void CGridListCtrlEx::LoadColumnWidth(int index, int column, CGridColumnStateStore& store) {
  if (!IsColumnResizable(column)) return;
  // A stored width is input: within 0 to 65535 and the column's limits.
  const int width = ClampColumnWidth(
      column, std::clamp(store.GetSetting(QStringLiteral("ColumnWidth_%1").arg(index), 0), 0, 65535));
  applyingWidth_ = true;
  header_->resizeSection(column, width);
  applyingWidth_ = false;
}

// Writes the shown columns from left to right; a hidden column is recorded by its absence. With
// column 2 hidden at the front and then 0 and 1, and sub items equal to the indexes, it writes 0
// and 1 and a ColumnCount of 2.
void CGridListCtrlEx::SaveColumnState(CGridColumnStateStore& store) {
  store.ClearState();
  int written = 0;
  for (int visual = 0; visual < header_->count(); ++visual) {
    const int column = header_->logicalIndex(visual);
    if (!IsColumnVisible(column)) continue;
    store.PutSetting(QStringLiteral("ColumnData_%1").arg(written), SubItemOf(*model_, column));
    SaveColumnWidth(written, column, store);
    ++written;
  }
  store.PutSetting(QStringLiteral("ColumnCount"), written);
}

// Fills the visual order from the back: the stored columns, then always visible ones the store
// lacks, then the rest, hidden at the front. With four columns, 2 and 0 stored and 1 always
// visible, the order becomes 3, 1, 2, 0. Nothing happens unless every column has its trait.
void CGridListCtrlEx::LoadColumnState(CGridColumnStateStore& store) {
  const int columns = GetColumnCount();
  if (columns == 0 || GetColumnTraitCount() < columns) return;
  // Detached while loading, so that no save hook writes a half-made layout.
  CGridColumnStateStore* attached = store_;
  store_ = nullptr;
  setUpdatesEnabled(false);
  // A stored count is input: never more than the columns there are.
  const int count = std::clamp(store.GetSetting(QStringLiteral("ColumnCount"), 0), 0, columns);
  std::vector<int> order(static_cast<size_t>(columns), -1);
  std::vector<char> placed(static_cast<size_t>(columns), 0);
  int free = columns;
  for (int index = count - 1; index >= 0; --index) {
    const int subItem = store.GetSetting(QStringLiteral("ColumnData_%1").arg(index), 0);
    for (int column = 0; column < columns; ++column) {
      // A column that is already placed is passed over, so a number stored twice cannot place the
      // same column twice.
      if (placed[static_cast<size_t>(column)] || SubItemOf(*model_, column) != subItem ||
          IsColumnAlwaysHidden(column))
        continue;
      ColumnTraitAt(column)->GetColumnState().visible = true;
      setColumnHidden(column, false);
      LoadColumnWidth(index, column, store);
      placed[static_cast<size_t>(column)] = 1;
      order[static_cast<size_t>(--free)] = column;
      break;
    }
  }
  for (int column = columns - 1; column >= 0; --column) {
    if (placed[static_cast<size_t>(column)] || !IsColumnAlwaysVisible(column)) continue;
    ColumnTraitAt(column)->GetColumnState().visible = true;
    setColumnHidden(column, false);
    placed[static_cast<size_t>(column)] = 1;
    order[static_cast<size_t>(--free)] = column;
  }
  // When nothing was placed, as with an empty store and no always visible column, the layout stays
  // as it is instead of hiding everything.
  if (free < columns) {
    for (int column = columns - 1; column >= 0; --column) {
      if (placed[static_cast<size_t>(column)]) continue;
      CGridColumnTrait::ColumnState& state = ColumnTraitAt(column)->GetColumnState();
      // The old position belonged to the layout just replaced; -1 makes ShowColumn place the
      // column by its index. The width is taken from visible columns alone, as a hidden section
      // measures 0.
      state.rememberedPosition = -1;
      if (state.visible) state.rememberedWidth = header_->sectionSize(column);
      state.visible = false;
      setColumnHidden(column, true);
      order[static_cast<size_t>(--free)] = column;
    }
    movingSections_ = true;
    // Places are filled from left to right, so a later move does not disturb those already
    // settled.
    for (int visual = 0; visual < columns; ++visual)
      header_->moveSection(header_->visualIndex(order[static_cast<size_t>(visual)]), visual);
    movingSections_ = false;
  }
  store_ = attached;
  setUpdatesEnabled(true);
  viewport()->update();
}

bool CGridListCtrlEx::GetResetColumnsText(QString& text) {
  if (store_ == nullptr || !store_->HasDefaultState()) return false;
  text = QStringLiteral("Reset columns");
  return true;
}

void CGridListCtrlEx::ResetColumnState() {
  if (store_ == nullptr) return;
  store_->ResetToDefault();
  LoadColumnState(*store_);
}

// An empty list of names tells CreateHeaderMenu to leave out the profile submenu. Without a store
// the title is left untouched.
QString CGridListCtrlEx::GetColumnProfiles(QStringList& names, QString& title) {
  names.clear();
  if (store_ == nullptr) return QString();
  title = QStringLiteral("Column Profiles");
  names = store_->GetProfiles();
  return store_->GetActiveProfile();
}

void CGridListCtrlEx::SwitchColumnProfile(const QString& name) {
  if (store_ == nullptr) return;
  // Saved before the switch, so that the layout on screen goes to the profile being left and not
  // to the new one.
  SaveColumnState(*store_);
  store_->SwitchProfile(name);
  LoadColumnState(*store_);
}

// This hook and the two below save the whole layout. While LoadColumnState runs, store_ is null
// and they do nothing.
void CGridListCtrlEx::StoreStateAfterShow() {
  if (store_ != nullptr) SaveColumnState(*store_);
}

void CGridListCtrlEx::StoreStateAfterResize() {
  if (store_ != nullptr) SaveColumnState(*store_);
}

void CGridListCtrlEx::StoreStateOnKillFocus() {
  if (store_ != nullptr) SaveColumnState(*store_);
}

}  // namespace qx
