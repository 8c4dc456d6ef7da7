/*
 * Shows a grid's rows in groups and handles grouping by a column, sorting, menus, mouse, keys,
 * drops and painting for them. The groups live in the model and are addressed by id; this class
 * itself keeps the column they were made from, their sort direction and the group lit up during a
 * drag. Two row numberings meet here: item rows count the data, while view rows also count header,
 * subtitle and footer rows, and rowAt, KindAt and currentIndex speak of view rows. A mouse
 * position becomes a group id through GroupHitTest, and that id then drives the state change, the
 * menu or the move. Painting runs after the base class has drawn the cells, because a group row
 * spans the whole width.
 */
#include "uikit/grid/grid_list_groups.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPolygon>
#include <QScrollBar>

#include "uikit/base/draw_text.h"
#include "uikit/draw/focus_rect.h"
#include "uikit/grid/grid_editor_text.h"

namespace qx {

namespace {

constexpr Colorref kHeaderText = Rgb(30, 57, 145);
constexpr Colorref kHeaderLine = Rgb(205, 216, 234);
constexpr Colorref kDetailText = Rgb(110, 110, 110);
constexpr Colorref kTaskText = Rgb(0, 102, 204);
constexpr Colorref kDropBack = Rgb(204, 232, 255);
// Side of the drawn triangle. The clickable rectangle adds 2 pixels on each side, so it is 13 by
// 13.
constexpr int kGlyphSize = 9;
constexpr int kInset = 4;
// OnGetEmptyMarkup cuts the empty text to this many QString characters.
constexpr int kMaxEmptyMarkup = 2083;

// Runs the wait cursor over a long operation.
class WaitCursor {
 public:
  // Qt stacks override cursors, so nesting is fine: SortColumn holds one while GroupByColumn
  // pushes and pops its own.
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

// Group changes presented once, however many steps they take.
class GroupChange {
 public:
  // The end call sits in the destructor so that early returns close the change too. The model must
  // outlive this object.
  explicit GroupChange(GridModel* model) : model_(model) { model_->BeginGroupChange(); }
  ~GroupChange() { model_->EndGroupChange(); }
  GroupChange(const GroupChange&) = delete;
  GroupChange& operator=(const GroupChange&) = delete;

 private:
  GridModel* model_;
};

QAction* AddItem(QMenu* menu, const QString& text, int id) {
  QAction* action = menu->addAction(text);
  // The id travels in the action's data, where ChosenId and the RunXxxMenuItem methods pick it up.
  action->setData(id);
  return action;
}

// Blocks until the menu closes. A dismissed menu gives 0, so 0 must not be used as the id of a
// real entry.
int ChosenId(QMenu* menu, QPoint screenPoint) {
  QAction* chosen = menu->exec(screenPoint);
  return chosen != nullptr ? chosen->data().toInt() : 0;
}

}  // namespace

CGridListCtrlGroups::CGridListCtrlGroups(QWidget* parent) : CGridListCtrlEx(parent) {}

// The call names this class because an override in a derived class is already gone when the
// destructor runs.
CGridListCtrlGroups::~CGridListCtrlGroups() { CGridListCtrlGroups::OnDestroy(); }

void CGridListCtrlGroups::OnDestroy() {
  groupByColumn_ = -1;
  groupSort_ = -1;
  CGridListCtrlEx::OnDestroy();
}

// --- Groups

int CGridListCtrlGroups::InsertGroupHeader(int index, int groupId, const QString& header, uint32_t state,
                                           int align) {
  // A negative index is refused, not read as "append"; callers pass the number of groups to add at
  // the end.
  if (index < 0) return -1;
  GridModel::Group group;
  group.id = groupId;
  group.header = header;
  group.state = state;
  group.align = align;
  return Model()->InsertGroup(index, group);
}

// An unknown id and a group with an empty header both give an empty string; use the model's
// GroupById to tell them apart.
QString CGridListCtrlGroups::GetGroupHeader(int groupId) {
  const GridModel::Group* group = Model()->GroupById(groupId);
  return group != nullptr ? group->header : QString();
}

// Takes an item row. With owner data nothing is stored per row, so the group is asked for through
// OnGetDispInfo, which ends in QueryCellGroupId; otherwise the model knows it. A negative result
// means no group.
int CGridListCtrlGroups::GetRowGroupId(int row) {
  if (row < 0 || row >= GetItemCount()) return -1;
  if (IsOwnerData()) {
    GridDisplayInfo info;
    info.row = row;
    info.column = 0;
    info.mask = LVIF_GROUPID;
    OnGetDispInfo(info);
    return info.groupId;
  }
  return Model()->GroupIdOf(row);
}

bool CGridListCtrlGroups::SetRowGroupId(int row, int groupId) { return Model()->SetGroupId(row, groupId); }

// Gives the group whose header or subtitle lies under a viewport point. Data rows, footers and
// points outside the viewport give -1, so callers can use the result to choose between group
// handling and the base class.
int CGridListCtrlGroups::GroupHitTest(QPoint point) {
  if (!IsGroupStateEnabled() || !viewport()->rect().contains(point)) return -1;
  // A header spans the whole row, also right of the last column.
  const int viewRow = rowAt(point.y());
  if (viewRow < 0) return -1;
  const GridModel::ViewKind kind = Model()->KindAt(viewRow);
  if (kind != GridModel::ViewKind::kHeader && kind != GridModel::ViewKind::kSubtitle) return -1;
  return Model()->GroupIdAt(viewRow);
}

// Puts one row into the group whose header equals its text in the group column, making that group
// if there is none. Returns the group's id, or -1 if the row was not placed. Without a group
// column or without groups nothing can be matched, and a grid of at most one row then also leaves
// group view.
int CGridListCtrlGroups::AssignRowToGroup(int row) {
  if (!Model()->IsGroupView() || row < 0 || row >= GetItemCount()) return -1;
  if (groupByColumn_ < 0) {
    if (GetItemCount() <= 1) Model()->SetGroupView(false);
    return -1;
  }
  const QString text = GetItemText(row, groupByColumn_);
  std::vector<int> ids;
  if (!GetGroupIds(ids)) {
    if (GetItemCount() <= 1) Model()->SetGroupView(false);
    return -1;
  }
  for (const int id : ids)
    if (GetGroupHeader(id) == text) {
      SetRowGroupId(row, id);
      return id;
    }
  // The next id by count, unless a removed group's successor holds it.
  int id = static_cast<int>(ids.size()) + 1;
  // With ids 1 and 3 left, the count proposes 3, which is taken; the loop then raises it to one
  // above the highest, 4.
  if (Model()->GroupById(id) != nullptr)
    for (const int taken : ids) id = std::max(id, taken + 1);
  // The index equals the number of groups, so the new group goes last, even when the groups were
  // sorted before.
  if (InsertGroupHeader(static_cast<int>(ids.size()), id, text, LVGS_NORMAL, 0) < 0) return -1;
  SetRowGroupId(row, id);
  return id;
}

// Fills in the ids in the model's group order. The list is emptied first, so after a false result
// it holds nothing from an earlier call.
bool CGridListCtrlGroups::GetGroupIds(std::vector<int>& ids) {
  ids.clear();
  if (!Model()->IsGroupView() || Model()->Groups().empty()) return false;
  for (const GridModel::Group& group : Model()->Groups()) ids.push_back(group.id);
  return true;
}

// Rebuilds the groups from the distinct texts of one column: collect the texts, insert the groups,
// then assign the rows. Old groups are dropped before the column is checked, so a false result
// also means that the former grouping is gone.
bool CGridListCtrlGroups::GroupByColumn(int column) {
  WaitCursor wait;
  // An open text editor is ended first, since the cell texts are read below and the rows change
  // places.
  if (auto* editor = qobject_cast<CGridEditorText*>(GetCellEditor())) editor->EndEdit(true);
  groupByColumn_ = -1;
  groupSort_ = -1;
  SetSortArrow(-1, false);
  // Declared after the wait cursor and so destroyed before it: the cursor still shows while the
  // model ends the change.
  GroupChange change(Model());
  Model()->RemoveAllGroups();
  // A grid without rows leaves group view here and takes the false return below.
  Model()->SetGroupView(GetItemCount() > 0);
  if (!Model()->IsGroupView() || column < 0 || column >= GetColumnCount()) {
    viewport()->update();
    return false;
  }
  // The distinct texts in the order they first occur (case counts), each
  // with its rows: one hash lookup per row.
  QHash<QString, int> groupOf;
  std::vector<QString> headers;
  const int rows = GetItemCount();
  std::vector<int> rowGroup(static_cast<size_t>(rows));
  for (int row = 0; row < rows; ++row) {
    // A stored cell is read in place; a callback cell is asked.
    const GridModel::Cell* cell = Model()->StoredCell(row, column);
    const QString text = cell == nullptr || cell->textCallback ? GetItemText(row, column) : cell->text;
    auto found = groupOf.constFind(text);
    if (found == groupOf.constEnd()) {
      headers.push_back(text);
      // The size after the push is the id, so ids start at 1 and match the at + 1 used for the
      // insertion below. Texts "b", "a", "b" give headers b, a and row groups 1, 2, 1.
      found = groupOf.insert(text, static_cast<int>(headers.size()));
    }
    rowGroup[static_cast<size_t>(row)] = found.value();
  }
  for (size_t at = 0; at < headers.size(); ++at)
    InsertGroupHeader(static_cast<int>(at), static_cast<int>(at) + 1, headers[at], LVGS_COLLAPSIBLE, 0);
  for (int row = 0; row < rows; ++row) Model()->SetGroupId(row, rowGroup[static_cast<size_t>(row)]);
  // Set only once the groups stand, because SortColumn and AssignRowToGroup take it as proof that
  // the headers are this column's texts.
  groupByColumn_ = column;
  viewport()->update();
  return true;
}

// Deletes the group's rows from the grid as well, not just the header; to keep the rows use
// DisableGrouping.
bool CGridListCtrlGroups::RemoveGroup(int groupId) {
  if (Model()->GroupById(groupId) == nullptr) return false;
  const std::vector<int> rows = Model()->GroupRows(groupId);
  // From back to front, because a deletion shifts the rows behind it. For rows 2 and 5, deleting 5
  // first leaves 2 valid, while deleting 2 first would turn 5 into 4. The list is a copy, so the
  // deletions don't alter it.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) DeleteItem(*it);
  return Model()->RemoveGroup(groupId);
}

bool CGridListCtrlGroups::IsGroupStateEnabled() { return Model()->IsGroupView(); }

void CGridListCtrlGroups::CheckEntireGroup(int groupId, bool checked) {
  if (!HasCheckBoxes()) return;
  for (const int row : Model()->GroupRows(groupId)) SetCheck(row, checked);
}

// True only if all the given bits are set. An unknown group has no state at all, so the answer is
// false.
bool CGridListCtrlGroups::HasGroupState(int groupId, uint32_t state) {
  const GridModel::Group* group = Model()->GroupById(groupId);
  return group != nullptr && (group->state & state) == state;
}

// Only the collapsed bit is taken from the argument; other bits in it are ignored and the group's
// own are kept. A collapsible, collapsed group given LVGS_NORMAL is therefore expanded and still
// collapsible.
bool CGridListCtrlGroups::SetGroupState(int groupId, uint32_t state) {
  if (!IsGroupStateEnabled()) return false;
  return Model()->ChangeGroup(groupId, [state](GridModel::Group& group) {
    group.state = (group.state & ~static_cast<uint32_t>(LVGS_COLLAPSED)) | (state & LVGS_COLLAPSED);
  });
}

// The ids are copied before the loop, so changing groups can't disturb the walk. Groups already
// collapsed are skipped, and one GroupChange presents the rest together.
bool CGridListCtrlGroups::CollapseAllGroups() {
  std::vector<int> ids;
  if (!IsGroupStateEnabled() || !GetGroupIds(ids)) return false;
  GroupChange change(Model());
  for (const int id : ids)
    if (!HasGroupState(id, LVGS_COLLAPSED)) SetGroupState(id, LVGS_COLLAPSED);
  return true;
}

bool CGridListCtrlGroups::ExpandAllGroups() {
  std::vector<int> ids;
  if (!IsGroupStateEnabled() || !GetGroupIds(ids)) return false;
  GroupChange change(Model());
  for (const int id : ids)
    if (HasGroupState(id, LVGS_COLLAPSED)) SetGroupState(id, LVGS_NORMAL);
  return true;
}

// PaintGroupRow reads the alignment bits: 4 is right, otherwise 2 is centred, otherwise left.
bool CGridListCtrlGroups::SetGroupFooter(int groupId, const QString& footer, int align) {
  if (!IsGroupStateEnabled()) return false;
  return Model()->ChangeGroup(groupId, [&](GridModel::Group& group) {
    group.footer = footer;
    group.footerAlign = align;
  });
}

// A task that isn't empty gives the header a link at its right edge, which reports clicks through
// linkClick; an empty one removes it.
bool CGridListCtrlGroups::SetGroupTask(int groupId, const QString& task) {
  if (!IsGroupStateEnabled()) return false;
  return Model()->ChangeGroup(groupId, [&](GridModel::Group& group) { group.task = task; });
}

bool CGridListCtrlGroups::SetGroupSubtitle(int groupId, const QString& subtitle) {
  if (!IsGroupStateEnabled()) return false;
  return Model()->ChangeGroup(groupId, [&](GridModel::Group& group) { group.subtitle = subtitle; });
}

// The image is always replaced, and an index outside the image list, such as -1, draws none. An
// empty description leaves the old one in place, so this call can't clear a description.
bool CGridListCtrlGroups::SetGroupTitleImage(int groupId, int image, const QString& topDescription,
                                             const QString& bottomDescription) {
  if (!IsGroupStateEnabled()) return false;
  return Model()->ChangeGroup(groupId, [&](GridModel::Group& group) {
    group.titleImage = image;
    if (!topDescription.isEmpty()) group.topDescription = topDescription;
    if (!bottomDescription.isEmpty()) group.bottomDescription = bottomDescription;
  });
}

// Hook for owner data grids: an override sets the id and returns true. With this default such rows
// report I_GROUPIDNONE.
bool CGridListCtrlGroups::QueryCellGroupId(int, int, int&) { return false; }

// Removes the groups but leaves group view on; callers that want a plain list also call
// SetGroupView(false).
void CGridListCtrlGroups::OnRemoveAllGroups() {
  groupByColumn_ = -1;
  groupSort_ = -1;
  Model()->RemoveAllGroups();
}

// The list goes to its first row while the groups vanish and is then set back to its old scroll
// value, which QScrollBar limits to its range.
void CGridListCtrlGroups::DisableGrouping() {
  const int scroll = verticalScrollBar()->value();
  if (GetItemCount() > 0) scrollTo(ViewIndex(0, 0));
  GroupChange change(Model());
  OnRemoveAllGroups();
  Model()->SetGroupView(false);
  verticalScrollBar()->setValue(scroll);
}

bool CGridListCtrlGroups::OnGetEmptyMarkup(QString& markup, bool& centred) {
  if (GetEmptyText().isEmpty()) return false;
  markup = GetEmptyText().left(kMaxEmptyMarkup);
  centred = true;
  return true;
}

void CGridListCtrlGroups::OnLinkClick(int groupId) { emit linkClick(groupId); }

// --- Sorting

bool CGridListCtrlGroups::SortGroups(int column, bool ascending) {
  std::vector<int> ids;
  if (!GetGroupIds(ids)) return false;
  const CGridColumnTrait* trait = CellTraitAt(0, column);
  if (trait == nullptr) return false;
  Model()->SortGroups([&](const GridModel::Group& left, const GridModel::Group& right) {
    return trait->CompareItems(GridSortItem{-1, left.header, -1}, GridSortItem{-1, right.header, -1},
                               ascending) < 0;
  });
  groupSort_ = ascending ? 1 : 0;
  return true;
}

// Without group view the base class sorts. In group view the group column sorts the groups
// themselves; with no known group column, or in mode 0, the grid is first regrouped by the clicked
// column.
bool CGridListCtrlGroups::SortColumn(int column, bool ascending) {
  if (!Model()->IsGroupView()) return CGridListCtrlEx::SortColumn(column, ascending);
  WaitCursor wait;
  if (column == groupByColumn_) return SortGroups(column, ascending);
  if (groupByColumn_ < 0 || sortMode_ == 0) {
    // The result needn't be checked: after a failure there are no groups left, and SortGroups
    // returns false.
    GroupByColumn(column);
    return SortGroups(column, ascending);
  }
  // Modes 1 and 2: the rows sort inside the groups, which stay.
  return CGridListCtrlEx::SortColumn(column, ascending);
}

// --- Drag and drop

bool CGridListCtrlGroups::OnDropSelf(QPoint point) {
  int row = -1, column = -1;
  CellHitTest(point, row, column);
  if (!Model()->IsGroupView()) {
    // The base method takes a target row, this class's method of the same name a group id, so the
    // qualifier matters.
    CGridListCtrlEx::MoveSelectedRows(row);
    return true;
  }
  // With owner data the group is only queried, never stored, so there is nothing to change.
  if (IsOwnerData()) return false;
  const int groupId = row >= 0 ? GetRowGroupId(row) : GroupHitTest(point);
  if (groupId < 0) return false;
  MoveSelectedRows(groupId);
  if (row >= 0) {
    // MoveSelectedRows has closed its GroupChange by now, so ViewIndex works on the new layout.
    // The column is -1 without a current cell, hence the lower limit of 0.
    scrollTo(ViewIndex(row, std::max(0, currentIndex().column())));
    SetFocusedRow(row);
  }
  return true;
}

// Changes only the group of the selected rows. The loop relies on item row numbers staying the
// same while rows change group; rows already in the target are skipped.
bool CGridListCtrlGroups::MoveSelectedRows(int groupId) {
  if (IsOwnerData() || groupId < 0 || Model()->GroupById(groupId) == nullptr) return false;
  const std::vector<int> selected = GetSelectedRows();
  if (selected.empty()) return false;
  GroupChange change(Model());
  for (const int row : selected)
    if (GetRowGroupId(row) != groupId) SetRowGroupId(row, groupId);
  return true;
}

// The base class marks a row under the pointer and scrolls at the edges; this adds the mark on a
// group header. The viewport is repainted only when the marked group changes, not on each mouse
// move.
Qt::DropAction CGridListCtrlGroups::OnDragOver(const QMimeData* data, QPoint point) {
  const Qt::DropAction action = CGridListCtrlEx::OnDragOver(data, point);
  const int group = action != Qt::IgnoreAction ? GroupHitTest(point) : -1;
  if (group != dropGroup_) {
    dropGroup_ = group;
    viewport()->update();
  }
  return action;
}

void CGridListCtrlGroups::OnDragLeave() {
  if (dropGroup_ >= 0) viewport()->update();
  dropGroup_ = -1;
  CGridListCtrlEx::OnDragLeave();
}

// The mark is cleared here as well as in OnDragLeave, since the base's dropEvent doesn't call
// OnDragLeave. The base then hands the grid's own drags to OnDropSelf.
bool CGridListCtrlGroups::OnDrop(const QMimeData* data, Qt::DropAction effect, QPoint point) {
  if (dropGroup_ >= 0) viewport()->update();
  dropGroup_ = -1;
  return CGridListCtrlEx::OnDrop(data, effect, point);
}

// --- Menus

QMenu* CGridListCtrlGroups::CreateGroupMenu(int groupId, QWidget* parent) {
  auto* menu = new QMenu(parent);
  const QString header = GetGroupHeader(groupId);
  if (HasCheckBoxes()) {
    AddItem(menu, QStringLiteral("Check group: ") + header, kCheckGroup);
    AddItem(menu, QStringLiteral("Uncheck group: ") + header, kUncheckGroup);
  }
  if (IsGroupStateEnabled()) {
    if (!menu->isEmpty()) menu->addSeparator();
    AddItem(menu, QStringLiteral("Expand all groups"), kExpandAll);
    AddItem(menu, QStringLiteral("Collapse all groups"), kCollapseAll);
    AddItem(menu, QStringLiteral("Disable grouping"), kDisableGrouping);
  }
  return menu;
}

// The group id matters only to the two check entries; the others act on the whole list, so
// RunListMenuItem can pass -1. Id 0, a dismissed menu, does nothing.
void CGridListCtrlGroups::RunGroupMenuItem(int id, int groupId) {
  switch (id) {
    case kCheckGroup:
      CheckEntireGroup(groupId, true);
      break;
    case kUncheckGroup:
      CheckEntireGroup(groupId, false);
      break;
    case kExpandAll:
      ExpandAllGroups();
      break;
    case kCollapseAll:
      CollapseAllGroups();
      break;
    case kDisableGrouping: {
      GroupChange change(Model());
      OnRemoveAllGroups();
      Model()->SetGroupView(false);
      break;
    }
    default:
      break;
  }
}

QMenu* CGridListCtrlGroups::CreateListMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  if (IsGroupStateEnabled()) {
    AddItem(menu, QStringLiteral("Expand all groups"), kListExpandAll);
    AddItem(menu, QStringLiteral("Collapse all groups"), kListCollapseAll);
    AddItem(menu, QStringLiteral("Disable grouping"), kListDisableGrouping);
  }
  return menu;
}

void CGridListCtrlGroups::RunListMenuItem(int id) {
  // Indexed by the list id itself, so the three list ids must run 1, 2, 3 in this order; slot 0 is
  // only filler. Id 2, for example, gives kCollapseAll.
  const int asGroupMenu[] = {0, kExpandAll, kCollapseAll, kDisableGrouping};
  if (id >= kListExpandAll && id <= kListDisableGrouping) RunGroupMenuItem(asGroupMenu[id], -1);
}

void CGridListCtrlGroups::OnGroupContextMenu(QPoint screenPoint, int groupId) {
  QMenu* menu = CreateGroupMenu(groupId, this);
  const int id = menu->isEmpty() ? 0 : ChosenId(menu, screenPoint);
  // The choice is already a plain number, so the menu can go before the command runs and changes
  // the grid.
  delete menu;
  RunGroupMenuItem(id, groupId);
}

void CGridListCtrlGroups::OnListContextMenu(QPoint screenPoint) {
  if (!IsGroupStateEnabled()) {
    CGridListCtrlEx::OnListContextMenu(screenPoint);
    return;
  }
  QMenu* menu = CreateListMenu(this);
  const int id = ChosenId(menu, screenPoint);
  delete menu;
  RunListMenuItem(id);
}

// Puts the group entries ahead of the base menu's own: group by, disable, separator, then the
// rest. If the base menu is empty, first is null, insertAction appends, and no separator is
// needed.
QMenu* CGridListCtrlGroups::CreateHeaderMenu(int column, QWidget* parent) {
  QMenu* menu = CGridListCtrlEx::CreateHeaderMenu(column, parent);
  QAction* first = menu->actions().isEmpty() ? nullptr : menu->actions().front();
  auto insert = [&](const QString& text, int id) {
    auto* action = new QAction(text, menu);
    action->setData(id);
    menu->insertAction(first, action);
  };
  bool added = false;
  if (column >= 0 && column < GetColumnCount()) {
    insert(QStringLiteral("Group by: ") + GetColumnHeading(column), kHeaderGroupBy);
    added = true;
  }
  if (Model()->IsGroupView()) {
    insert(QStringLiteral("Disable grouping"), kHeaderDisableGrouping);
    added = true;
  }
  if (added && first != nullptr) menu->insertSeparator(first);
  return menu;
}

void CGridListCtrlGroups::RunHeaderMenuItem(int id, int column) {
  if (id == kHeaderGroupBy) {
    GroupByColumn(column);
  } else if (id == kHeaderDisableGrouping) {
    DisableGrouping();
  } else {
    CGridListCtrlEx::RunHeaderMenuItem(id, column);
  }
}

void CGridListCtrlGroups::OnHeaderContextMenu(QPoint screenPoint, int column) {
  CGridListCtrlEx::OnHeaderContextMenu(screenPoint, column);
}

void CGridListCtrlGroups::OnContextMenu(QPoint screenPoint) {
  // The point (-1, -1) is what WM_CONTEXTMENU uses for a request from the keyboard; it names no
  // place, so no header is looked up and the base class decides.
  if (Model()->IsGroupView() && screenPoint != QPoint(-1, -1)) {
    const QPoint inHeader = horizontalHeader()->mapFromGlobal(screenPoint);
    const bool onHeader = horizontalHeader()->isVisible() && horizontalHeader()->rect().contains(inHeader);
    const int groupId = onHeader ? -1 : GroupHitTest(viewport()->mapFromGlobal(screenPoint));
    if (groupId >= 0) {
      setFocus(Qt::OtherFocusReason);
      OnGroupContextMenu(screenPoint, groupId);
      return;
    }
  }
  CGridListCtrlEx::OnContextMenu(screenPoint);
}

// --- Notifications

void CGridListCtrlGroups::OnGetDispInfo(GridDisplayInfo& info) {
  if (info.row < 0 || info.row >= GetItemCount() || info.column < 0 || info.column >= GetColumnCount())
    return;
  // The group part is answered here and the base class then fills in the rest. A cell outside the
  // grid leaves info untouched.
  if (info.mask & LVIF_GROUPID) {
    int groupId = I_GROUPIDNONE;
    info.groupId = QueryCellGroupId(info.row, info.column, groupId) ? groupId : I_GROUPIDNONE;
  }
  CGridListCtrlEx::OnGetDispInfo(info);
}

void CGridListCtrlGroups::OnHeaderEndDrag(int column, int oldPosition, int newPosition) {
  // The groups stay; which column made them no longer follows the order.
  groupByColumn_ = -1;
  groupSort_ = -1;
  CGridListCtrlEx::OnHeaderEndDrag(column, oldPosition, newPosition);
}

// --- Mouse and keys on group headers

bool CGridListCtrlGroups::ToggleGroup(int groupId) {
  return SetGroupState(groupId, HasGroupState(groupId, LVGS_COLLAPSED) ? LVGS_NORMAL : LVGS_COLLAPSED);
}

// Only a header row counts; with the current cell on a data, subtitle or footer row the result is
// -1 and keys go to the base class.
int CGridListCtrlGroups::FocusedHeaderGroup() const {
  const QModelIndex current = currentIndex();
  if (!current.isValid() || Model()->KindAt(current.row()) != GridModel::ViewKind::kHeader) return -1;
  return Model()->GroupIdAt(current.row());
}

void CGridListCtrlGroups::OnLButtonDown(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  const int groupId = GroupHitTest(point);
  if (groupId < 0) {
    CGridListCtrlEx::OnLButtonDown(event);
    return;
  }
  // A header takes the focus; its glyph collapses or expands the group and
  // its task link goes to the parent.
  if (!hasFocus()) setFocus(Qt::MouseFocusReason);
  const int header = Model()->HeaderViewRow(groupId);
  // NoUpdate moves the current cell without touching the selection. A press on the subtitle lands
  // on the header row too, which is where the keys look for it.
  if (header >= 0)
    selectionModel()->setCurrentIndex(Model()->index(header, std::max(0, currentIndex().column())),
                                      QItemSelectionModel::NoUpdate);
  // Both rectangles are empty when the group has no glyph or no task, and an empty rectangle
  // contains no point.
  if (GetGroupGlyphRect(groupId).contains(point)) {
    ToggleGroup(groupId);
  } else if (GetGroupTaskRect(groupId).contains(point)) {
    OnLinkClick(groupId);
  }
  event->accept();
}

// Qt sends the second press of a pair as a double click, so a double click on the glyph toggles
// once, not twice.
void CGridListCtrlGroups::OnLButtonDblClk(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  const int groupId = GroupHitTest(point);
  if (groupId < 0) {
    CGridListCtrlEx::OnLButtonDblClk(event);
    return;
  }
  // The glyph already acted on the press; elsewhere on the header the
  // double click collapses or expands.
  if (!GetGroupGlyphRect(groupId).contains(point) && !GetGroupTaskRect(groupId).contains(point) &&
      HasGroupState(groupId, LVGS_COLLAPSIBLE))
    ToggleGroup(groupId);
  event->accept();
}

void CGridListCtrlGroups::OnKeyDown(QKeyEvent* event) {
  const int groupId = FocusedHeaderGroup();
  // With Ctrl or Alt held the key belongs to the base class. Left and Right are taken even when
  // the group already has the wanted state, so they don't also move the cell.
  if (groupId >= 0 && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    const bool collapsed = HasGroupState(groupId, LVGS_COLLAPSED);
    switch (event->key()) {
      case Qt::Key_Left:
        if (!collapsed) SetGroupState(groupId, LVGS_COLLAPSED);
        event->accept();
        return;
      case Qt::Key_Right:
        if (collapsed) SetGroupState(groupId, LVGS_NORMAL);
        event->accept();
        return;
      case Qt::Key_Space:
      case Qt::Key_Return:
      case Qt::Key_Enter:
        ToggleGroup(groupId);
        event->accept();
        return;
      default:
        break;
    }
  }
  CGridListCtrlEx::OnKeyDown(event);
}

// --- Painting

QRect CGridListCtrlGroups::GetGroupHeaderRect(int groupId) {
  const int header = Model()->HeaderViewRow(groupId);
  if (header < 0) return QRect();
  int height = rowHeight(header);
  if (Model()->KindAt(header + 1) == GridModel::ViewKind::kSubtitle &&
      Model()->GroupIdAt(header + 1) == groupId)
    height += rowHeight(header + 1);
  return QRect(0, rowViewportPosition(header), viewport()->width(), height);
}

QRect CGridListCtrlGroups::GetGroupGlyphRect(int groupId) {
  const int header = Model()->HeaderViewRow(groupId);
  if (header < 0 || !HasGroupState(groupId, LVGS_COLLAPSIBLE)) return QRect();
  const int top = rowViewportPosition(header);
  const int height = rowHeight(header);
  // Scrolls sideways with the columns, unlike the task link. For a header 24 high at y 100 the box
  // starts at 100 + (24 - 9 - 4) / 2 = 105.
  return QRect(kInset - horizontalOffset(), top + (height - kGlyphSize - 4) / 2, kGlyphSize + 4,
               kGlyphSize + 4);
}

QRect CGridListCtrlGroups::GetGroupTaskRect(int groupId) {
  const GridModel::Group* group = Model()->GroupById(groupId);
  const int header = Model()->HeaderViewRow(groupId);
  if (group == nullptr || header < 0 || group->task.isEmpty()) return QRect();
  const QFontMetrics metrics(GetBaseFont());
  const int width = metrics.horizontalAdvance(group->task) + 2;
  // Tied to the viewport's right edge, so the link stays visible when the columns scroll. In a
  // viewport 300 wide a text of 60 gives a box 62 wide from x 234 to the limit at 296.
  const int right = viewport()->width() - kInset;
  return QRect(right - width, rowViewportPosition(header), width, rowHeight(header));
}

void CGridListCtrlGroups::OnCustomDrawGroupRow(QPainter& painter, const QRect& rect, int, int) {
  // The cells only clear their part; paintEvent paints the row across.
  painter.fillRect(rect, ToQColor(GetBkColor()));
}

// Paints one header, subtitle or footer row across the viewport. The painter is shared by the rows
// of one paint event, so each branch sets the font and pen it needs.
void CGridListCtrlGroups::PaintGroupRow(QPainter& painter, int viewRow) {
  const GridModel::ViewKind kind = Model()->KindAt(viewRow);
  const GridModel::Group* group = Model()->GroupById(Model()->GroupIdAt(viewRow));
  if (kind == GridModel::ViewKind::kRow || group == nullptr) return;
  const QRect band(0, rowViewportPosition(viewRow), viewport()->width(), rowHeight(viewRow));
  const bool focused = currentIndex().isValid() && currentIndex().row() == viewRow && hasFocus();
  // Header and subtitle light up, the footer doesn't, matching the rows that GroupHitTest accepts
  // as a drop target.
  const bool dropTarget = group->id == dropGroup_ && kind != GridModel::ViewKind::kFooter;
  painter.fillRect(band, ToQColor(dropTarget ? kDropBack : GetBkColor()));
  int x = kInset - horizontalOffset();
  const QFont base = GetBaseFont();
  if (kind == GridModel::ViewKind::kHeader) {
    // The collapse glyph: a triangle pointing right when collapsed, down when
    // expanded.
    if (group->state & LVGS_COLLAPSIBLE) {
      // Takes the 2 pixel margin off the 13 pixel click box, leaving a 9 pixel triangle.
      const QRect glyph = GetGroupGlyphRect(group->id).adjusted(2, 2, -2, -2);
      QPolygon triangle;
      if (group->state & LVGS_COLLAPSED) {
        triangle << glyph.topLeft() << QPoint(glyph.right(), glyph.center().y()) << glyph.bottomLeft();
      } else {
        triangle << glyph.topLeft() << glyph.topRight() << QPoint(glyph.center().x(), glyph.bottom());
      }
      painter.setRenderHint(QPainter::Antialiasing, true);
      painter.setPen(Qt::NoPen);
      painter.setBrush(ToQColor(kHeaderText));
      painter.drawPolygon(triangle);
      painter.setRenderHint(QPainter::Antialiasing, false);
      painter.setBrush(Qt::NoBrush);
      // Unscrolled, x goes from 4 to 21; a group that can't collapse starts its image or text at
      // 4.
      x += kGlyphSize + 4 + kInset;
    }
    const GridImageList images = GetImageList();
    if (group->titleImage >= 0 && images != nullptr &&
        static_cast<size_t>(group->titleImage) < images->size()) {
      const QPixmap& image = (*images)[static_cast<size_t>(group->titleImage)];
      painter.drawPixmap(QPoint(x, band.top() + (band.height() - image.height()) / 2), image);
      x += image.width() + kInset;
    }
    QFont bold = base;
    bold.setBold(true);
    painter.setFont(bold);
    painter.setPen(ToQColor(kHeaderText));
    QString text = group->header;
    if (!group->topDescription.isEmpty()) text += QStringLiteral("  ") + group->topDescription;
    const QFontMetrics metrics(bold);
    const int taskLeft = group->task.isEmpty() ? band.right() : GetGroupTaskRect(group->id).left() - kInset;
    // The text may use only the room left of the task link. When the link reaches past x the room
    // is 0, not negative.
    const int textWidth = std::min(metrics.horizontalAdvance(text), std::max(0, taskLeft - x));
    QRect textRect(x, band.top(), textWidth, band.height());
    const uint32_t align = group->align & 4 ? DT_RIGHT : group->align & 2 ? DT_CENTER : DT_LEFT;
    // Centred or right-aligned text needs the whole free width to be placed in. Left-aligned text
    // keeps a box just as wide as itself, so that the separator line can start behind it.
    if (align != DT_LEFT) textRect = QRect(x, band.top(), std::max(0, taskLeft - x), band.height());
    DrawFormattedText(painter, text, textRect,
                      align | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    // The separator line runs from the text to the task link (or the edge).
    if (align == DT_LEFT && x + textWidth + kInset < taskLeft) {
      painter.setPen(ToQColor(kHeaderLine));
      const int y = band.center().y() + 1;
      painter.drawLine(x + textWidth + kInset, y, taskLeft, y);
    }
    if (!group->task.isEmpty()) {
      QFont link = base;
      link.setUnderline(true);
      painter.setFont(link);
      painter.setPen(ToQColor(kTaskText));
      DrawFormattedText(painter, group->task, GetGroupTaskRect(group->id),
                        DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    if (focused) DrawFocusRect(painter, band.adjusted(0, 0, -1, -1), GetBkColor());
    return;
  }
  painter.setFont(base);
  painter.setPen(ToQColor(kDetailText));
  if (kind == GridModel::ViewKind::kSubtitle) {
    QString text = group->subtitle;
    if (!group->bottomDescription.isEmpty())
      text += (text.isEmpty() ? QString() : QStringLiteral("  ")) + group->bottomDescription;
    // Indented by 17 from x, so unscrolled it starts at 21, level with the header text of a
    // collapsible group without an image.
    DrawFormattedText(painter, text, band.adjusted(x + kGlyphSize + 4 + kInset, 0, -kInset, 0),
                      DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    return;
  }
  const uint32_t align = group->footerAlign & 4 ? DT_RIGHT : group->footerAlign & 2 ? DT_CENTER : DT_LEFT;
  DrawFormattedText(painter, group->footer, band.adjusted(x, 0, -kInset, 0),
                    align | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
}

// The base class must paint first: its cells clear the group rows, and the text drawn here
// afterwards crosses the column borders.
void CGridListCtrlGroups::paintEvent(QPaintEvent* event) {
  CGridListCtrlEx::paintEvent(event);
  if (!Model()->IsGroupView() || GetItemCount() == 0) return;
  // The rows on screen only: the header rows among them are painted across.
  const int first = std::max(0, rowAt(event->rect().top()));
  int last = rowAt(event->rect().bottom());
  // rowAt gives -1 below the last row, so the loop then runs to the end of the view; the clip
  // keeps the drawing inside the exposed area.
  if (last < 0) last = Model()->ViewRowCount() - 1;
  QPainter painter(viewport());
  painter.setClipRect(event->rect());
  for (int viewRow = first; viewRow <= last; ++viewRow)
    if (Model()->KindAt(viewRow) != GridModel::ViewKind::kRow) PaintGroupRow(painter, viewRow);
}

}  // namespace qx
