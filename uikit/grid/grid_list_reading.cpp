// The grid list's reading features: sorting by a heading, the type-ahead
// search, copying rows or the focus cell, and tooltips with a cell's text.
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QHelpEvent>
#include <QToolTip>
#include <algorithm>
#include <ctime>

#include "uikit/grid/grid_editor_text.h"
#include "uikit/grid/grid_list_ctrl.h"

namespace qx {

namespace {

// A cell as the sort compares it: its text (the first 256 characters) and
// image. A stored cell is read in place; a callback cell is asked as the
// list asks it.
GridSortItem SortItemOf(CGridListCtrlEx& grid, int row, int column, const GridModel::Cell* cell) {
  if (cell != nullptr && !cell->textCallback && !cell->imageCallback) {
    GridSortItem item{row, cell->text, cell->image};
    if (item.text.size() > 256) item.text.truncate(256);
    return item;
  }
  return GridSortItem{row, grid.GetItemText(row, column).left(256), grid.GetSubItemImage(row, column)};
}

// Whether two rows' cells are in order for a stable sort by the trait.
bool CompareRowsCallback(const CGridColumnTrait& trait, const GridSortItem& left, const GridSortItem& right,
                         bool ascending) {
  return trait.CompareItems(left, right, ascending) < 0;
}

}  // namespace

// --- Sorting

bool CGridListCtrlEx::SortColumn(int column, bool ascending) {
  if (IsOwnerData()) return false;
  const CGridColumnTrait* trait = CellTraitAt(0, column);
  const int rows = GetItemCount();
  if (trait == nullptr || rows == 0) return true;
  // An open editor ends first: its row is about to move.
  if (auto* editor = qobject_cast<CGridEditorText*>(cellEditor_.data())) editor->EndEdit(true);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // A column's cells lie in one array, in the order the rows came. After
  // earlier sorts the list order walks it at random: the cell a few rows on
  // is fetched while this one is read.
  constexpr int kAhead = 32;
  std::vector<GridSortItem> items;
  items.reserve(static_cast<size_t>(rows));
  for (int row = 0; row < rows; ++row) {
    if (row + kAhead < rows) __builtin_prefetch(model_->StoredCell(row + kAhead, column));
    items.push_back(SortItemOf(*this, row, column, model_->StoredCell(row, column)));
  }
  // The items themselves are sorted (a move of a text is a pointer's), so
  // the comparisons read them in place; their rows then give the order. A
  // merge sort, as a trait's comparison may not be a strict weak order.
  std::stable_sort(items.begin(), items.end(), [&](const GridSortItem& left, const GridSortItem& right) {
    return CompareRowsCallback(*trait, left, right, ascending);
  });
  std::vector<int> order;
  order.reserve(items.size());
  for (const GridSortItem& item : items) order.push_back(item.row);
  model_->ReorderRows(order);
  QApplication::restoreOverrideCursor();
  return true;
}

void CGridListCtrlEx::SetSortArrow(int column, bool ascending) {
  horizontalHeader()->setSortIndicatorShown(column >= 0);
  horizontalHeader()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void CGridListCtrlEx::OnColumnClick(int column) {
  setFocus(Qt::OtherFocusReason);
  CGridColumnTrait* trait = CellTraitAt(0, column);
  if (trait != nullptr && trait->GetColumnState().sortable) {
    if (column == sortColumn_) {
      sortAscending_ = !sortAscending_;
    } else {
      sortColumn_ = column;
      sortAscending_ = true;
    }
    if (SortColumn(sortColumn_, sortAscending_)) SetSortArrow(sortColumn_, sortAscending_);
  }
  emit columnClick(column);
}

// --- Type-ahead search

int CGridListCtrlEx::FindRowByPrefix(int column, int startRow, const QString& text) {
  const int rows = GetItemCount();
  if (rows == 0 || text.isEmpty() || column < 0 || column >= GetColumnCount()) return -1;
  startRow = std::clamp(startRow, 0, rows - 1);
  for (int step = 0; step < rows; ++step) {
    const int row = (startRow + step) % rows;
    const QString cell = GetItemText(row, column);
    if (cell.size() >= text.size() &&
        QStringView(cell).left(text.size()).compare(text, Qt::CaseInsensitive) == 0)
      return row;
  }
  return -1;
}

void CGridListCtrlEx::OnChar(QChar character, Qt::KeyboardModifiers modifiers) {
  if (focusColumn_ <= 0) {
    keyboardSearch(QString(character));  // the list's own search, over column 0
    return;
  }
  if (modifiers & Qt::ControlModifier) {
    searchText_.clear();
    repeatCount_ = 0;
    return;
  }
  const int64_t now = secondsClock ? secondsClock() : static_cast<int64_t>(std::time(nullptr));
  if (!searchText_.isEmpty() &&
      (now - searchTime_ >= 2 || focusColumn_ != searchColumn_ || GetFocusedRow() != searchRow_))
    searchText_.clear();
  if (searchText_.isEmpty()) repeatCount_ = 0;
  searchColumn_ = focusColumn_;
  searchTime_ = now;
  if (searchText_.size() == 1 && searchText_[0] == character) {
    ++repeatCount_;
  } else {
    if (!searchText_.isEmpty()) searchText_ += QString(repeatCount_, searchText_[0]);
    repeatCount_ = 0;
    searchText_ += character;
  }
  int start = std::max(0, GetFocusedRow());
  if (searchText_.size() == 1) ++start;
  const int column = focusColumn_ >= 0 ? focusColumn_ : GetFirstVisibleColumn();
  searchRow_ = FindRowByPrefix(column, start, searchText_);
  if (searchRow_ >= 0) {
    clearSelection();
    SelectRow(searchRow_, true);
    SetFocusedRow(searchRow_);
    scrollTo(ViewIndex(searchRow_, std::max(0, currentIndex().column())));
  }
}

int CGridListCtrlEx::OnFindItem(int start, const QString& text) {
  // One before the start, as the list asks; a start of 0 searches from the
  // last row (there is no row -1).
  return FindRowByPrefix(0, start > 0 ? start - 1 : GetItemCount() - 1, text);
}

void CGridListCtrlEx::keyboardSearch(const QString& search) {
  if (!IsOwnerData()) {
    QTableView::keyboardSearch(search);
    return;
  }
  // Qt's own search would read a cell of every row through the model; an
  // owner-data list asks its owner, starting after the focused row and
  // staying on it while the typed text grows.
  if (search.isEmpty() || GetItemCount() == 0) return;
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  const bool going = !ownSearch_.isEmpty() && now - ownSearchAt_ <= QApplication::keyboardInputInterval();
  ownSearch_ = going ? ownSearch_ + search : search;
  ownSearchAt_ = now;
  const int focused = std::max(0, GetFocusedRow());
  const int start = going ? focused : (focused + 1) % GetItemCount();
  const int found = OnFindItem(start + 1, ownSearch_);
  if (found < 0) return;
  clearSelection();
  SelectRow(found, true);
  SetFocusedRow(found);
  scrollTo(ViewIndex(found, std::max(0, currentIndex().column())));
}

// --- Copying

bool CGridListCtrlEx::GetCellCopyText(int row, int column, QString& text) {
  text = row < 0 ? GetColumnHeading(column) : GetItemText(row, column);
  return true;
}

bool CGridListCtrlEx::GetRowCopyText(int row, QString& text) {
  text.clear();
  const std::vector<int> shown = copyColumns_.empty() ? CopyColumns() : std::vector<int>();
  QString cell;
  for (const int column : copyColumns_.empty() ? shown : copyColumns_) {
    GetCellCopyText(row, column, cell);
    if (!text.isEmpty()) text += u'\t';
    text += cell;
  }
  return true;
}

std::vector<int> CGridListCtrlEx::CopyColumns() {
  std::vector<int> columns;
  for (int visual = 0; visual < horizontalHeader()->count(); ++visual) {
    const int column = horizontalHeader()->logicalIndex(visual);
    if (IsColumnVisible(column)) columns.push_back(column);
  }
  return columns;
}

bool CGridListCtrlEx::CopySelectionText(QString& text, bool withHeadings) {
  text.clear();
  const std::vector<int> rows = GetSelectedRows();
  if (rows.size() == 1 && focusColumn_ >= 0) return GetCellCopyText(rows.front(), focusColumn_, text);
  if (rows.empty()) return false;
  // The shown columns are found once for the whole copy, not once a row.
  copyColumns_ = CopyColumns();
  if (withHeadings) GetRowCopyText(-1, text);
  QString line;
  // The cells of the rows a few ahead, then their texts, are fetched while
  // this row is copied.
  constexpr size_t kCellsAhead = 16, kTextsAhead = 8;
  for (size_t at = 0; at < rows.size(); ++at) {
    if (at + kCellsAhead < rows.size()) model_->PrefetchCells(rows[at + kCellsAhead], copyColumns_, false);
    if (at + kTextsAhead < rows.size()) model_->PrefetchCells(rows[at + kTextsAhead], copyColumns_, true);
    const int row = rows[at];
    GetRowCopyText(row, line);
    if (text.capacity() < text.size() + line.size() + 2)
      text.reserve(std::max<qsizetype>(2 * text.capacity(), (line.size() + 2) * static_cast<qsizetype>(rows.size())));
    if (!text.isEmpty()) text += QStringLiteral("\r\n");
    text += line;
  }
  copyColumns_.clear();
  return true;
}

void CGridListCtrlEx::CopyToClipboard() {
  QString text;
  if (!CopySelectionText(text, true)) return;
  QApplication::clipboard()->setText(text);
}

void CGridListCtrlEx::OnCopy() { CopyToClipboard(); }

// --- Tooltips

bool CGridListCtrlEx::QueryCellTooltip(int row, int column, QString& text) {
  if (row == -1 || column == -1) return false;
  text = GetItemText(row, column);
  return true;
}

bool CGridListCtrlEx::AllowCellTooltip(QPoint) { return true; }

bool CGridListCtrlEx::OnToolNeedText(QPoint point, QString& text, QRect& cell) {
  if (!AllowCellTooltip(point)) return false;
  int row = -1, column = -1;
  CellHitTest(point, row, column);
  if (row < 0 || column < 0) return false;
  if (!QueryCellTooltip(row, column, text) || text.isEmpty()) return false;
  text = text.left(79);
  GetCellRect(row, column, LVIR_BOUNDS, cell);
  return true;
}

bool CGridListCtrlEx::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    QString text;
    QRect cell;
    if (OnToolNeedText(help->pos(), text, cell)) {
      // Shown for the cell's rectangle: moving into another cell asks again.
      QToolTip::showText(help->globalPos(), text, viewport(), cell);
    } else {
      QToolTip::hideText();
      event->ignore();
    }
    return true;
  }
  return QTableView::viewportEvent(event);
}

}  // namespace qx
