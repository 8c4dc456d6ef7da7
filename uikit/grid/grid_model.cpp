/*
 * Keeps the list's rows, columns, cells and groups, and presents them to Qt's views as a flat
 * table. A row holds a slot number, and each column keeps its cells in an array indexed by that
 * slot, so inserting or sorting rows moves small records and leaves the cells in place. In
 * owner-data mode no rows or cells are stored: only a count is kept, and texts and images are
 * asked of the source. List rows number the stored rows, while view rows number what the view
 * shows; in group view these differ, as headers, subtitles and footers take places and rows of
 * collapsed groups have none. Changes to rows or groups under group view go through Represent,
 * which rebuilds the mapping between the two and moves the persistent indexes with it.
 */
#include "uikit/grid/grid_model.h"

#include <algorithm>
#include <limits>

namespace qx {

GridModel::GridModel(QObject* parent) : QAbstractTableModel(parent) {}

// Switching the mode in either direction discards rows, cells, groups and the owner's count but
// keeps the columns. It is a model reset, so views drop their selection and persistent indexes
// too.
void GridModel::SetOwnerData(bool ownerData) {
  if (ownerData == ownerData_) return;
  beginResetModel();
  ownerData_ = ownerData;
  ownerCount_ = 0;
  rows_.clear();
  rows_.shrink_to_fit();
  DropAllCells();
  // Clearing a vector keeps its capacity; the memory is given back here because owner-data mode
  // stores no cells.
  for (std::vector<Cell>& column : cells_) column.shrink_to_fit();
  groupView_ = false;
  presented_ = false;
  groups_.clear();
  groupIndex_.clear();
  view_.clear();
  viewOf_.clear();
  endResetModel();
}

// A position past the end appends, and the position really used is returned; a negative one is
// refused with -1.
int GridModel::InsertColumn(int position, const Column& column) {
  if (position < 0) return -1;
  position = std::min(position, ColumnCount());
  beginInsertColumns(QModelIndex(), position, position);
  columns_.insert(columns_.begin() + position, column);
  // The new column gets a cell for each slot, free ones included, not for each row. Rows find
  // their cells by slot, so with 10 rows and 5 free slots an array of 10 could be too short.
  cells_.insert(cells_.begin() + position, std::vector<Cell>(static_cast<size_t>(slots_)));
  endInsertColumns();
  return position;
}

bool GridModel::DeleteColumn(int column) {
  if (column < 0 || column >= ColumnCount()) return false;
  beginRemoveColumns(QModelIndex(), column, column);
  columns_.erase(columns_.begin() + column);
  cells_.erase(cells_.begin() + column);
  endRemoveColumns();
  return true;
}

const GridModel::Column* GridModel::ColumnAt(int column) const {
  if (column < 0 || column >= ColumnCount()) return nullptr;
  return &columns_[static_cast<size_t>(column)];
}

void GridModel::SetColumnHeading(int column, const QString& heading) {
  if (column < 0 || column >= ColumnCount()) return;
  columns_[static_cast<size_t>(column)].heading = heading;
  emit headerDataChanged(Qt::Horizontal, column, column);
}

void GridModel::SetColumnFormat(int column, int format) {
  if (column < 0 || column >= ColumnCount()) return;
  columns_[static_cast<size_t>(column)].format = format;
  emit headerDataChanged(Qt::Horizontal, column, column);
}

// Returns the row's final place, or -1 in owner-data mode or for a negative row. A row past the
// end is appended. The image and text go to column 0; the other columns' cells start blank.
int GridModel::InsertRow(int row, const QString& text, int image, qintptr itemData, int stateImage) {
  if (ownerData_ || row < 0) return -1;
  row = std::min(row, RowCount());
  Row inserted;
  inserted.itemData = itemData;
  inserted.stateImage = stateImage;
  // The slot is taken and filled before the row enters rows_, so whoever hears of the insertion
  // can already read its cells. Taking a slot may grow the column arrays, which ends the life of
  // pointers got from StoredCell.
  inserted.slot = TakeSlot();
  // Without columns the item's text has nowhere to be shown: it is dropped.
  if (!cells_.empty()) cells_[0][static_cast<size_t>(inserted.slot)] = Cell{text, image};
  if (groupView_) {
    // In no group yet, so not shown: the rows after it move down a place.
    rows_.insert(rows_.begin() + row, std::move(inserted));
    const int at = row;
    // Persistent indexes follow their rows: with an insertion at 2, old row 1 stays 1 and old row
    // 2 becomes 3. The whole view is rebuilt for each row inserted in group view, and
    // BeginGroupChange does not put this off.
    Represent([at](int old) { return old >= at ? old + 1 : old; });
    emit listRowsInserted(row, row);
    return row;
  }
  beginInsertRows(QModelIndex(), row, row);
  rows_.insert(rows_.begin() + row, std::move(inserted));
  endInsertRows();
  return row;
}

bool GridModel::DeleteRow(int row) {
  if (ownerData_ || row < 0 || row >= RowCount()) return false;
  // Freed while the row can still name its slot; once the row is erased the number would be lost.
  FreeSlot(rows_[static_cast<size_t>(row)].slot);
  if (groupView_) {
    rows_.erase(rows_.begin() + row);
    // Must follow the erase: compacting renumbers the slots of the rows in rows_ and counts them
    // against the free ones, so the deleted row may not be among them.
    CompactSlots();
    const int at = row;
    // The deleted row maps to -1, which makes its persistent indexes invalid, and later rows move
    // up: with a deletion at 2, old row 3 becomes 2.
    Represent([at](int old) { return old == at ? -1 : old > at ? old - 1 : old; });
    emit listRowsRemoved(row, row);
    return true;
  }
  beginRemoveRows(QModelIndex(), row, row);
  rows_.erase(rows_.begin() + row);
  CompactSlots();
  endRemoveRows();
  return true;
}

void GridModel::DeleteAllRows() {
  if (RowCount() == 0) return;
  if (groupView_) {
    const int last = RowCount() - 1;
    rows_.clear();
    DropAllCells();
    Represent([](int) { return -1; });
    emit listRowsRemoved(0, last);
    return;
  }
  beginRemoveRows(QModelIndex(), 0, RowCount() - 1);
  rows_.clear();
  DropAllCells();
  // This branch serves both modes: a stored list has its rows cleared, an owner-data list its
  // count.
  ownerCount_ = 0;
  endRemoveRows();
}

// Only the difference at the end is signalled, so selection and persistent indexes on the
// remaining rows survive. Going from 100 to 80 removes rows 80 to 99; going back inserts 80 to 99.
// A negative count is taken as 0.
void GridModel::SetItemCount(int count) {
  if (!ownerData_) return;
  count = std::max(0, count);
  if (count > ownerCount_) {
    beginInsertRows(QModelIndex(), ownerCount_, count - 1);
    ownerCount_ = count;
    endInsertRows();
  } else if (count < ownerCount_) {
    beginRemoveRows(QModelIndex(), count, ownerCount_ - 1);
    ownerCount_ = count;
    endRemoveRows();
  }
}

const GridModel::Row* GridModel::RowAt(int row) const {
  if (ownerData_ || row < 0 || row >= RowCount()) return nullptr;
  return &rows_[static_cast<size_t>(row)];
}

// Returns null in owner-data mode and for a row or column out of range. The pointer lasts only
// until rows or columns are added or removed, as the arrays may move or be compacted.
const GridModel::Cell* GridModel::StoredCell(int row, int column) const {
  const Row* stored = RowAt(row);
  if (stored == nullptr || column < 0 || column >= ColumnCount()) return nullptr;
  return &cells_[static_cast<size_t>(column)][static_cast<size_t>(stored->slot)];
}

// Meant to be called twice for a row: first for the cells, then, some rows later, for their texts.
// The second pass reads the cell itself to find the text's address, so without the first it would
// wait for the very memory it hopes to have ready.
void GridModel::PrefetchCells(int row, const std::vector<int>& columns, bool texts) const {
  for (const int column : columns) {
    const Cell* cell = StoredCell(row, column);
    if (cell == nullptr) continue;
    if (!texts) {
      __builtin_prefetch(cell);
    } else if (!cell->text.isNull()) {
      __builtin_prefetch(cell->text.constData());
    }
  }
}

// Gives write access without any signal; the setters that use it emit dataChanged themselves.
GridModel::Cell* GridModel::MutableCell(int row, int column) {
  if (ownerData_ || row < 0 || row >= RowCount() || column < 0 || column >= ColumnCount()) return nullptr;
  return &cells_[static_cast<size_t>(column)][static_cast<size_t>(rows_[static_cast<size_t>(row)].slot)];
}

// A reused slot is already blank, as FreeSlot emptied it. Otherwise each column grows by one cell,
// which keeps all the arrays exactly slots_ long; slots_ is counted even with no columns, so that
// a column inserted later gets enough cells.
int GridModel::TakeSlot() {
  if (!freeSlots_.empty()) {
    const int slot = freeSlots_.back();
    freeSlots_.pop_back();
    return slot;
  }
  for (std::vector<Cell>& column : cells_) column.emplace_back();
  return slots_++;
}

void GridModel::FreeSlot(int slot) {
  // The cells' texts go now; the slot waits for the next row.
  for (std::vector<Cell>& column : cells_) column[static_cast<size_t>(slot)] = Cell();
  freeSlots_.push_back(slot);
}

// Closes the gaps left by deleted rows once the free slots number at least 1024 and at least as
// many as the rows. Of 3000 rows, the 1500th deletion leaves 1500 free and 1500 used and triggers
// it, so its cost is spread over many deletions. A list that becomes empty drops everything at
// once.
void GridModel::CompactSlots() {
  if (rows_.empty()) {
    DropAllCells();
    return;
  }
  // Free slots are kept for the next rows, up to as many as the rows in use.
  if (freeSlots_.size() < 1024 || freeSlots_.size() < rows_.size()) return;
  for (std::vector<Cell>& column : cells_) {
    std::vector<Cell> compact;
    compact.reserve(rows_.size());
    // The cells are laid down in list order, so afterwards row n has slot n. The rows' slot
    // numbers may be rewritten only after the last column is moved, since every column is read
    // through the old ones.
    for (const Row& row : rows_) compact.push_back(std::move(column[static_cast<size_t>(row.slot)]));
    column = std::move(compact);
  }
  for (size_t at = 0; at < rows_.size(); ++at) rows_[at].slot = static_cast<int>(at);
  slots_ = static_cast<int>(rows_.size());
  freeSlots_.clear();
  freeSlots_.shrink_to_fit();
}

// The slot numbers in rows_ mean nothing after this, so callers empty rows_ first. The columns'
// arrays stay, with no cells in them.
void GridModel::DropAllCells() {
  for (std::vector<Cell>& column : cells_) column.clear();
  slots_ = 0;
  freeSlots_.clear();
  freeSlots_.shrink_to_fit();
}

// Setting a text ends the cell's text callback. The row is a list row; if it is not shown,
// ViewRowOf gives -1, the index is invalid and the text is stored without a signal.
bool GridModel::SetCellText(int row, int column, const QString& text) {
  Cell* cell = MutableCell(row, column);
  if (cell == nullptr) return false;
  cell->text = text;
  cell->textCallback = false;
  const QModelIndex changed = index(ViewRowOf(row), column);
  if (changed.isValid()) emit dataChanged(changed, changed, {Qt::DisplayRole});
  return true;
}

bool GridModel::SetCellImage(int row, int column, int image) {
  Cell* cell = MutableCell(row, column);
  if (cell == nullptr) return false;
  cell->image = image;
  cell->imageCallback = false;
  const QModelIndex changed = index(ViewRowOf(row), column);
  if (changed.isValid()) emit dataChanged(changed, changed, {Qt::DecorationRole});
  return true;
}

// The stored text and image are left alone, so turning a callback off again brings the old values
// back.
bool GridModel::SetCellCallbacks(int row, int column, bool text, bool image) {
  Cell* cell = MutableCell(row, column);
  if (cell == nullptr) return false;
  cell->textCallback = text;
  cell->imageCallback = image;
  const QModelIndex changed = index(ViewRowOf(row), column);
  if (changed.isValid()) emit dataChanged(changed, changed);
  return true;
}

bool GridModel::SetItemData(int row, qintptr data) {
  if (RowAt(row) == nullptr) return false;
  // No signal is needed: data() does not serve the item data, so nothing shown depends on it.
  rows_[static_cast<size_t>(row)].itemData = data;
  return true;
}

bool GridModel::SetStateImage(int row, int stateImage) {
  if (RowAt(row) == nullptr) return false;
  rows_[static_cast<size_t>(row)].stateImage = stateImage;
  RowsChanged(row, row);
  return true;
}

// In group view each real change rebuilds the whole view, so a run of these belongs between
// BeginGroupChange and EndGroupChange. An id that no group has is accepted; the row is then simply
// not shown.
bool GridModel::SetGroupId(int row, int groupId) {
  if (RowAt(row) == nullptr) return false;
  int& stored = rows_[static_cast<size_t>(row)].groupId;
  if (stored == groupId) return true;
  stored = groupId;
  if (groupView_) Represent();
  return true;
}

// The source is asked for owner-data cells and for cells marked as text callbacks, by list row and
// with a mask that requests the text alone. Without a source, or out of range, the text is a null
// string.
QString GridModel::CellText(int row, int column) const {
  if (row < 0 || row >= RowCount() || column < 0 || column >= ColumnCount()) return QString();
  const Cell* cell = ownerData_ ? nullptr : StoredCell(row, column);
  if (ownerData_ || (cell != nullptr && cell->textCallback)) {
    if (source_ == nullptr) return QString();
    GridDisplayInfo info;
    info.row = row;
    info.column = column;
    info.mask = LVIF_TEXT;
    source_->CellDisplayInfo(info);
    // Moved out: a copy costs two atomic count changes per cell, which a
    // search through 10^6 owner-data rows pays for every row.
    return std::move(info.text);
  }
  return cell != nullptr ? cell->text : QString();
}

int GridModel::CellImage(int row, int column) const {
  if (row < 0 || row >= RowCount() || column < 0 || column >= ColumnCount()) return -1;
  const Cell* cell = ownerData_ ? nullptr : StoredCell(row, column);
  if (ownerData_ || (cell != nullptr && cell->imageCallback)) {
    if (source_ == nullptr) return -1;
    GridDisplayInfo info;
    info.row = row;
    info.column = column;
    info.mask = LVIF_IMAGE;
    source_->CellDisplayInfo(info);
    return info.image;
  }
  return cell != nullptr ? cell->image : -1;
}

// In owner-data mode the answer is true without checking the row or column.
bool GridModel::TextIsCallback(int row, int column) const {
  if (ownerData_) return true;
  const Cell* cell = StoredCell(row, column);
  return cell != nullptr && cell->textCallback;
}

bool GridModel::ImageIsCallback(int row, int column) const {
  if (ownerData_) return true;
  const Cell* cell = StoredCell(row, column);
  return cell != nullptr && cell->imageCallback;
}

// order[n] is the old row that goes to place n. Only the row records move; each takes its slot
// along, so the cells stay where they are.
void GridModel::ReorderRows(const std::vector<int>& order) {
  if (ownerData_ || order.size() != rows_.size()) return;
  // The inverse of the order, from old row to new, and at the same time the check of it. For {2,
  // 0, 1} it becomes {1, 2, 0}. With the sizes equal, no number out of range and none seen twice,
  // the order must be a full permutation; otherwise the call returns before anything has changed.
  std::vector<int> newIndexOf(order.size(), -1);
  for (size_t at = 0; at < order.size(); ++at) {
    const int old = order[at];
    if (old < 0 || static_cast<size_t>(old) >= order.size() || newIndexOf[static_cast<size_t>(old)] != -1)
      return;
    newIndexOf[static_cast<size_t>(old)] = static_cast<int>(at);
  }
  if (groupView_) {
    // The rows take their new places inside their groups.
    std::vector<Row> reordered;
    reordered.reserve(rows_.size());
    for (const int old : order) reordered.push_back(std::move(rows_[static_cast<size_t>(old)]));
    rows_ = std::move(reordered);
    // The rows have already moved, but view_ still holds the old row numbers, which is what
    // Represent reads and translates.
    Represent([&newIndexOf](int old) { return newIndexOf[static_cast<size_t>(old)]; }, true);
    return;
  }
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // Taken after layoutAboutToBeChanged, since views may create persistent indexes in answer to
  // that signal.
  const QModelIndexList from = persistentIndexList();
  QModelIndexList to;
  to.reserve(from.size());
  for (const QModelIndex& index : from)
    to.append(index.isValid() ? createIndex(newIndexOf[static_cast<size_t>(index.row())], index.column())
                              : QModelIndex());
  std::vector<Row> reordered;
  reordered.reserve(rows_.size());
  for (const int old : order) reordered.push_back(std::move(rows_[static_cast<size_t>(old)]));
  rows_ = std::move(reordered);
  changePersistentIndexList(from, to);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void GridModel::RowsChanged(int first, int last) {
  if (ColumnCount() == 0 || RowCount() == 0) return;
  first = std::max(0, first);
  last = std::min(RowCount() - 1, last);
  if (first > last) return;
  // Neighbouring list rows may lie in different groups, so a range has no single span in the view.
  // One row is signalled at its own place, or not at all when hidden; several signal the whole
  // view.
  if (presented_) {
    if (first == last) {
      const int shown = ViewRowOf(first);
      if (shown >= 0) emit dataChanged(index(shown, 0), index(shown, ColumnCount() - 1));
    } else if (!view_.empty()) {
      emit dataChanged(index(0, 0), index(static_cast<int>(view_.size()) - 1, ColumnCount() - 1));
    }
    return;
  }
  emit dataChanged(index(first, 0), index(last, ColumnCount() - 1));
}

int GridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ViewRowCount(); }

int GridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount(); }

// Serves the text and the alignment only; images are read through CellImage. The index counts view
// rows, so it is turned into a list row first.
QVariant GridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return QVariant();
  const int row = ListRowAt(index.row());
  if (row < 0) return QVariant();  // a group's header, subtitle or footer: painted by the grid
  switch (role) {
    case Qt::DisplayRole:
      return CellText(row, index.column());
    case Qt::TextAlignmentRole: {
      const int format = columns_[static_cast<size_t>(index.column())].format & LVCFMT_JUSTIFYMASK;
      const Qt::Alignment horizontal = format == LVCFMT_RIGHT    ? Qt::AlignRight
                                       : format == LVCFMT_CENTER ? Qt::AlignHCenter
                                                                 : Qt::AlignLeft;
      return QVariant::fromValue(horizontal | Qt::AlignVCenter);
    }
    default:
      return QVariant();
  }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount()) return QVariant();
  if (role == Qt::DisplayRole) return columns_[static_cast<size_t>(section)].heading;
  return QVariant();
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // The grid runs its own editors; Qt's editing stays off. A group's header
  // takes the focus (the keys collapse and expand it) but no selection.
  if (presented_ && ListRowAt(index.row()) < 0) return Qt::ItemIsEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// --- Group view

namespace {

constexpr int kHeaderEntry = 0, kSubtitleEntry = 1, kFooterEntry = 2;

// Packs a group and a part of it into one negative number, leaving 0 and above for list rows. The
// footer of group 5 is -(5 * 4 + 2) - 1 = -23; back again, 22 / 4 gives group 5 and 22 % 4 gives
// kind 2.
int EntryOf(int groupId, int kind) { return -(groupId * 4 + kind) - 1; }
int EntryGroup(int entry) { return (-entry - 1) / 4; }
int EntryKind(int entry) { return (-entry - 1) % 4; }

}  // namespace

// Refused in owner-data mode, which has no stored rows to carry group ids. With the view on but no
// groups made, no row is shown.
bool GridModel::SetGroupView(bool on) {
  if (on && ownerData_) return false;
  if (on == groupView_) return true;
  groupView_ = on;
  Represent();
  return true;
}

// Needed whenever groups change places, as the index maps an id to a position in groups_.
void GridModel::RebuildGroupIndex() {
  groupIndex_.clear();
  for (size_t at = 0; at < groups_.size(); ++at) groupIndex_[groups_[at].id] = static_cast<int>(at);
}

int GridModel::GroupIndexOf(int id) const {
  const auto found = groupIndex_.find(id);
  return found == groupIndex_.end() ? -1 : found->second;
}

const GridModel::Group* GridModel::GroupById(int id) const {
  const int at = GroupIndexOf(id);
  return at < 0 ? nullptr : &groups_[static_cast<size_t>(at)];
}

// Returns the position used, or -1 for an id that is out of bounds or already taken. Ids must be
// unique because rows and view entries name their group by id alone.
int GridModel::InsertGroup(int position, const Group& group) {
  // Ids above this bound would not fit the presentation's entries.
  if (group.id < 0 || group.id > (1 << 28) || GroupIndexOf(group.id) >= 0) return -1;
  position = std::clamp(position, 0, static_cast<int>(groups_.size()));
  groups_.insert(groups_.begin() + position, group);
  // Groups made in order are appended: only the new one enters the index
  // (a rebuild per group made grouping quadratic in the groups).
  if (position + 1 == static_cast<int>(groups_.size())) {
    groupIndex_[group.id] = position;
  } else {
    RebuildGroupIndex();
  }
  Represent();
  return position;
}

// The group's rows keep its id. They vanish from the view but stay in the list, and show again if
// a group with that id is inserted.
bool GridModel::RemoveGroup(int id) {
  const int at = GroupIndexOf(id);
  if (at < 0) return false;
  groups_.erase(groups_.begin() + at);
  RebuildGroupIndex();
  Represent();
  return true;
}

void GridModel::RemoveAllGroups() {
  if (groups_.empty()) return;
  groups_.clear();
  groupIndex_.clear();
  Represent();
}

bool GridModel::ChangeGroup(int id, const std::function<void(Group&)>& change) {
  const int at = GroupIndexOf(id);
  if (at < 0) return false;
  Group& group = groups_[static_cast<size_t>(at)];
  change(group);
  // The id is put back in case the callback altered it, since groupIndex_ still finds the group
  // under the old one. The callback holds a reference into groups_, so it must not add or remove
  // groups.
  group.id = id;
  Represent();
  return true;
}

void GridModel::SortGroups(const std::function<bool(const Group&, const Group&)>& less) {
  std::stable_sort(groups_.begin(), groups_.end(), less);
  // Must come before Represent, because BuildView may look groups up through the index.
  RebuildGroupIndex();
  Represent(nullptr, true);
}

void GridModel::BeginGroupChange() { ++groupChanges_; }

// Pairs may nest, and only the outermost end rebuilds, and only if something was put off: 1000
// groups inserted within a pair cost one rebuild. Until then view_ keeps showing the former
// groups. An end without a beginning does nothing.
void GridModel::EndGroupChange() {
  if (groupChanges_ > 0 && --groupChanges_ == 0 && groupsDirty_) Represent();
}

int GridModel::GroupIdOf(int row) const {
  const Row* stored = RowAt(row);
  return stored == nullptr ? -1 : stored->groupId;
}

// Gives -1 for a row that exists but is not shown, as in a collapsed group or in none. It goes by
// presented_, not groupView_, because a switch made during a group change takes effect only at the
// rebuild.
int GridModel::ViewRowOf(int row) const {
  if (!presented_) return row >= 0 && row < RowCount() ? row : -1;
  return row >= 0 && static_cast<size_t>(row) < viewOf_.size() ? viewOf_[static_cast<size_t>(row)] : -1;
}

int GridModel::ListRowAt(int viewRow) const {
  if (!presented_) return viewRow >= 0 && viewRow < RowCount() ? viewRow : -1;
  if (viewRow < 0 || static_cast<size_t>(viewRow) >= view_.size()) return -1;
  const int entry = view_[static_cast<size_t>(viewRow)];
  return entry >= 0 ? entry : -1;
}

// A place outside the view, or any place while no groups are presented, counts as a plain row.
GridModel::ViewKind GridModel::KindAt(int viewRow) const {
  if (!presented_ || viewRow < 0 || static_cast<size_t>(viewRow) >= view_.size()) return ViewKind::kRow;
  const int entry = view_[static_cast<size_t>(viewRow)];
  if (entry >= 0) return ViewKind::kRow;
  switch (EntryKind(entry)) {
    case kHeaderEntry:
      return ViewKind::kHeader;
    case kSubtitleEntry:
      return ViewKind::kSubtitle;
    default:
      return ViewKind::kFooter;
  }
}

int GridModel::GroupIdAt(int viewRow) const {
  if (!presented_ || viewRow < 0 || static_cast<size_t>(viewRow) >= view_.size()) return -1;
  const int entry = view_[static_cast<size_t>(viewRow)];
  if (entry < 0) return EntryGroup(entry);
  // Between a removal and its layout change an entry may be past the rows.
  return static_cast<size_t>(entry) < rows_.size() ? rows_[static_cast<size_t>(entry)].groupId : -1;
}

int GridModel::HeaderViewRow(int groupId) const {
  if (!presented_ || GroupIndexOf(groupId) < 0) return -1;
  // Headers are few next to rows: the first row of the group, or a walk.
  for (size_t at = 0; at < view_.size(); ++at) {
    const int entry = view_[at];
    if (entry < 0 && EntryKind(entry) == kHeaderEntry && EntryGroup(entry) == groupId)
      return static_cast<int>(at);
    if (entry >= 0) {
      // Skip the rest of this group's rows at once.
      const int group = rows_[static_cast<size_t>(entry)].groupId;
      while (at + 1 < view_.size() && view_[at + 1] >= 0 &&
             rows_[static_cast<size_t>(view_[at + 1])].groupId == group)
        ++at;
    }
  }
  return -1;
}

// Includes rows that are hidden in a collapsed group, and works with group view off. It walks the
// whole list on each call.
std::vector<int> GridModel::GroupRows(int groupId) const {
  std::vector<int> rows;
  for (size_t row = 0; row < rows_.size(); ++row)
    if (rows_[row].groupId == groupId) rows.push_back(static_cast<int>(row));
  return rows;
}

// Fills both directions of the mapping. Say group 1 has a subtitle, a footer and rows 0 and 3,
// group 2 is collapsed with row 1, and row 2 is in no group. The view becomes {-5, -6, 0, 3, -7,
// -9}: header, subtitle, two rows and footer of group 1, then the header of group 2. viewOf
// becomes {2, -1, -1, 3}.
void GridModel::BuildView(std::vector<int>& view, std::vector<int>& viewOf) const {
  view.clear();
  viewOf.assign(rows_.size(), -1);
  if (!groupView_ || groups_.empty()) return;
  // Each group's rows in list order: one pass counts them, a second places
  // them, so grouping 10^5 rows is two walks, not a search per row.
  std::vector<int> count(groups_.size(), 0);
  std::vector<int> groupOf(rows_.size(), -1);
  // Ids are mostly 1, 2, ... as groups are made: then a table finds a
  // row's group without hashing.
  int largest = -1;
  for (const Group& group : groups_) largest = std::max(largest, group.id);
  std::vector<int> dense;
  // The limit keeps the table in proportion to the groups: with 3 of them ids up to 75 use it, and
  // one larger id sends every lookup to the hash index instead.
  if (largest < 4 * static_cast<int>(groups_.size()) + 64) {
    dense.assign(static_cast<size_t>(largest) + 1, -1);
    for (size_t at = 0; at < groups_.size(); ++at)
      dense[static_cast<size_t>(groups_[at].id)] = static_cast<int>(at);
  }
  for (size_t row = 0; row < rows_.size(); ++row) {
    const int id = rows_[row].groupId;
    const int at = dense.empty()                                    ? GroupIndexOf(id)
                   : id >= 0 && id < static_cast<int>(dense.size()) ? dense[static_cast<size_t>(id)]
                                                                    : -1;
    groupOf[row] = at;
    if (at >= 0) ++count[static_cast<size_t>(at)];
  }
  std::vector<int> start(groups_.size(), -1);  // where each group's first row goes
  size_t size = 0;
  for (size_t at = 0; at < groups_.size(); ++at) {
    // A group without rows shows nothing, not even its header.
    if (count[at] == 0) continue;
    const Group& group = groups_[at];
    size += 1 + (group.subtitle.isEmpty() && group.bottomDescription.isEmpty() ? 0 : 1);
    if (!(group.state & LVGS_COLLAPSED)) {
      // Stays -1 for a collapsed group, by which the last pass knows to leave its rows out.
      start[at] = static_cast<int>(size);
      size += static_cast<size_t>(count[at]) + (group.footer.isEmpty() ? 0 : 1);
    }
  }
  view.reserve(size);
  for (size_t at = 0; at < groups_.size(); ++at) {
    if (count[at] == 0) continue;
    const Group& group = groups_[at];
    view.push_back(EntryOf(group.id, kHeaderEntry));
    if (!group.subtitle.isEmpty() || !group.bottomDescription.isEmpty())
      view.push_back(EntryOf(group.id, kSubtitleEntry));
    if (group.state & LVGS_COLLAPSED) continue;
    // Reserves the rows' places, to be filled by the last pass. This loop must add entries under
    // the same conditions as the one that computed start, or rows would land on headers and
    // footers.
    view.resize(view.size() + static_cast<size_t>(count[at]));
    if (!group.footer.isEmpty()) view.push_back(EntryOf(group.id, kFooterEntry));
  }
  std::vector<int> next = start;
  for (size_t row = 0; row < rows_.size(); ++row) {
    const int at = groupOf[row];
    if (at < 0 || next[static_cast<size_t>(at)] < 0) continue;
    const int place = next[static_cast<size_t>(at)]++;
    view[static_cast<size_t>(place)] = static_cast<int>(row);
    viewOf[row] = place;
  }
}

// Rebuilds the view and carries selection, focus and other persistent indexes over to it.
// `translate` turns an old list row into its new number, or -1 if it is gone; without it the row
// numbers are unchanged.
void GridModel::Represent(const std::function<int(int)>& translate, bool sort) {
  // Only group changes can wait. When rows were added, removed or moved, view_ holds outdated row
  // numbers and must be rebuilt at once, which also settles whatever was put off before.
  if (groupChanges_ > 0 && !translate) {
    groupsDirty_ = true;
    return;
  }
  groupsDirty_ = false;
  emit layoutAboutToBeChanged(
      {}, sort ? QAbstractItemModel::VerticalSortHint : QAbstractItemModel::NoLayoutChangeHint);
  // What each persistent index shows now: a list row (after `translate`),
  // or a group's header, subtitle or footer.
  const QModelIndexList from = persistentIndexList();
  std::vector<int> keys;
  keys.reserve(static_cast<size_t>(from.size()));
  const bool wasGrouped = presented_;
  for (const QModelIndex& index : from) {
    int key = -1;
    if (index.isValid()) {
      // Read before BuildView overwrites view_. If groups were not presented until now, the view
      // row is the list row itself.
      key = wasGrouped
                ? (static_cast<size_t>(index.row()) < view_.size() ? view_[static_cast<size_t>(index.row())]
                                                                   : -1)
                : index.row();
      if (key >= 0 && translate) key = translate(key);
    }
    keys.push_back(key == -1 ? std::numeric_limits<int>::min() : key);
  }
  BuildView(view_, viewOf_);
  if (!groupView_) {
    view_.clear();
    viewOf_.clear();
  }
  // Set before the new places are looked up, since ViewRowOf depends on it: with groups off it
  // returns the list row, with groups on it reads the new viewOf_.
  presented_ = groupView_;
  std::unordered_map<int, int> entryRow;  // a header's, subtitle's or footer's new row
  for (size_t at = 0; at < view_.size(); ++at)
    if (view_[at] < 0) entryRow[view_[at]] = static_cast<int>(at);
  QModelIndexList to;
  to.reserve(from.size());
  for (qsizetype at = 0; at < from.size(); ++at) {
    const int key = keys[static_cast<size_t>(at)];
    int row = -1;
    if (key >= 0) {
      row = ViewRowOf(key);
    } else if (key != std::numeric_limits<int>::min()) {
      const auto found = entryRow.find(key);
      if (found != entryRow.end()) row = found->second;
    }
    // A row now hidden, or a header whose group is gone, has no place, so its persistent index
    // becomes invalid. Collapsing a group therefore drops its rows from the view's selection.
    to.append(row >= 0 ? createIndex(row, from[at].column()) : QModelIndex());
  }
  changePersistentIndexList(from, to);
  emit layoutChanged({},
                     sort ? QAbstractItemModel::VerticalSortHint : QAbstractItemModel::NoLayoutChangeHint);
}

}  // namespace qx
