// The grid list's columns: hiding and showing in place, the header menu,
// the width guard against real divider drags, and dropped columns.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QMenu>

#include "grid_fixture.h"
#include "uikit/grid/grid_list_ctrl.h"

namespace qx {
namespace {

using test::GridWindow;

// A blank column 0, then columns 1 to 4 of widths 50, 60, 70 and 80.
GridWindow FourColumns() {
  return GridWindow([](GridWindow& w) {
    CGridListCtrlEx& grid = *w.grid;
    grid.InsertBlankFirstColumn();
    for (int column = 1; column <= 4; ++column)
      grid.InsertTraitColumn(column, QStringLiteral("Heading %1").arg(column), LVCFMT_LEFT, 40 + 10 * column,
                             -1, new CGridColumnTraitText);
    for (int row = 0; row < 3; ++row) {
      grid.InsertItem(row, QString());
      for (int column = 1; column <= 4; ++column)
        grid.SetItemText(row, column, QStringLiteral("c%1").arg(column));
    }
  });
}

std::vector<int> DisplayOrder(const CGridListCtrlEx& grid) {
  std::vector<int> order;
  for (int visual = 0; visual < grid.horizontalHeader()->count(); ++visual)
    order.push_back(grid.horizontalHeader()->logicalIndex(visual));
  return order;
}

void DragDivider(CGridListCtrlEx& grid, int column, int by) {
  QHeaderView* header = grid.horizontalHeader();
  const QPoint from(header->sectionViewportPosition(column) + header->sectionSize(column) - 1,
                    header->height() / 2);
  QTest::mousePress(header->viewport(), Qt::LeftButton, Qt::NoModifier, from);
  for (int step = 1; step <= 4; ++step) QTest::mouseMove(header->viewport(), from + QPoint(by * step / 4, 0));
  QTest::mouseRelease(header->viewport(), Qt::LeftButton, Qt::NoModifier, from + QPoint(by, 0));
  QApplication::processEvents();
}

TEST(GridColumns, HiddenColumnMovesToTheFrontAndComesBackWithItsWidth) {
  GridWindow w = FourColumns();
  CGridListCtrlEx& grid = *w.grid;
  ASSERT_TRUE(grid.ShowColumn(3, false));
  EXPECT_EQ(DisplayOrder(grid), (std::vector<int>{3, 0, 1, 2, 4}));
  EXPECT_FALSE(grid.IsColumnVisible(3));
  EXPECT_TRUE(grid.isColumnHidden(3));
  EXPECT_EQ(grid.GetFirstVisibleColumn(), 1);
  ASSERT_TRUE(grid.ShowColumn(3, true));
  EXPECT_EQ(DisplayOrder(grid), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(grid.columnWidth(3), 70);
  // Hiding the first and the last, then showing them in the other order.
  grid.ShowColumn(1, false);
  grid.ShowColumn(4, false);
  EXPECT_EQ(DisplayOrder(grid), (std::vector<int>{4, 1, 0, 2, 3}));
  grid.ShowColumn(1, true);
  grid.ShowColumn(4, true);
  EXPECT_EQ(DisplayOrder(grid), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(grid.columnWidth(1), 50);
  EXPECT_EQ(grid.columnWidth(4), 80);
  // The state refuses: an always-hidden column is never shown, an
  // always-visible one never hidden.
  EXPECT_FALSE(grid.ShowColumn(0, true));
  grid.ColumnTraitAt(2)->GetColumnState().alwaysVisible = true;
  EXPECT_FALSE(grid.ShowColumn(2, false));
  EXPECT_TRUE(grid.IsColumnVisible(2));
  // A fixed column is hidden too (the guard is for the user's widths).
  grid.ColumnTraitAt(4)->GetColumnState().resizable = false;
  EXPECT_TRUE(grid.ShowColumn(4, false));
  EXPECT_TRUE(grid.isColumnHidden(4));
}

TEST(GridColumns, HeaderMenuListsTheColumnsAndRunsItsChoice) {
  GridWindow w = FourColumns();
  CGridListCtrlEx& grid = *w.grid;
  grid.ColumnTraitAt(2)->GetColumnState().alwaysVisible = true;
  grid.ShowColumn(4, false);
  std::unique_ptr<QMenu> menu(grid.CreateHeaderMenu(1, &grid));
  QStringList texts;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    texts << action->text();
    const int column = action->data().toInt() - 4;
    EXPECT_EQ(action->isChecked(), column != 4) << column;
    EXPECT_EQ(action->isEnabled(), column != 2) << column;
  }
  EXPECT_EQ(texts, (QStringList{"Heading 1", "Heading 2", "Heading 3", "Heading 4"}));  // no blank column
  grid.RunHeaderMenuItem(4 + 4, 1);
  EXPECT_TRUE(grid.IsColumnVisible(4));
  grid.RunHeaderMenuItem(4 + 1, 1);
  EXPECT_FALSE(grid.IsColumnVisible(1));
  grid.RunHeaderMenuItem(4 + 2, 1);  // listed disabled; refused anyway
  EXPECT_TRUE(grid.IsColumnVisible(2));
}

TEST(GridColumns, WidthGuardHoldsAgainstDividerDrags) {
  GridWindow w = FourColumns();
  CGridListCtrlEx& grid = *w.grid;
  CGridColumnTrait::ColumnState& fixed = grid.ColumnTraitAt(1)->GetColumnState();
  fixed.resizable = false;
  grid.InsertTraitColumn(5, QStringLiteral("Fixed"), LVCFMT_LEFT, 90, -1, [] {
    auto* trait = new CGridColumnTraitText;
    trait->GetColumnState().resizable = false;
    return trait;
  }());
  EXPECT_FALSE(grid.OnSetColumnWidth(5, 120));
  DragDivider(grid, 5, 40);
  EXPECT_EQ(grid.columnWidth(5), 90);
  // A minimum stops the drag there; a maximum too.
  grid.ColumnTraitAt(2)->GetColumnState().minimumWidth = 45;
  grid.ColumnTraitAt(2)->GetColumnState().maximumWidth = 100;
  DragDivider(grid, 2, -40);
  EXPECT_EQ(grid.columnWidth(2), 45);
  DragDivider(grid, 2, 120);
  EXPECT_EQ(grid.columnWidth(2), 100);
  // A hidden column takes no width but 0.
  grid.ShowColumn(3, false);
  EXPECT_FALSE(grid.OnSetColumnWidth(3, 50));
  EXPECT_TRUE(grid.OnSetColumnWidth(3, 0));
  // A divider's double click fits the cells, not the heading.
  grid.SetItemText(0, 4, QStringLiteral("a rather longer cell text"));
  grid.OnHeaderDividerDblClick(4);
  const int fitted = grid.columnWidth(4);
  EXPECT_GT(fitted,
            QFontMetrics(grid.GetBaseFont()).horizontalAdvance(QStringLiteral("a rather longer cell text")));
  grid.SetItemText(0, 4, QStringLiteral("c"));
  grid.OnHeaderDividerDblClick(4);
  EXPECT_LT(grid.columnWidth(4),
            QFontMetrics(grid.horizontalHeader()->font()).horizontalAdvance("Heading 4"));
}

TEST(GridColumns, ADroppedColumnGoesBehindTheHiddenOnes) {
  GridWindow w = FourColumns();
  CGridListCtrlEx& grid = *w.grid;
  grid.SetFocusCell(2);
  grid.OnColumnClick(2);
  ASSERT_EQ(grid.GetSortColumn(), 2);
  grid.horizontalHeader()->moveSection(grid.horizontalHeader()->visualIndex(3), 0);
  EXPECT_EQ(DisplayOrder(grid), (std::vector<int>{0, 3, 1, 2, 4}));
  EXPECT_EQ(grid.GetFirstVisibleColumn(), 3);
  EXPECT_EQ(grid.GetFocusCell(), -1);
  EXPECT_EQ(grid.GetSortColumn(), -1);
  EXPECT_FALSE(grid.IsSortAscending());
}

}  // namespace
}  // namespace qx
