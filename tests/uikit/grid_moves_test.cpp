// The grid list's row moves: the table of drops, then random selections and
// drop rows against the list's own pairwise rule.
#include <gtest/gtest.h>

#include <random>

#include "grid_fixture.h"
#include "uikit/grid/grid_list_ctrl.h"

namespace qx {
namespace {

// A grid of `rows` rows whose item data is their first index.
std::unique_ptr<CGridListCtrlEx> Rows(int rows) {
  auto grid = std::make_unique<CGridListCtrlEx>();
  grid->InsertColumn(0, QStringLiteral("Name"));
  for (int row = 0; row < rows; ++row) grid->InsertItem(row, QStringLiteral("row %1").arg(row), -1, row);
  return grid;
}

std::vector<int> Order(const CGridListCtrlEx& grid) {
  std::vector<int> order;
  for (int row = 0; row < grid.GetItemCount(); ++row)
    order.push_back(static_cast<int>(grid.GetItemData(row)));
  return order;
}

void Select(CGridListCtrlEx& grid, const std::vector<int>& rows) {
  grid.clearSelection();
  for (const int row : rows) grid.SelectRow(row, true);
}

TEST(GridMoves, SelectedRowsMoveTogetherToTheDropRow) {
  const struct {
    std::vector<int> selected;
    int drop;
    bool moved;
    std::vector<int> order;
  } cases[] = {
      {{1, 2}, 4, true, {0, 3, 4, 1, 2, 5}},  {{3, 4}, 1, true, {0, 3, 4, 1, 2, 5}},
      {{2}, 2, false, {0, 1, 2, 3, 4, 5}},     // one row on itself
      {{0, 2}, -1, true, {1, 3, 4, 5, 0, 2}},  // -1: the end
      {{1, 4}, 3, true, {0, 2, 3, 1, 4, 5}},   // on both sides of the drop row
      {{1, 3}, 3, true, {0, 2, 1, 3, 4, 5}},   // the drop row selected
      {{}, 2, false, {0, 1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    auto grid = Rows(6);
    Select(*grid, c.selected);
    EXPECT_EQ(grid->MoveSelectedRows(c.drop), c.moved) << c.drop;
    EXPECT_EQ(Order(*grid), c.order) << c.drop;
    // The selection moved with its rows.
    std::vector<int> selected;
    for (const int row : grid->GetSelectedRows())
      selected.push_back(static_cast<int>(grid->GetItemData(row)));
    EXPECT_EQ(selected, c.selected) << c.drop;
  }
  auto owner = std::make_unique<CGridListCtrlEx>();
  owner->SetOwnerData(true);
  owner->InsertColumn(0, QStringLiteral("Name"));
  owner->SetItemCount(5);
  owner->SelectRow(1, true);
  EXPECT_FALSE(owner->MoveSelectedRows(3));
}

// The list's rule for two rows i and j with drop row d: negative when i
// comes first.
int ListRule(int i, int j, int d, bool after, const std::vector<char>& selected) {
  const bool si = selected[static_cast<size_t>(i)], sj = selected[static_cast<size_t>(j)];
  if (si == sj) return i - j;
  if (si) {  // i selected, j not
    if (j == d) return (after || i < d) ? 1 : -1;
    return d >= j ? 1 : -1;
  }
  if (i == d) return (after || d >= j) ? -1 : 1;  // j selected, i not
  return d >= i ? -1 : 1;
}

TEST(GridMoves, RandomDropsKeepTheListsOrder) {
  std::mt19937 random(49);
  for (int round = 0; round < 1000; ++round) {
    const int rows = 1 + static_cast<int>(random() % 12);
    auto grid = Rows(rows);
    std::vector<int> chosen;
    std::vector<char> selected(static_cast<size_t>(rows), 0);
    for (int row = 0; row < rows; ++row)
      if (random() % 3 == 0) chosen.push_back(row), selected[static_cast<size_t>(row)] = 1;
    Select(*grid, chosen);
    int drop = static_cast<int>(random() % (rows + 1)) - 1;
    const bool moved = grid->MoveSelectedRows(drop);
    if (chosen.empty() || (chosen.size() == 1 && chosen.front() == drop)) {
      EXPECT_FALSE(moved);
      continue;
    }
    ASSERT_TRUE(moved);
    if (drop < 0) drop = rows;
    const bool after = chosen.size() > 1 && chosen.front() < drop && chosen.back() > drop;
    const std::vector<int> order = Order(*grid);
    for (size_t a = 0; a < order.size(); ++a)
      for (size_t b = a + 1; b < order.size(); ++b)
        ASSERT_LT(ListRule(order[a], order[b], drop, after, selected), 0)
            << "round " << round << ": " << order[a] << " before " << order[b] << ", drop " << drop;
  }
}

TEST(GridMoves, DragTextIsTheCopyTextWithoutHeadings) {
  auto grid = Rows(4);
  grid->InsertColumn(1, QStringLiteral("Size"));
  grid->SetItemText(1, 1, QStringLiteral("10"));
  Select(*grid, {1, 3});
  QString text;
  ASSERT_TRUE(grid->GetDragText(text));
  EXPECT_EQ(text, QStringLiteral("row 1\t10\r\nrow 3\t"));
  grid->clearSelection();
  EXPECT_FALSE(grid->GetDragText(text));
}

}  // namespace
}  // namespace qx
