// The grid's group view on live grids offscreen: grouping by a column,
// sorting the groups and the rows inside them, collapsing and expanding by
// the menus, the keys and the pointer, checking a whole group, a drop on a
// group header, the menus' items, the decorations, rows added and removed
// while grouped, and the painted header. The model is watched by
// QAbstractItemModelTester throughout.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "uikit/grid/grid_column_trait.h"
#include "uikit/grid/grid_list_groups.h"

namespace qx {
namespace {

enum Column { kName = 0, kKind = 1, kSize = 2 };

struct Grouped {
  std::unique_ptr<CGridListCtrlGroups> grid;
  std::unique_ptr<QAbstractItemModelTester> tester;
};

// A shown grid whose rows are (name, kind, size) with their first index as
// item data.
Grouped Grid(const std::vector<std::array<const char*, 3>>& rows, bool checkBoxes = false) {
  Grouped made;
  made.grid = std::make_unique<CGridListCtrlGroups>();
  CGridListCtrlGroups& grid = *made.grid;
  made.tester = std::make_unique<QAbstractItemModelTester>(
      grid.Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  grid.SetCheckBoxes(checkBoxes);
  grid.InsertColumn(kName, QStringLiteral("Name"), LVCFMT_LEFT, 120);
  grid.InsertColumn(kKind, QStringLiteral("Kind"), LVCFMT_LEFT, 80);
  // Text cells that start with a number sort by it.
  grid.InsertTraitColumn(kSize, QStringLiteral("Size"), LVCFMT_RIGHT, 60, -1, new CGridColumnTraitText());
  for (size_t row = 0; row < rows.size(); ++row) {
    const int at = grid.InsertItem(static_cast<int>(row), QString::fromUtf8(rows[row][0]), -1,
                                   static_cast<qintptr>(row));
    grid.SetItemText(at, kKind, QString::fromUtf8(rows[row][1]));
    grid.SetItemText(at, kSize, QString::fromUtf8(rows[row][2]));
    if (checkBoxes) grid.SetCheck(at, true);
  }
  grid.resize(320, 400);
  grid.show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&grid));
  return made;
}

// What the view shows, top to bottom: "[header]" for a group's header, the
// name for a row.
std::vector<QString> Shown(CGridListCtrlGroups& grid) {
  std::vector<QString> shown;
  GridModel& model = *grid.Model();
  for (int viewRow = 0; viewRow < model.rowCount(); ++viewRow) {
    const int row = model.ListRowAt(viewRow);
    switch (model.KindAt(viewRow)) {
      case GridModel::ViewKind::kRow:
        shown.push_back(grid.GetItemText(row, kName));
        break;
      case GridModel::ViewKind::kHeader:
        shown.push_back(QStringLiteral("[%1]").arg(grid.GetGroupHeader(model.GroupIdAt(viewRow))));
        break;
      case GridModel::ViewKind::kSubtitle:
        shown.push_back(QStringLiteral("(subtitle)"));
        break;
      case GridModel::ViewKind::kFooter:
        shown.push_back(QStringLiteral("(footer)"));
        break;
    }
  }
  return shown;
}

std::vector<QString> Texts(std::initializer_list<const char*> texts) {
  std::vector<QString> out;
  for (const char* text : texts) out.push_back(QString::fromUtf8(text));
  return out;
}

QAction* ActionNamed(QMenu* menu, const QString& text) {
  for (QAction* action : menu->actions())
    if (action->text() == text) return action;
  return nullptr;
}

const std::vector<std::array<const char*, 3>> kFiles = {
    {"one", "a", "30"}, {"two", "b", "10"}, {"three", "a", "20"}, {"four", "A", "5"}, {"five", "b", "40"}};

TEST(GridGroups, GroupingByAColumnMakesGroupsInTheOrderTheirTextsFirstOccur) {
  Grouped made = Grid(kFiles);
  CGridListCtrlGroups& grid = *made.grid;
  EXPECT_FALSE(grid.IsGroupStateEnabled());
  ASSERT_TRUE(grid.GroupByColumn(kKind));
  std::vector<int> ids;
  ASSERT_TRUE(grid.GetGroupIds(ids));
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(grid.GetGroupHeader(1), "a");
  EXPECT_EQ(grid.GetGroupHeader(2), "b");
  EXPECT_EQ(grid.GetGroupHeader(3), "A");  // case counts
  EXPECT_EQ(grid.GetRowGroupId(0), 1);
  EXPECT_EQ(grid.GetRowGroupId(2), 1);
  EXPECT_EQ(grid.GetRowGroupId(1), 2);
  EXPECT_EQ(grid.GetGroupByColumn(), kKind);
  EXPECT_TRUE(grid.HasGroupState(1, LVGS_COLLAPSIBLE));
  EXPECT_EQ(Shown(grid), Texts({"[a]", "one", "three", "[b]", "two", "five", "[A]", "four"}));
  // The list indexes stay what they were: only the presentation changed.
  EXPECT_EQ(grid.GetItemText(3, kName), "four");

  // An empty list cannot be grouped.
  CGridListCtrlGroups empty;
  empty.InsertColumn(0, QStringLiteral("Name"));
  EXPECT_FALSE(empty.GroupByColumn(0));
  EXPECT_FALSE(empty.IsGroupStateEnabled());
}

TEST(GridGroups, HeadingClicksSortTheGroupsOrTheRowsInsideThemByTheSortMode) {
  Grouped made = Grid(kFiles);
  CGridListCtrlGroups& grid = *made.grid;
  ASSERT_TRUE(grid.GroupByColumn(kKind));
  // On the group-by column: the headers sort, and a second click reverses.
  // (The text trait ignores case: "a" and "A" keep their order.)
  grid.OnColumnClick(kKind);
  EXPECT_EQ(Shown(grid), Texts({"[a]", "one", "three", "[A]", "four", "[b]", "two", "five"}));
  EXPECT_EQ(grid.GetGroupSort(), 1);
  grid.OnColumnClick(kKind);
  EXPECT_EQ(Shown(grid), Texts({"[b]", "two", "five", "[a]", "one", "three", "[A]", "four"}));
  EXPECT_EQ(grid.GetGroupSort(), 0);

  // Mode 2: another column sorts the rows inside their groups, which stay.
  grid.SetGroupSortMode(2);
  grid.OnColumnClick(kSize);
  EXPECT_EQ(Shown(grid), Texts({"[b]", "two", "five", "[a]", "three", "one", "[A]", "four"}));
  EXPECT_EQ(grid.GetGroupByColumn(), kKind);
  grid.OnColumnClick(kSize);
  EXPECT_EQ(Shown(grid), Texts({"[b]", "five", "two", "[a]", "one", "three", "[A]", "four"}));

  // Mode 0: another column regroups by it, its groups sorted.
  grid.SetGroupSortMode(0);
  grid.OnColumnClick(kName);
  EXPECT_EQ(grid.GetGroupByColumn(), kName);
  EXPECT_EQ(Shown(grid),
            Texts({"[five]", "five", "[four]", "four", "[one]", "one", "[three]", "three", "[two]", "two"}));
  // A column dragged in the header forgets the grouping; the groups stay.
  grid.OnHeaderEndDrag(kSize, 2, 0);
  EXPECT_EQ(grid.GetGroupByColumn(), -1);
  EXPECT_TRUE(grid.IsGroupStateEnabled());
}

TEST(GridGroups, SelectionAndFocusFollowTheirRowsThroughSortsAndCollapses) {
  Grouped made = Grid(kFiles);
  CGridListCtrlGroups& grid = *made.grid;
  ASSERT_TRUE(grid.GroupByColumn(kKind));
  grid.SelectRow(4, true);  // "five", group b
  grid.SetFocusedRow(4);
  grid.SetGroupSortMode(2);
  grid.OnColumnClick(kSize);  // rows move inside their groups
  const std::vector<int> selected = grid.GetSelectedRows();
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(grid.GetItemText(selected[0], kName), "five");
  EXPECT_EQ(grid.GetItemText(grid.GetFocusedRow(), kName), "five");
  // Collapsed, its rows are not shown; expanded, they come back.
  ASSERT_TRUE(grid.CollapseAllGroups());
  EXPECT_EQ(Shown(grid), Texts({"[a]", "[b]", "[A]"}));
  EXPECT_TRUE(grid.HasGroupState(2, LVGS_COLLAPSED));
  QRect cell;
  EXPECT_FALSE(grid.GetCellRect(selected[0], kName, LVIR_BOUNDS, cell));
  ASSERT_TRUE(grid.ExpandAllGroups());
  EXPECT_EQ(Shown(grid).size(), 8u);
  EXPECT_FALSE(grid.HasGroupState(2, LVGS_COLLAPSED));
}

TEST(GridGroups, HeadersCollapseByTheirGlyphByKeysAndByTheMenus) {
  Grouped made = Grid(kFiles);
  CGridListCtrlGroups& grid = *made.grid;
  ASSERT_TRUE(grid.GroupByColumn(kKind));
  // The glyph of "b" collapses it under the pointer, and again expands it.
  const QRect glyph = grid.GetGroupGlyphRect(2);
  ASSERT_FALSE(glyph.isEmpty());
  EXPECT_EQ(grid.GroupHitTest(glyph.center()), 2);
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::NoModifier, glyph.center());
  EXPECT_EQ(Shown(grid), Texts({"[a]", "one", "three", "[b]", "[A]", "four"}));
  QTest::qWait(QApplication::doubleClickInterval() + 50);
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::NoModifier, grid.GetGroupGlyphRect(2).center());
  EXPECT_EQ(Shown(grid).size(), 8u);
  // A point on a row is no header.
  QRect row;
  ASSERT_TRUE(grid.GetCellRect(0, kName, LVIR_BOUNDS, row));
  EXPECT_EQ(grid.GroupHitTest(row.center()), -1);

  // Keys: Home reaches the first header; Left collapses it, Right expands,
  // Space toggles; Down goes on to its rows.
  grid.setFocus();
  QTest::keyClick(&grid, Qt::Key_Home);
  QTest::keyClick(&grid, Qt::Key_Left);
  EXPECT_TRUE(grid.HasGroupState(1, LVGS_COLLAPSED));
  QTest::keyClick(&grid, Qt::Key_Right);
  EXPECT_FALSE(grid.HasGroupState(1, LVGS_COLLAPSED));
  QTest::keyClick(&grid, Qt::Key_Space);
  EXPECT_TRUE(grid.HasGroupState(1, LVGS_COLLAPSED));
  QTest::keyClick(&grid, Qt::Key_Space);
  QTest::keyClick(&grid, Qt::Key_Down);
  EXPECT_EQ(grid.GetFocusedRow(), 0);

  // The list menu (off the rows) and the group menu.
  std::unique_ptr<QMenu> list(grid.CreateListMenu(&grid));
  ASSERT_NE(ActionNamed(list.get(), QStringLiteral("Collapse all groups")), nullptr);
  grid.RunListMenuItem(ActionNamed(list.get(), QStringLiteral("Collapse all groups"))->data().toInt());
  EXPECT_EQ(Shown(grid), Texts({"[a]", "[b]", "[A]"}));
  grid.SetGroupState(3, LVGS_NORMAL);
  std::unique_ptr<QMenu> group(grid.CreateGroupMenu(3, &grid));
  EXPECT_EQ(ActionNamed(group.get(), QStringLiteral("Check group: A")), nullptr);  // no check boxes
  grid.RunGroupMenuItem(ActionNamed(group.get(), QStringLiteral("Collapse all groups"))->data().toInt(), 3);
  EXPECT_TRUE(grid.HasGroupState(3, LVGS_COLLAPSED));
  grid.RunGroupMenuItem(ActionNamed(group.get(), QStringLiteral("Expand all groups"))->data().toInt(), 3);
  EXPECT_EQ(Shown(grid).size(), 8u);
  grid.RunGroupMenuItem(ActionNamed(group.get(), QStringLiteral("Disable grouping"))->data().toInt(), 3);
  EXPECT_FALSE(grid.IsGroupStateEnabled());
  EXPECT_EQ(grid.GetGroupByColumn(), -1);
  EXPECT_EQ(Shown(grid), Texts({"one", "two", "three", "four", "five"}));
  std::unique_ptr<QMenu> ungrouped(grid.CreateListMenu(&grid));
  EXPECT_TRUE(ungrouped->isEmpty());
}

TEST(GridGroups, UncheckGroupClearsTheBoxesOfExactlyThatGroup) {
  Grouped made = Grid(kFiles, true);
  CGridListCtrlGroups& grid = *made.grid;
  ASSERT_TRUE(grid.GroupByColumn(kKind));
  std::unique_ptr<QMenu> menu(grid.CreateGroupMenu(1, &grid));
  QAction* uncheck = ActionNamed(menu.get(), QStringLiteral("Uncheck group: a"));
  ASSERT_NE(uncheck, nullptr);
  ASSERT_NE(ActionNamed(menu.get(), QStringLiteral("Check group: a")), nullptr);
  grid.RunGroupMenuItem(uncheck->data().toInt(), 1);
  const std::vector<bool> expected = {false, true, false, true, true};
  for (int row = 0; row < grid.GetItemCount(); ++row)
    EXPECT_EQ(grid.GetCheck(row), expected[static_cast<size_t>(row)]) << row;
  grid.CheckEntireGroup(1, true);
  for (int row = 0; row < grid.GetItemCount(); ++row) EXPECT_TRUE(grid.GetCheck(row)) << row;
}

TEST(GridGroups, RowsDroppedOnAGroupHeaderJoinThatGroup) {
  Grouped made = Grid(kFiles);
  CGridListCtrlGroups& grid = *made.grid;
  ASSERT_TRUE(grid.GroupByColumn(kKind));
  grid.SelectRow(1, true);  // two (b)
  grid.SelectRow(3, true);  // four (A)
  const QRect header = grid.GetGroupHeaderRect(1);
  ASSERT_FALSE(header.isEmpty());
  EXPECT_TRUE(grid.OnDropSelf(header.center() + QPoint(40, 0)));
  EXPECT_EQ(grid.GetRowGroupId(1), 1);
  EXPECT_EQ(grid.GetRowGroupId(3), 1);
  EXPECT_EQ(Shown(grid), Texts({"[a]", "one", "two", "three", "four", "[b]", "five"}));
  EXPECT_EQ(grid.GetSelectedRows(), (std::vector<int>{1, 3}));
  // A drop on a row joins that row's group; no selection, or no group, moves nothing.
  grid.clearSelection();
  grid.SelectRow(0, true);
  QRect five;
  ASSERT_TRUE(grid.GetCellRect(4, kName, LVIR_BOUNDS, five));
  EXPECT_TRUE(grid.OnDropSelf(five.center()));
  EXPECT_EQ(grid.GetRowGroupId(0), 2);
  EXPECT_EQ(grid.GetFocusedRow(), 4);
  grid.clearSelection();
  EXPECT_FALSE(grid.MoveSelectedRows(1));
  grid.SelectRow(0, true);
  EXPECT_FALSE(grid.MoveSelectedRows(-1));
  EXPECT_FALSE(grid.MoveSelectedRows(99));
  EXPECT_EQ(grid.GetRowGroupId(0), 2);
  // Without group view a drop reorders the rows as the plain grid does.
  grid.DisableGrouping();
  grid.clearSelection();
  grid.SelectRow(4, true);
  QRect first;
  ASSERT_TRUE(grid.GetCellRect(0, kName, LVIR_BOUNDS, first));
  EXPECT_TRUE(grid.OnDropSelf(first.center()));
  EXPECT_EQ(grid.GetItemText(0, kName), "five");
}

TEST(GridGroups, HeaderMenuOffersGroupByOnlyForAHitColumn) {
  Grouped made = Grid(kFiles);
  CGridListCtrlGroups& grid = *made.grid;
  std::unique_ptr<QMenu> beside(grid.CreateHeaderMenu(-1, &grid));
  for (QAction* action : beside->actions())
    EXPECT_FALSE(action->text().startsWith("Group by: ")) << action->text().toStdString();
  EXPECT_EQ(ActionNamed(beside.get(), QStringLiteral("Disable grouping")), nullptr);
  // The column chooser's items are still there.
  EXPECT_NE(ActionNamed(beside.get(), QStringLiteral("Size")), nullptr);

  std::unique_ptr<QMenu> onKind(grid.CreateHeaderMenu(kKind, &grid));
  QAction* groupBy = ActionNamed(onKind.get(), QStringLiteral("Group by: Kind"));
  ASSERT_NE(groupBy, nullptr);
  EXPECT_EQ(onKind->actions().front(), groupBy);
  grid.RunHeaderMenuItem(groupBy->data().toInt(), kKind);
  EXPECT_EQ(grid.GetGroupByColumn(), kKind);
  std::unique_ptr<QMenu> grouped(grid.CreateHeaderMenu(kName, &grid));
  QAction* disable = ActionNamed(grouped.get(), QStringLiteral("Disable grouping"));
  ASSERT_NE(disable, nullptr);
  // The column chooser still works with the ids shifted around the groups' items.
  QAction* size = ActionNamed(grouped.get(), QStringLiteral("Size"));
  ASSERT_NE(size, nullptr);
  grid.RunHeaderMenuItem(size->data().toInt(), kName);
  EXPECT_FALSE(grid.IsColumnVisible(kSize));
  grid.RunHeaderMenuItem(disable->data().toInt(), kName);
  EXPECT_FALSE(grid.IsGroupStateEnabled());
  EXPECT_EQ(grid.GetGroupByColumn(), -1);

  // Removing every group forgets the group-by column too.
  ASSERT_TRUE(grid.GroupByColumn(kKind));
  grid.OnRemoveAllGroups();
  EXPECT_EQ(grid.GetGroupByColumn(), -1);
  std::vector<int> ids;
  EXPECT_FALSE(grid.GetGroupIds(ids));
  EXPECT_TRUE(Shown(grid).empty());
}

TEST(GridGroups, RowsAddedAndRemovedWhileGroupedKeepTheirGroups) {
  Grouped made = Grid(kFiles);
  CGridListCtrlGroups& grid = *made.grid;
  ASSERT_TRUE(grid.GroupByColumn(kKind));
  // A new row is in no group until assigned: its text names its group.
  const int added = grid.InsertItem(1, QStringLiteral("six"), -1, 5);
  grid.SetItemText(added, kKind, QStringLiteral("b"));
  EXPECT_EQ(grid.AssignRowToGroup(added), 2);
  EXPECT_EQ(Shown(grid), Texts({"[a]", "one", "three", "[b]", "six", "two", "five", "[A]", "four"}));
  const int other = grid.InsertItem(grid.GetItemCount(), QStringLiteral("seven"), -1, 6);
  grid.SetItemText(other, kKind, QStringLiteral("c"));
  EXPECT_EQ(grid.AssignRowToGroup(other), 4);
  EXPECT_EQ(grid.GetGroupHeader(4), "c");
  // A removed row leaves its group; an emptied group is not shown.
  grid.SelectRow(4, true);  // four
  grid.SetFocusedRow(4);
  ASSERT_TRUE(grid.DeleteItem(added));
  EXPECT_EQ(grid.GetItemText(3, kName), "four");
  EXPECT_EQ(grid.GetSelectedRows(), (std::vector<int>{3}));
  EXPECT_EQ(grid.GetFocusedRow(), 3);
  ASSERT_TRUE(grid.RemoveGroup(3));  // "A": its row goes with it
  EXPECT_EQ(grid.GetItemCount(), 5);
  EXPECT_EQ(Shown(grid), Texts({"[a]", "one", "three", "[b]", "two", "five", "[c]", "seven"}));
  grid.DeleteAllItems();
  EXPECT_TRUE(Shown(grid).empty());
}

TEST(GridGroups, DecorationsShowAroundTheGroupAndTheTaskLinkReachesTheParent) {
  Grouped made = Grid(kFiles);
  CGridListCtrlGroups& grid = *made.grid;
  EXPECT_FALSE(grid.SetGroupSubtitle(1, QStringLiteral("x")));  // no group view yet
  ASSERT_TRUE(grid.GroupByColumn(kKind));
  ASSERT_TRUE(grid.SetGroupSubtitle(1, QStringLiteral("files of kind a")));
  ASSERT_TRUE(grid.SetGroupFooter(2, QStringLiteral("2 files"), 4));
  ASSERT_TRUE(grid.SetGroupTask(3, QStringLiteral("Open")));
  ASSERT_TRUE(grid.SetGroupTitleImage(3, 0, QStringLiteral("top"), QString()));
  EXPECT_FALSE(grid.SetGroupTask(9, QStringLiteral("Open")));
  EXPECT_EQ(Shown(grid),
            Texts({"[a]", "(subtitle)", "one", "three", "[b]", "two", "five", "(footer)", "[A]", "four"}));
  // The subtitle belongs to the header; the footer does not.
  QRect header = grid.GetGroupHeaderRect(1);
  EXPECT_EQ(header.height(), 2 * grid.GetRowHeight());
  const QSignalSpy links(&grid, &CGridListCtrlGroups::linkClick);
  const QRect task = grid.GetGroupTaskRect(3);
  ASSERT_FALSE(task.isEmpty());
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::NoModifier, task.center());
  ASSERT_EQ(links.count(), 1);
  EXPECT_EQ(links.at(0).at(0).toInt(), 3);
  EXPECT_FALSE(grid.HasGroupState(3, LVGS_COLLAPSED));
  // The empty text is the empty markup.
  QString markup;
  bool centred = false;
  EXPECT_TRUE(grid.OnGetEmptyMarkup(markup, centred));
  EXPECT_TRUE(centred);
  EXPECT_EQ(markup, grid.GetEmptyText());
}

TEST(GridGroups, HeaderRowsArePaintedAcrossWithGlyphTextAndLine) {
  Grouped made = Grid(kFiles);
  CGridListCtrlGroups& grid = *made.grid;
  ASSERT_TRUE(grid.GroupByColumn(kKind));
  grid.CollapseAllGroups();
  grid.SetGroupState(1, LVGS_NORMAL);
  const QImage image = grid.viewport()->grab().toImage();
  const QRect header = grid.GetGroupHeaderRect(2);
  ASSERT_FALSE(header.isEmpty());
  // The glyph and the header text are painted in the header's colour; the
  // separator line reaches the right part of the row.
  int inked = 0, lined = 0;
  for (int y = header.top(); y <= header.bottom(); ++y) {
    for (int x = 0; x < header.width() / 3; ++x)
      if (qBlue(image.pixel(x, y)) > 100 && qRed(image.pixel(x, y)) < 120) ++inked;
    const QRgb right = image.pixel(header.width() - 20, y);
    if (right != image.pixel(header.width() - 20, header.top())) ++lined;
  }
  EXPECT_GT(inked, 20);
  EXPECT_GE(lined, 1);
  // The row band of a collapsed group holds no cell text: the next header
  // follows at once.
  EXPECT_EQ(grid.GetGroupHeaderRect(3).top(), header.bottom() + 1);
}

}  // namespace
}  // namespace qx
