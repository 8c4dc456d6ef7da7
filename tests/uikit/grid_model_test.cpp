// The grid list's model under QAbstractItemModelTester, its trait
// bookkeeping, the order of column traits, focus-cell movement, the row
// factor and owner data (offscreen; the interaction suites also run under
// Xvfb).
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <cstdint>

#include "grid_fixture.h"
#include "uikit/grid/grid_list_ctrl.h"

namespace qx {
namespace {

using test::GridWindow;
using test::kBlank;
using test::kFiles;
using test::kMask;
using test::kPaths;

// A trait that counts the live ones.
struct CountingTrait : CGridColumnTraitText {
  static inline int live = 0;
  static inline int inserted = 0;
  CountingTrait() { ++live; }
  ~CountingTrait() override { --live; }
  void OnColumnInserted(CGridListCtrlEx&, int) override { ++inserted; }
};

TEST(GridModel, StaysConsistentThroughColumnsRowsAndCounts) {
  CGridListCtrlEx grid;
  QAbstractItemModelTester tester(grid.Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  grid.InsertColumn(0, QStringLiteral("Name"));
  grid.InsertColumn(1, QStringLiteral("Size"), LVCFMT_RIGHT, 60);
  for (int row = 0; row < 5; ++row) grid.InsertItem(row, QStringLiteral("row %1").arg(row));
  grid.SetItemText(2, 1, QStringLiteral("12"));
  grid.InsertItem(0, QStringLiteral("first"));
  grid.InsertColumn(1, QStringLiteral("Kind"));
  EXPECT_EQ(grid.GetItemText(3, 2), QStringLiteral("12"));  // moved with its row and column
  EXPECT_EQ(grid.GetItemText(0, 0), QStringLiteral("first"));
  grid.DeleteItem(3);
  grid.DeleteColumn(0);
  EXPECT_EQ(grid.GetColumnCount(), 2);
  EXPECT_EQ(grid.GetItemCount(), 5);
  EXPECT_EQ(grid.Model()->data(grid.Model()->index(0, 1), Qt::TextAlignmentRole).value<Qt::Alignment>() &
                Qt::AlignHorizontal_Mask,
            Qt::AlignRight);
  grid.DeleteAllItems();
  EXPECT_EQ(grid.GetItemCount(), 0);

  grid.SetOwnerData(true);
  QSignalSpy inserted(grid.Model(), &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(grid.Model(), &QAbstractItemModel::rowsRemoved);
  grid.SetItemCount(1000);
  grid.SetItemCount(250000);
  grid.SetItemCount(10);
  grid.SetItemCount(10);
  grid.SetItemCount(0);
  EXPECT_EQ(inserted.count(), 2);  // one announcement per change
  EXPECT_EQ(removed.count(), 2);
  EXPECT_EQ(grid.InsertItem(0, QStringLiteral("x")), -1);  // owner data keeps no rows
}

// Rows that go leave their cells' places to new rows, and many that go make
// the rest be laid out again: every cell must stay with its row through
// deletions, reused places, sorts and column changes, and a new row must
// find no cell of a row that went.
TEST(GridModel, CellsStayWithTheirRowsThroughDeletionsSortsAndReuse) {
  CGridListCtrlEx grid;
  grid.InsertColumn(0, QStringLiteral("Name"));
  grid.InsertColumn(1, QStringLiteral("Number"));
  // The row's identity in every cell: its name, its number and an image.
  const auto add = [&grid](int at, int id) {
    grid.InsertItem(at, QStringLiteral("row %1").arg(id, 5, 10, QLatin1Char('0')));
    grid.SetItemText(at, 1, QString::number(id));
    grid.SetSubItemImage(at, 1, id % 7);
  };
  const auto check = [&grid](const char* when) {
    for (int row = 0; row < grid.GetItemCount(); ++row) {
      const QString number = grid.GetItemText(row, 1);
      if (number.isEmpty()) continue;  // a row added without one
      const int id = number.toInt();
      ASSERT_EQ(grid.GetItemText(row, 0), QStringLiteral("row %1").arg(id, 5, 10, QLatin1Char('0'))) << when;
      ASSERT_EQ(grid.GetSubItemImage(row, 1), id % 7) << when;
    }
  };
  for (int id = 0; id < 2100; ++id) add(id, id);
  grid.SortColumn(0, false);
  check("sorted");
  // Two rows of three go, scattered over the list: past half the places
  // free, the cells are laid out again in list order.
  for (int row = grid.GetItemCount() - 1; row >= 0; --row)
    if (grid.GetItemText(row, 1).toInt() % 3 != 0) grid.DeleteItem(row);
  ASSERT_EQ(grid.GetItemCount(), 700);
  check("after the deletions");
  // New rows take freed places: the cells they do not set are empty.
  for (int row = 0; row < 200; row += 2) grid.InsertItem(row, QStringLiteral("new"));
  for (int row = 0; row < grid.GetItemCount(); ++row) {
    if (grid.GetItemText(row, 0) != QStringLiteral("new")) continue;
    EXPECT_EQ(grid.GetItemText(row, 1), QString()) << row;
    EXPECT_EQ(grid.GetSubItemImage(row, 1), -1) << row;
  }
  for (int id = 5000; id < 5300; ++id) add(id % 900, id);
  grid.SortColumn(1, true);
  check("sorted again");
  grid.InsertColumn(1, QStringLiteral("Kind"));
  grid.DeleteColumn(1);
  check("after a column came and went");
  // A few deletions keep the freed places for the next rows.
  for (int row = 0; row < 10; ++row) grid.DeleteItem(row * 3);
  for (int id = 9000; id < 9010; ++id) add(0, id);
  check("after reuse");
  grid.DeleteAllItems();
  add(0, 42);
  check("after emptying");
  EXPECT_EQ(grid.GetItemText(0, 1), QStringLiteral("42"));
}

TEST(GridTraits, OneTraitPerColumnWhateverInsertsOrDeletes) {
  CountingTrait::live = 0;
  CountingTrait::inserted = 0;
  {
    CGridListCtrlEx grid;
    EXPECT_EQ(grid.InsertTraitColumn(0, QStringLiteral("A"), LVCFMT_LEFT, 50, -1, new CountingTrait), 0);
    EXPECT_EQ(grid.InsertTraitColumn(7, QStringLiteral("B"), LVCFMT_LEFT, 50, -1, new CountingTrait), 1);
    EXPECT_EQ(CountingTrait::inserted, 2);
    // A column added from outside the grid's own calls gets a text trait.
    grid.Model()->InsertColumn(1, GridModel::Column{QStringLiteral("outside")});
    ASSERT_EQ(grid.GetColumnTraitCount(), 3);
    EXPECT_NE(dynamic_cast<CGridColumnTraitText*>(grid.ColumnTraitAt(1)), nullptr);
    EXPECT_EQ(dynamic_cast<CountingTrait*>(grid.ColumnTraitAt(1)), nullptr);
    EXPECT_NE(dynamic_cast<CountingTrait*>(grid.ColumnTraitAt(2)), nullptr);
    grid.InsertColumn(3, QStringLiteral("D"));
    EXPECT_EQ(grid.GetColumnTraitCount(), 4);
    // A deleted column's trait goes with it.
    EXPECT_TRUE(grid.DeleteColumn(0));
    EXPECT_EQ(CountingTrait::live, 1);
    EXPECT_EQ(grid.GetColumnTraitCount(), 3);
    EXPECT_NE(dynamic_cast<CountingTrait*>(grid.ColumnTraitAt(1)), nullptr);
    // An always-hidden trait makes a hidden column.
    EXPECT_EQ(grid.InsertBlankFirstColumn(), 0);
    EXPECT_TRUE(grid.IsColumnAlwaysHidden(0));
    EXPECT_FALSE(grid.IsColumnVisible(0));
    EXPECT_TRUE(grid.isColumnHidden(0));
    EXPECT_EQ(grid.GetFirstVisibleColumn(), 1);
    EXPECT_EQ(grid.GetColumnTraitCount(), grid.GetColumnCount());
  }
  EXPECT_EQ(CountingTrait::live, 0);  // the grid deletes what it owns
}

TEST(GridFocusCell, MovesOverShownColumnsAndScrollsToThem) {
  GridWindow w([](GridWindow& w) { GridWindow::MaskList(w, {"*.tmp", "*.bak", "cache"}); }, QSize(300, 300));
  CGridListCtrlEx& grid = *w.grid;
  grid.SetFocusedRow(1);
  const struct {
    int from;
    bool right;
    int to;
  } cases[] = {
      {-1, true, kMask},       // the hidden blank column is skipped
      {-1, false, -1},         // left of the whole row stays the row
      {kMask, false, -1},      // left on the first shown column: the whole row
      {kMask, true, kFiles},   //
      {kPaths, true, kPaths},  // right on the last keeps it
      {kFiles, false, kMask},
  };
  for (const auto& c : cases) {
    grid.SetFocusCell(c.from);
    grid.MoveFocusCell(c.right);
    EXPECT_EQ(grid.GetFocusCell(), c.to) << c.from << (c.right ? " right" : " left");
  }
  // The focus column is brought into view (the window is narrower than the columns).
  grid.horizontalScrollBar()->setValue(0);
  grid.SetFocusCell(kFiles + 1);
  grid.MoveFocusCell(true);
  ASSERT_EQ(grid.GetFocusCell(), kPaths);
  const QRect shown = w.Cell(1, kPaths);
  EXPECT_GE(shown.left(), 0);
  EXPECT_LE(shown.right(), grid.viewport()->width());
  // Left and Right move the focus cell and never Qt's current column.
  const int qtColumn = grid.currentIndex().column();
  QTest::keyClick(&grid, Qt::Key_Left);
  EXPECT_EQ(grid.GetFocusCell(), kFiles + 1);
  EXPECT_EQ(grid.currentIndex().column(), qtColumn);
  // No rows: the focus column becomes -1.
  grid.DeleteAllItems();
  grid.SetFocusCell(kFiles);
  grid.MoveFocusCell(true);
  EXPECT_EQ(grid.GetFocusCell(), -1);
}

TEST(GridFonts, RowFactorScalesTheRowsOnlyAndOutlivesANewFont) {
  auto make = [](double factor) {
    auto grid = std::make_unique<CGridListCtrlEx>();
    QFont font = grid->font();
    font.setPixelSize(20);
    grid->setFont(font);
    grid->SetRowHeightFactor(factor);
    grid->InsertColumn(0, QStringLiteral("Name"), LVCFMT_LEFT, 100);
    grid->InsertItem(0, QStringLiteral("a"));
    grid->resize(300, 200);
    grid->show();
    QApplication::processEvents();
    return grid;
  };
  auto plain = make(1.0);
  auto scaled = make(1.2);
  EXPECT_EQ(scaled->GetRowFont().pixelSize(), 24);  // 20 x 1.2, truncated
  EXPECT_EQ(scaled->GetBaseFont().pixelSize(), 20);
  EXPECT_EQ(scaled->horizontalHeader()->font().pixelSize(), 20);
  const double growth = static_cast<double>(scaled->GetRowHeight()) / plain->GetRowHeight();
  EXPECT_GT(growth, 1.1);
  EXPECT_LT(growth, 1.3);
  EXPECT_EQ(scaled->rowHeight(0), scaled->GetRowHeight());
  EXPECT_EQ(scaled->horizontalHeader()->height(), plain->horizontalHeader()->height());
  // A factor set twice does not compound.
  scaled->SetRowHeightFactor(1.2);
  EXPECT_EQ(scaled->GetRowFont().pixelSize(), 24);
  // A new font from outside is scaled too.
  QFont larger = scaled->GetBaseFont();
  larger.setPixelSize(30);
  scaled->setFont(larger);
  EXPECT_EQ(scaled->GetRowFont().pixelSize(), 36);
  EXPECT_EQ(scaled->GetBaseFont().pixelSize(), 30);
  EXPECT_DOUBLE_EQ(scaled->GetRowHeightFactor(), 1.2);
}

TEST(GridOwnerData, CellsAndChecksComeFromTheOwner) {
  GridWindow w([](GridWindow& w) {
    w.grid->SetOwnerData(true);
    w.grid->SetCheckBoxes(true);
    w.grid->InsertColumn(0, QStringLiteral("Name"), LVCFMT_LEFT, 150);
    w.grid->InsertColumn(1, QStringLiteral("Size"), LVCFMT_RIGHT, 80);
    w.grid->ownerChecks.assign(1000000, 0);
    w.grid->SetItemCount(1000000);
  });
  test::RecordingGrid& grid = *w.grid;
  EXPECT_EQ(grid.GetItemText(999999, 1), QStringLiteral("r999999c1"));
  EXPECT_EQ(grid.Model()->data(grid.Model()->index(5, 0)).toString(), QStringLiteral("r5c0"));
  // A click on the check image toggles through SetOwnerDataCheck.
  w.Click(grid.GetStateIconRect(2).center());
  ASSERT_EQ(grid.ownerCheckCalls.size(), 1u);
  EXPECT_EQ(grid.ownerCheckCalls[0], std::make_pair(2, true));
  // So does Space on the focused row.
  grid.SetFocusedRow(4);
  QTest::keyClick(&grid, Qt::Key_Space);
  ASSERT_EQ(grid.ownerCheckCalls.size(), 2u);
  EXPECT_EQ(grid.ownerCheckCalls[1], std::make_pair(4, true));
  QTest::keyClick(&grid, Qt::Key_Space);
  EXPECT_EQ(grid.ownerCheckCalls.back(), std::make_pair(4, false));
  // The display request of column 0's image carries the check state.
  GridDisplayInfo info;
  info.row = 2;
  info.column = 0;
  info.mask = LVIF_IMAGE;
  grid.OnGetDispInfo(info);
  EXPECT_TRUE(info.mask & LVIF_STATE);
  EXPECT_EQ(info.stateImage, 2);
  // End shows the last row at once.
  grid.SetFocusedRow(0);
  QTest::keyClick(&grid, Qt::Key_End);
  EXPECT_EQ(grid.GetFocusedRow(), 999999);
  EXPECT_EQ(grid.rowAt(grid.viewport()->height() - 1), 999999);
  QTest::keyClick(&grid, Qt::Key_Home);
  EXPECT_EQ(grid.GetFocusedRow(), 0);
  // Ctrl+A selects every row without an index per row.
  QTest::keyClick(&grid, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(grid.GetSelectedCount(), 1000000);
}

}  // namespace
}  // namespace qx
