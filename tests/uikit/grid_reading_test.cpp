// The grid list's reading features: sorting by heading clicks, the
// type-ahead search with a fake clock, copying and tooltips.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QHeaderView>
#include <QHelpEvent>
#include <QToolTip>

#include "grid_fixture.h"
#include "uikit/grid/grid_list_ctrl.h"

namespace qx {
namespace {

using test::GridWindow;

enum Column { kBlank = 0, kName = 1, kSize = 2, kCheck = 3, kNote = 4 };

// Rows of a name, a size, a check image (0 or 1) and a note.
struct Row {
  const char* name;
  const char* size;
  int check;
  const char* note;
};

void FillList(GridWindow& w, const std::vector<Row>& rows) {
  CGridListCtrlEx& grid = *w.grid;
  grid.InsertBlankFirstColumn();
  grid.InsertTraitColumn(kName, QStringLiteral("Name"), LVCFMT_LEFT, 120, 0, new CGridColumnTraitEdit);
  auto* size = new CGridColumnTraitText;
  size->SetSortFormatNumber(true);
  grid.InsertTraitColumn(kSize, QStringLiteral("Size"), LVCFMT_RIGHT, 80, 1, size);
  auto* check = new CGridColumnTraitImage;
  check->AddImageIndex(0, QString(), false);
  check->AddImageIndex(1, QString(), false);
  check->sortByImage = true;
  grid.InsertTraitColumn(kCheck, QStringLiteral("Check"), LVCFMT_LEFT, 60, 2, check);
  auto* note = new CGridColumnTraitText;
  note->GetColumnState().sortable = false;
  grid.InsertTraitColumn(kNote, QStringLiteral("Note"), LVCFMT_LEFT, 120, 3, note);
  grid.SetImageList(std::make_shared<GridImages>(2, QPixmap(16, 16)));
  for (size_t at = 0; at < rows.size(); ++at) {
    const int row = grid.InsertItem(static_cast<int>(at), QString(), -1, static_cast<qintptr>(at));
    grid.SetItemText(row, kName, QString::fromUtf8(rows[at].name));
    grid.SetItemText(row, kSize, QString::fromUtf8(rows[at].size));
    grid.SetSubItemImage(row, kCheck, rows[at].check);
    grid.SetItemText(row, kNote, QString::fromUtf8(rows[at].note));
  }
}

QStringList Column(const CGridListCtrlEx& grid, int column) {
  QStringList texts;
  for (int row = 0; row < grid.GetItemCount(); ++row) texts << grid.GetItemText(row, column);
  return texts;
}

void ClickHeading(CGridListCtrlEx& grid, int column) {
  QHeaderView* header = grid.horizontalHeader();
  const QPoint point(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                     header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, point);
  QApplication::processEvents();
}

TEST(GridSorting, HeadingClicksSortStablyByTheColumnsTrait) {
  GridWindow w([](GridWindow& w) {
    FillList(w, {{"pear", "10", 1, "x"},
                 {"Apple", "9", 0, "y"},
                 {"fig", "3000000000", 1, "z"},
                 {"apple", "9", 0, "w"},
                 {"kiwi", "-2", 0, "v"}});
  });
  CGridListCtrlEx& grid = *w.grid;
  // The selection and the focused row follow their rows.
  grid.SelectRow(2, true);
  grid.SetFocusedRow(2);
  // A column that is not sortable: nothing.
  ClickHeading(grid, kNote);
  EXPECT_EQ(Column(grid, kName), (QStringList{"pear", "Apple", "fig", "apple", "kiwi"}));
  EXPECT_EQ(grid.GetSortColumn(), -1);
  // Ascending, then descending; equal names keep their order both ways.
  ClickHeading(grid, kName);
  EXPECT_EQ(Column(grid, kName), (QStringList{"Apple", "apple", "fig", "kiwi", "pear"}));
  EXPECT_EQ(grid.horizontalHeader()->sortIndicatorSection(), kName);
  EXPECT_EQ(grid.horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
  EXPECT_EQ(grid.GetSelectedRows(), std::vector<int>{2});
  EXPECT_EQ(grid.GetItemText(grid.GetFocusedRow(), kName), QStringLiteral("fig"));
  ClickHeading(grid, kName);
  EXPECT_EQ(Column(grid, kName), (QStringList{"pear", "kiwi", "fig", "Apple", "apple"}));
  EXPECT_EQ(grid.horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
  // Numbers as numbers (a difference would overflow for 3000000000).
  ClickHeading(grid, kSize);
  EXPECT_EQ(Column(grid, kSize), (QStringList{"-2", "9", "9", "10", "3000000000"}));
  EXPECT_EQ(grid.GetItemData(1), 1);  // "Apple" before "apple", as they came
  // By image; the cells' texts tie (empty), so the last order stands within.
  ClickHeading(grid, kCheck);
  EXPECT_EQ(Column(grid, kName), (QStringList{"kiwi", "Apple", "apple", "pear", "fig"}));
  // Owner data is never sorted.
  CGridListCtrlEx owner;
  owner.SetOwnerData(true);
  owner.InsertColumn(0, QStringLiteral("Name"));
  owner.SetItemCount(10);
  EXPECT_FALSE(owner.SortColumn(0, true));
}

TEST(GridTypeAhead, StepsRepeatsAndStartsAgain) {
  GridWindow w([](GridWindow& w) {
    FillList(w, {{"apple", "1", 0, ""},
                 {"banana", "2", 0, ""},
                 {"blueberry", "3", 0, ""},
                 {"cherry", "4", 0, ""},
                 {"bean", "5", 0, ""},
                 {"Bbq", "6", 0, ""}});
  });
  CGridListCtrlEx& grid = *w.grid;
  int64_t now = 1000;
  grid.secondsClock = [&now] { return now; };
  grid.SetFocusedRow(0);
  grid.SetFocusCell(kName);
  auto type = [&](const QString& keys) {
    QTest::keyClicks(&grid, keys);
    return grid.GetItemText(grid.GetFocusedRow(), kName);
  };
  EXPECT_EQ(type("b"), QStringLiteral("banana"));
  EXPECT_EQ(type("b"), QStringLiteral("blueberry"));  // the same letter steps on
  EXPECT_EQ(grid.GetSelectedRows(), std::vector<int>{2});
  EXPECT_EQ(type("q"), QStringLiteral("Bbq"));  // "b" twice and "q" search for "bbq"
  now += 2;                                     // two seconds later a new search starts
  EXPECT_EQ(type("c"), QStringLiteral("cherry"));
  EXPECT_EQ(type("h"), QStringLiteral("cherry"));
  QTest::keyClick(&grid, Qt::Key_X, Qt::ControlModifier);  // Ctrl clears the search
  EXPECT_EQ(type("a"), QStringLiteral("apple"));
  // A miss leaves the focus where it was.
  EXPECT_EQ(type("z"), QStringLiteral("apple"));
  // Owner data: the list's own search asks OnFindItem, from the row before
  // its start, and a start of 0 wraps from the last row.
  test::RecordingGrid owner;
  owner.SetOwnerData(true);
  owner.InsertColumn(0, QStringLiteral("Name"));
  owner.SetItemCount(20);
  EXPECT_EQ(owner.OnFindItem(0, QStringLiteral("r0c")), 0);
  EXPECT_EQ(owner.OnFindItem(6, QStringLiteral("r1")), 10);
  EXPECT_EQ(owner.OnFindItem(3, QStringLiteral("R2C")), 2);
  EXPECT_EQ(owner.OnFindItem(3, QStringLiteral("nothing")), -1);
}

TEST(GridCopying, FocusCellOrHeadingsAndRows) {
  GridWindow w([](GridWindow& w) {
    FillList(
        w,
        {{"pear", "10", 1, ""}, {"apple", "9", 0, "ripe"}, {"fig", "3", 1, "dried"}, {"kiwi", "2", 0, ""}});
  });
  CGridListCtrlEx& grid = *w.grid;
  QApplication::clipboard()->setText(QStringLiteral("before"));
  // No selection: nothing.
  grid.clearSelection();
  QTest::keyClick(&grid, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
  // One row with a focus cell: that cell.
  grid.SelectRow(2, true);
  grid.SetFocusedRow(2);
  grid.SetFocusCell(kNote);
  QTest::keyClick(&grid, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("dried"));
  // Three rows: the headings of the shown columns, then the rows; empty
  // leading cells leave no tab, empty later ones do.
  grid.SelectRow(0, true);
  grid.SelectRow(1, true);
  QTest::keyClick(&grid, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Name\tSize\tCheck\tNote\r\n"
                                                              "pear\t10\t\t\r\n"
                                                              "apple\t9\t\tripe\r\n"
                                                              "fig\t3\t\tdried"));
}

TEST(GridTooltips, ACellsTextCutTo79AndAskedAgainInAnotherCell) {
  const std::string longName(120, 'n');
  GridWindow w([&](GridWindow& w) {
    FillList(w, {{longName.c_str(), "10", 0, "short"}, {"b", "2", 0, ""}});
  });
  CGridListCtrlEx& grid = *w.grid;
  auto tip = [&](int row, int column) {
    const QPoint point = w.Cell(row, column, LVIR_LABEL).center();
    QHelpEvent event(QEvent::ToolTip, point, grid.viewport()->mapToGlobal(point));
    QApplication::sendEvent(grid.viewport(), &event);
    QApplication::processEvents();
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  EXPECT_EQ(tip(0, kName), QString(79, u'n'));
  EXPECT_EQ(tip(0, kNote), QStringLiteral("short"));
  QString text;
  QRect cell;
  EXPECT_FALSE(grid.OnToolNeedText(w.Cell(1, kNote, LVIR_LABEL).center(), text, cell));  // an empty cell
  EXPECT_FALSE(grid.OnToolNeedText(QPoint(5, grid.viewport()->height() - 3), text, cell));  // below the rows
  QToolTip::hideText();
}

}  // namespace
}  // namespace qx
