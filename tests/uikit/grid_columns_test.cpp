// The grid list's columns: hiding and showing in place, the header menu,
// the width guard against real divider drags, and dropped columns.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QHeaderView>
#include <QMenu>

#include "grid_fixture.h"
#include "uikit/grid/grid_list_ctrl.h"

namespace qx {
namespace {

using test::GridWindow;

// A blank column 0, then columns 1 to 4 of widths 50, 60, 70 and 80.
GridWindow FourColumns() {
  // Column 3, for example, gets 40 + 10 * 3 = 70, the width the tests expect back. Each of the
  // three rows holds "c1" to "c4", short texts that fit well inside the columns.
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

// Logical column numbers from left to right. The header's count includes hidden sections, so
// hidden columns appear in the result too; a test that wants the shown ones filters with
// IsColumnVisible.
std::vector<int> DisplayOrder(const CGridListCtrlEx& grid) {
  std::vector<int> order;
  for (int visual = 0; visual < grid.horizontalHeader()->count(); ++visual)
    order.push_back(grid.horizontalHeader()->logicalIndex(visual));
  return order;
}

// Sends real mouse events to the header, so the resize takes the same way as a user's. The column
// must be shown, as a hidden section has no defined viewport position.
void DragDivider(CGridListCtrlEx& grid, int column, int by) {
  QHeaderView* header = grid.horizontalHeader();
  // One pixel inside the column's right edge, where the header takes a press as a grip on this
  // column's divider.
  const QPoint from(header->sectionViewportPosition(column) + header->sectionSize(column) - 1,
                    header->height() / 2);
  QTest::mousePress(header->viewport(), Qt::LeftButton, Qt::NoModifier, from);
  // The pointer travels in quarters: for -40 it stops at -10, -20, -30 and -40, so a width limit
  // is met during the drag and not only at its end.
  for (int step = 1; step <= 4; ++step) QTest::mouseMove(header->viewport(), from + QPoint(by * step / 4, 0));
  QTest::mouseRelease(header->viewport(), Qt::LeftButton, Qt::NoModifier, from + QPoint(by, 0));
  QApplication::processEvents();
}

TEST(GridColumns, HiddenColumnMovesToTheFrontAndComesBackWithItsWidth) {
  GridWindow w = FourColumns();
  CGridListCtrlEx& grid = *w.grid;
  ASSERT_TRUE(grid.ShowColumn(3, false));
  // The hidden column goes before even the blank column 0, which is itself hidden; the first
  // visible column is therefore 1.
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
  // Each hide puts its column at the very front: 1 gives 1, 0, 2, 3, 4, and then 4 gives 4, 1, 0,
  // 2, 3. Showing them in the order 1, 4 must still restore both places.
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
  // The menu has the grid as its parent and an owner here. Declared after the window, it is
  // deleted first and leaves its parent, so it is not deleted twice.
  std::unique_ptr<QMenu> menu(grid.CreateHeaderMenu(1, &grid));
  QStringList texts;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    texts << action->text();
    // An action carries its column plus 4, so "Heading 3" holds 7. RunHeaderMenuItem below takes
    // the same number.
    const int column = action->data().toInt() - 4;
    EXPECT_EQ(action->isChecked(), column != 4) << column;
    EXPECT_EQ(action->isEnabled(), column != 2) << column;
  }
  EXPECT_EQ(texts, (QStringList{"Heading 1", "Heading 2", "Heading 3", "Heading 4"}));  // no blank column
  // The same kind of item works both ways: it shows column 4, which was hidden, and the next call
  // hides column 1, which was shown.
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
  // The trait is made in a lambda run on the spot, so that it is already fixed when the column is
  // inserted with its width of 90.
  grid.InsertTraitColumn(5, QStringLiteral("Fixed"), LVCFMT_LEFT, 90, -1, [] {
    auto* trait = new CGridColumnTraitText;
    trait->GetColumnState().resizable = false;
    return trait;
  }());
  // The guard is asked twice, once by a direct call and once through the header's own drag;
  // neither may move the width from 90.
  EXPECT_FALSE(grid.OnSetColumnWidth(5, 120));
  DragDivider(grid, 5, 40);
  EXPECT_EQ(grid.columnWidth(5), 90);
  // A minimum stops the drag there; a maximum too.
  grid.ColumnTraitAt(2)->GetColumnState().minimumWidth = 45;
  grid.ColumnTraitAt(2)->GetColumnState().maximumWidth = 100;
  // From 60 the drag would end at 20, and the minimum holds it at 45. The next one would reach 45
  // + 120 = 165 and stops at 100.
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
  // With the long text gone, the widest cell is a few letters. A fit that also measured the
  // heading could not end narrower than "Heading 4", which is what the last check rules out.
  grid.SetItemText(0, 4, QStringLiteral("c"));
  grid.OnHeaderDividerDblClick(4);
  EXPECT_LT(grid.columnWidth(4),
            QFontMetrics(grid.horizontalHeader()->font()).horizontalAdvance("Heading 4"));
}

TEST(GridColumns, ADroppedColumnGoesBehindTheHiddenOnes) {
  GridWindow w = FourColumns();
  CGridListCtrlEx& grid = *w.grid;
  // Gives the grid a focus cell and a sort column first, so that the checks at the end show the
  // move clearing both.
  grid.SetFocusCell(2);
  grid.OnColumnClick(2);
  ASSERT_EQ(grid.GetSortColumn(), 2);
  // Dropped at the very front, column 3 is put at place 1 instead, since the hidden blank column
  // keeps place 0. It then becomes the first visible column.
  grid.horizontalHeader()->moveSection(grid.horizontalHeader()->visualIndex(3), 0);
  EXPECT_EQ(DisplayOrder(grid), (std::vector<int>{0, 3, 1, 2, 4}));
  EXPECT_EQ(grid.GetFirstVisibleColumn(), 3);
  EXPECT_EQ(grid.GetFocusCell(), -1);
  EXPECT_EQ(grid.GetSortColumn(), -1);
  EXPECT_FALSE(grid.IsSortAscending());
}

}  // namespace
}  // namespace qx

#include <QSettings>
#include <QTemporaryDir>

#include "uikit/grid/grid_column_state_store.h"

namespace qx {
namespace {

// The program's settings in a folder of the test's own.
class GridSettings : public testing::Test {
 protected:
  // The path must be set before any QSettings is made, as existing ones do not follow it. It holds
  // for the whole process, hence the clear, which starts each test with no stored layout.
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder_.path());
    QSettings(QStringLiteral("Zentavo"), QStringLiteral("Quarnex")).clear();
  }
  QTemporaryDir folder_;
};

TEST_F(GridSettings, LayoutSavedOnEveryChangeAndLoadedByTheNextGrid) {
  {
    // The inner scope destroys the first grid before the second loads, so the layout can pass
    // between them only through the settings.
    GridWindow w = FourColumns();
    CGridListCtrlEx& grid = *w.grid;
    grid.SetColumnStateStore(new GridSettingsStore(QStringLiteral("files")), true);
    QString text;
    EXPECT_TRUE(grid.GetResetColumnsText(text));  // the first layout became the defaults
    grid.ShowColumn(3, false);
    grid.OnSetColumnWidth(2, 111);
    // Hiding 3 gave 3, 0, 1, 2, 4; moving 4 to place 2 gives 3, 0, 4, 1, 2. Without the hidden
    // ones that is the 4, 1, 2 expected of the next grid.
    grid.horizontalHeader()->moveSection(grid.horizontalHeader()->visualIndex(4), 2);
    // Read while the grid still lives, which proves that the changes were saved as they were made
    // and not on its destruction.
    QSettings settings(QStringLiteral("Zentavo"), QStringLiteral("Quarnex"));
    // Only the shown columns 1, 2 and 4 are counted in the current layout, while the defaults keep
    // all four.
    EXPECT_EQ(settings.value("GridColumns/files/Default/ColumnCount").toInt(), 3);
    EXPECT_EQ(settings.value("GridColumns/files/Default/ColumnWidth_2").toInt(), 111);
    EXPECT_EQ(settings.value("GridColumns/files/Defaults/ColumnCount").toInt(), 4);
  }
  GridWindow again = FourColumns();
  CGridListCtrlEx& grid = *again.grid;
  grid.SetColumnStateStore(new GridSettingsStore(QStringLiteral("files")), true);
  EXPECT_FALSE(grid.IsColumnVisible(3));
  EXPECT_EQ(grid.columnWidth(2), 111);
  std::vector<int> shown;
  for (int column : DisplayOrder(grid))
    if (grid.IsColumnVisible(column)) shown.push_back(column);
  EXPECT_EQ(shown, (std::vector<int>{4, 1, 2}));
  // Showing it again comes back as the first layout had it; reset too.
  grid.ShowColumn(3, true);
  EXPECT_TRUE(grid.IsColumnVisible(3));
  grid.ShowColumn(1, false);
  // The reset must undo the loaded layout as well as the latest hide: column 1 returns, 4 goes
  // back to the end, and column 2 drops from 111 to its first 60.
  grid.ResetColumnState();
  shown.clear();
  for (int column : DisplayOrder(grid))
    if (grid.IsColumnVisible(column)) shown.push_back(column);
  EXPECT_EQ(shown, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(grid.columnWidth(2), 60);
  // Without a store nothing is offered.
  GridWindow plain = FourColumns();
  QString text;
  EXPECT_FALSE(plain.grid->GetResetColumnsText(text));
}

TEST_F(GridSettings, ADamagedLayoutLoadsAtOnceWithSensibleWidths) {
  {
    QSettings settings(QStringLiteral("Zentavo"), QStringLiteral("Quarnex"));
    settings.setValue("GridColumns/bad/Defaults/ColumnCount", 4);
    // A count far beyond the entries present. A loader that walked it to the end would exceed the
    // time limit checked below.
    settings.setValue("GridColumns/bad/Default/ColumnCount", 2147483647);
    settings.setValue("GridColumns/bad/Default/ColumnData_0", 2);
    settings.setValue("GridColumns/bad/Default/ColumnWidth_0", -5);
    // No such column exists in the grid; the entry must not keep the later one for column 4 from
    // being loaded.
    settings.setValue("GridColumns/bad/Default/ColumnData_1", 99);
    settings.setValue("GridColumns/bad/Default/ColumnWidth_1", 1 << 30);
    settings.setValue("GridColumns/bad/Default/ColumnData_2", 4);
    settings.setValue("GridColumns/bad/Default/ColumnWidth_2", 1 << 30);
    // Text that is no number reads as 0 when converted, which would name the blank column; the
    // last check makes sure that it is not shown.
    settings.setValue("GridColumns/bad/Default/ColumnData_3", QStringLiteral("junk"));
  }
  GridWindow w = FourColumns();
  CGridListCtrlEx& grid = *w.grid;
  // Set before the store is attached, because the layout is loaded during that call and its widths
  // are held to the limits then in force.
  grid.ColumnTraitAt(2)->GetColumnState().minimumWidth = 20;
  QElapsedTimer timer;
  timer.start();
  grid.SetColumnStateStore(new GridSettingsStore(QStringLiteral("bad")), true);
  EXPECT_LT(timer.elapsed(), 2000);
  EXPECT_TRUE(grid.IsColumnVisible(2));
  EXPECT_TRUE(grid.IsColumnVisible(4));
  EXPECT_EQ(grid.columnWidth(2), 20);     // -5 raised to the column's minimum
  EXPECT_EQ(grid.columnWidth(4), 65535);  // at most 65535
  EXPECT_FALSE(grid.IsColumnVisible(0));  // the blank column stays hidden
}

TEST_F(GridSettings, ProfilesKeepTheirOwnLayouts) {
  GridWindow w = FourColumns();
  CGridListCtrlEx& grid = *w.grid;
  grid.SetColumnStateStore(new GridSettingsStore(QStringLiteral("profiles")), true);
  // Changes the Default profile only. The show and the width of 200 after the switch belong to
  // Wide, so going back must bring both the hidden column 4 and the width of 50.
  grid.ShowColumn(4, false);
  grid.SwitchColumnProfile(QStringLiteral("Wide"));
  grid.ShowColumn(4, true);
  grid.OnSetColumnWidth(1, 200);
  QStringList names;
  QString title;
  // Returns the active profile's name and fills in the list of names and the title, which is also
  // the text of the entry in the header menu.
  EXPECT_EQ(grid.GetColumnProfiles(names, title), QStringLiteral("Wide"));
  EXPECT_EQ(names, (QStringList{"Default", "Wide"}));
  EXPECT_EQ(title, QStringLiteral("Column Profiles"));
  std::unique_ptr<QMenu> menu(grid.CreateHeaderMenu(1, &grid));
  QStringList items;
  for (QAction* action : menu->actions())
    if (!action->isSeparator()) items << action->text();
  EXPECT_TRUE(items.contains(QStringLiteral("Column Profiles")));
  EXPECT_EQ(items.last(), QStringLiteral("Reset columns"));
  grid.SwitchColumnProfile(QStringLiteral("Default"));
  EXPECT_FALSE(grid.IsColumnVisible(4));
  EXPECT_EQ(grid.columnWidth(1), 50);
}

}  // namespace
}  // namespace qx
