// The grid list's row moves: the selection dropped on a row of the grid.
#include <QApplication>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <algorithm>
#include <vector>

#include "uikit/grid/grid_editor_text.h"
#include "uikit/grid/grid_list_ctrl.h"

namespace qx {

bool CGridListCtrlEx::MoveSelectedRows(int dropRow) {
  if (IsOwnerData()) return false;
  const int rows = GetItemCount();
  const std::vector<int> selected = GetSelectedRows();
  if (selected.empty() || (selected.size() == 1 && selected.front() == dropRow)) return false;
  if (dropRow < 0 || dropRow > rows) dropRow = rows;
  // The order the list's pairwise rule gives, made as one partition (the
  // rule is no strict weak order, so no sort may be handed it): unselected
  // rows before the drop row, the selection in its order, the rest; the
  // drop row itself (when not selected) before the selection when some
  // selected row lay before it, else after.
  const bool after = selected.size() > 1 && selected.front() < dropRow && selected.back() > dropRow;
  const bool dropRowFirst = after || selected.front() < dropRow;
  std::vector<char> isSelected(static_cast<size_t>(rows), 0);
  for (const int row : selected) isSelected[static_cast<size_t>(row)] = 1;
  const bool dropRowFree = dropRow < rows && !isSelected[static_cast<size_t>(dropRow)];
  std::vector<int> order;
  order.reserve(static_cast<size_t>(rows));
  for (int row = 0; row < std::min(dropRow, rows); ++row)
    if (!isSelected[static_cast<size_t>(row)]) order.push_back(row);
  if (dropRowFree && dropRowFirst) order.push_back(dropRow);
  order.insert(order.end(), selected.begin(), selected.end());
  if (dropRowFree && !dropRowFirst) order.push_back(dropRow);
  for (int row = dropRow + 1; row < rows; ++row)
    if (!isSelected[static_cast<size_t>(row)]) order.push_back(row);
  if (auto* editor = qobject_cast<CGridEditorText*>(cellEditor_.data())) editor->EndEdit(true);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The moved rows end side by side: the selection is let go before the
  // move and given back as one range. Kept through the move, a scattered
  // selection (every other row of 10^5) made the selection model follow
  // each of its rows with an index of its own through the layout change.
  const int first = static_cast<int>(std::find(order.begin(), order.end(), selected.front()) - order.begin());
  selectionModel()->clearSelection();
  model_->ReorderRows(order);
  const int last = first + static_cast<int>(selected.size()) - 1;
  selectionModel()->select(QItemSelection(ViewIndex(first, 0), ViewIndex(last, GetColumnCount() - 1)),
                           QItemSelectionModel::Select);
  QApplication::restoreOverrideCursor();
  return true;
}

bool CGridListCtrlEx::OnDropSelf(QPoint point) {
  int row = -1, column = -1;
  CellHitTest(point, row, column);
  if (MoveSelectedRows(row)) {
    const int shown = row < 0 || row >= GetItemCount() ? GetItemCount() - 1 : row;
    scrollTo(ViewIndex(shown, std::max(0, currentIndex().column())));
    SetFocusedRow(shown);
  }
  return true;
}

bool CGridListCtrlEx::GetDragText(QString& text) { return CopySelectionText(text, false); }

}  // namespace qx
