#include "uikit/grid/grid_model.h"

#include <algorithm>

namespace qx {

GridModel::GridModel(QObject* parent) : QAbstractTableModel(parent) {}

void GridModel::SetOwnerData(bool ownerData) {
  if (ownerData == ownerData_) return;
  beginResetModel();
  ownerData_ = ownerData;
  ownerCount_ = 0;
  rows_.clear();
  rows_.shrink_to_fit();
  endResetModel();
}

int GridModel::InsertColumn(int position, const Column& column) {
  if (position < 0) return -1;
  position = std::min(position, ColumnCount());
  beginInsertColumns(QModelIndex(), position, position);
  columns_.insert(columns_.begin() + position, column);
  for (Row& row : rows_)
    if (static_cast<int>(row.cells.size()) > position) row.cells.insert(row.cells.begin() + position, Cell());
  endInsertColumns();
  return position;
}

bool GridModel::DeleteColumn(int column) {
  if (column < 0 || column >= ColumnCount()) return false;
  beginRemoveColumns(QModelIndex(), column, column);
  columns_.erase(columns_.begin() + column);
  for (Row& row : rows_)
    if (static_cast<int>(row.cells.size()) > column) row.cells.erase(row.cells.begin() + column);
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

int GridModel::InsertRow(int row, const QString& text, int image, qintptr itemData, int stateImage) {
  if (ownerData_ || row < 0) return -1;
  row = std::min(row, RowCount());
  beginInsertRows(QModelIndex(), row, row);
  Row inserted;
  inserted.itemData = itemData;
  inserted.stateImage = stateImage;
  inserted.cells.reserve(columns_.size());  // rows are mostly filled across
  inserted.cells.push_back(Cell{text, image});
  rows_.insert(rows_.begin() + row, std::move(inserted));
  endInsertRows();
  return row;
}

bool GridModel::DeleteRow(int row) {
  if (ownerData_ || row < 0 || row >= RowCount()) return false;
  beginRemoveRows(QModelIndex(), row, row);
  rows_.erase(rows_.begin() + row);
  endRemoveRows();
  return true;
}

void GridModel::DeleteAllRows() {
  if (RowCount() == 0) return;
  beginRemoveRows(QModelIndex(), 0, RowCount() - 1);
  rows_.clear();
  ownerCount_ = 0;
  endRemoveRows();
}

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

const GridModel::Cell* GridModel::StoredCell(int row, int column) const {
  const Row* stored = RowAt(row);
  if (stored == nullptr || column < 0 || column >= static_cast<int>(stored->cells.size())) return nullptr;
  return &stored->cells[static_cast<size_t>(column)];
}

GridModel::Cell* GridModel::MutableCell(int row, int column) {
  if (ownerData_ || row < 0 || row >= RowCount() || column < 0 || column >= ColumnCount()) return nullptr;
  Row& stored = rows_[static_cast<size_t>(row)];
  if (static_cast<int>(stored.cells.size()) <= column) stored.cells.resize(static_cast<size_t>(column) + 1);
  return &stored.cells[static_cast<size_t>(column)];
}

bool GridModel::SetCellText(int row, int column, const QString& text) {
  Cell* cell = MutableCell(row, column);
  if (cell == nullptr) return false;
  cell->text = text;
  cell->textCallback = false;
  const QModelIndex changed = index(row, column);
  emit dataChanged(changed, changed, {Qt::DisplayRole});
  return true;
}

bool GridModel::SetCellImage(int row, int column, int image) {
  Cell* cell = MutableCell(row, column);
  if (cell == nullptr) return false;
  cell->image = image;
  cell->imageCallback = false;
  const QModelIndex changed = index(row, column);
  emit dataChanged(changed, changed, {Qt::DecorationRole});
  return true;
}

bool GridModel::SetCellCallbacks(int row, int column, bool text, bool image) {
  Cell* cell = MutableCell(row, column);
  if (cell == nullptr) return false;
  cell->textCallback = text;
  cell->imageCallback = image;
  const QModelIndex changed = index(row, column);
  emit dataChanged(changed, changed);
  return true;
}

bool GridModel::SetItemData(int row, qintptr data) {
  if (RowAt(row) == nullptr) return false;
  rows_[static_cast<size_t>(row)].itemData = data;
  return true;
}

bool GridModel::SetStateImage(int row, int stateImage) {
  if (RowAt(row) == nullptr) return false;
  rows_[static_cast<size_t>(row)].stateImage = stateImage;
  RowsChanged(row, row);
  return true;
}

bool GridModel::SetGroupId(int row, int groupId) {
  if (RowAt(row) == nullptr) return false;
  rows_[static_cast<size_t>(row)].groupId = groupId;
  return true;
}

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
    return info.text;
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

void GridModel::ReorderRows(const std::vector<int>& order) {
  if (ownerData_ || order.size() != rows_.size()) return;
  std::vector<int> newIndexOf(order.size(), -1);
  for (size_t at = 0; at < order.size(); ++at) {
    const int old = order[at];
    if (old < 0 || static_cast<size_t>(old) >= order.size() || newIndexOf[static_cast<size_t>(old)] != -1)
      return;
    newIndexOf[static_cast<size_t>(old)] = static_cast<int>(at);
  }
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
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
  emit dataChanged(index(first, 0), index(last, ColumnCount() - 1));
}

int GridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : RowCount(); }

int GridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount(); }

QVariant GridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return QVariant();
  switch (role) {
    case Qt::DisplayRole:
      return CellText(index.row(), index.column());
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
  // The grid runs its own editors; Qt's editing stays off.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

}  // namespace qx
