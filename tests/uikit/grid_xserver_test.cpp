// The grid list driven as a user drives it, through the X server: real
// pointer and key events from xdotool into a mapped window. Runs in the
// suite's second pass under Xvfb (xvfb_suite.sh); skipped elsewhere.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QToolTip>

#include "grid_fixture.h"
#include "uikit/grid/grid_list_ctrl.h"
#include "uikit/grid/grid_list_groups.h"

namespace qx {
namespace {

using test::GridWindow;
using test::kFiles;
using test::kMask;
using test::kSubfolders;

bool XServerWithXdotool() {
  return QGuiApplication::platformName() == QLatin1String("xcb") &&
         !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
}

// Runs xdotool and lets the events it caused arrive.
void Xdotool(const QStringList& arguments) {
  ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0) << arguments.join(' ').toStdString();
  QTest::qWait(150);
}

void ClickAt(const QWidget* widget, QPoint point, const QStringList& extra = {}) {
  const QPoint global = widget->mapToGlobal(point);
  Xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
  Xdotool(QStringList{QStringLiteral("click")} + extra + QStringList{QStringLiteral("1")});
}

TEST(GridXServer, EditingAndCheckColumnsWithRealInput) {
  if (!XServerWithXdotool()) GTEST_SKIP() << "needs the xcb platform (an X server) and xdotool";
  GridWindow w([](GridWindow& w) { GridWindow::MaskList(w, {"*.tmp", "*.bak", "cache", "~*", "*.log"}); });
  w.window->raise();
  w.window->activateWindow();
  QTest::qWait(300);
  CGridListCtrlEx& grid = *w.grid;
  QWidget* viewport = grid.viewport();

  // A click focuses the cell; F2 opens it with its text selected; typing and
  // Tab store the text.
  ClickAt(viewport, w.Cell(2, kMask, LVIR_LABEL).center());
  EXPECT_EQ(grid.GetFocusedRow(), 2);
  EXPECT_EQ(grid.GetFocusCell(), kMask);
  EXPECT_EQ(grid.GetCellEditor(), nullptr);
  Xdotool({QStringLiteral("key"), QStringLiteral("F2")});
  ASSERT_NE(w.Editor(), nullptr);
  EXPECT_EQ(w.Editor()->selectedText(), QStringLiteral("cache"));
  Xdotool({QStringLiteral("type"), QStringLiteral("tmp*")});
  Xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
  GridWindow::Settle();
  EXPECT_EQ(grid.GetItemText(2, kMask), QStringLiteral("tmp*"));
  EXPECT_EQ(grid.GetCellEditor(), nullptr);
  EXPECT_TRUE(grid.hasFocus());
  // Escape leaves the cell as it was.
  Xdotool({QStringLiteral("key"), QStringLiteral("F2")});
  ASSERT_NE(w.Editor(), nullptr);
  Xdotool({QStringLiteral("type"), QStringLiteral("lost")});
  Xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
  GridWindow::Settle();
  EXPECT_EQ(grid.GetItemText(2, kMask), QStringLiteral("tmp*"));

  // A double click on another cell only focuses it.
  ClickAt(viewport, w.Cell(4, kMask, LVIR_LABEL).center(),
          {QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"), QStringLiteral("60")});
  GridWindow::Settle();
  EXPECT_EQ(grid.GetFocusedRow(), 4);
  EXPECT_EQ(grid.GetCellEditor(), nullptr);

  // Three rows selected with Ctrl; a click on one's check image ticks all three.
  ClickAt(viewport, w.Cell(0, kMask, LVIR_LABEL).center());
  Xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl")});
  ClickAt(viewport, w.Cell(1, kMask, LVIR_LABEL).center());
  ClickAt(viewport, w.Cell(3, kMask, LVIR_LABEL).center());
  Xdotool({QStringLiteral("keyup"), QStringLiteral("ctrl")});
  EXPECT_EQ(grid.GetSelectedRows(), (std::vector<int>{0, 1, 3}));
  ClickAt(viewport, w.Cell(1, kSubfolders, LVIR_ICON).center());
  for (int row : {0, 1, 3}) EXPECT_EQ(grid.GetSubItemImage(row, kSubfolders), w.unchecked + 1) << row;
  for (int row : {2, 4}) EXPECT_EQ(grid.GetSubItemImage(row, kSubfolders), w.unchecked) << row;
  EXPECT_EQ(grid.GetSelectedRows(), (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(grid.GetSubItemImage(1, kFiles), w.unchecked);
}

TEST(GridXServer, EndShowsTheLastOfAMillionRows) {
  if (!XServerWithXdotool()) GTEST_SKIP() << "needs the xcb platform (an X server) and xdotool";
  GridWindow w([](GridWindow& w) {
    w.grid->SetOwnerData(true);
    w.grid->SetCheckBoxes(true);
    w.grid->InsertColumn(0, QStringLiteral("Name"), LVCFMT_LEFT, 200);
    w.grid->ownerChecks.assign(1000000, 0);
    w.grid->SetItemCount(1000000);
  });
  w.window->raise();
  w.window->activateWindow();
  QTest::qWait(300);
  ClickAt(w.grid->viewport(), w.Cell(0, 0, LVIR_LABEL).center());
  Xdotool({QStringLiteral("key"), QStringLiteral("End")});
  EXPECT_EQ(w.grid->GetFocusedRow(), 999999);
  EXPECT_EQ(w.grid->rowAt(w.grid->viewport()->height() - 1), 999999);
  Xdotool({QStringLiteral("key"), QStringLiteral("space")});
  EXPECT_TRUE(w.grid->ownerChecks[999999]);
}

// Reads the X clipboard with xclip while the event loop turns (the grid's
// process owns the selection and must answer xclip's request).
QString ReadClipboardWithXclip() {
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"),
              {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
  QElapsedTimer waited;
  waited.start();
  while (xclip.state() != QProcess::NotRunning && waited.elapsed() < 10000) QTest::qWait(20);
  return QString::fromUtf8(xclip.readAllStandardOutput());
}

TEST(GridXServer, CtrlCPutsRowsOnTheClipboardAndTooltipsFollowThePointer) {
  if (!XServerWithXdotool()) GTEST_SKIP() << "needs the xcb platform (an X server) and xdotool";
  if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty()) GTEST_SKIP() << "needs xclip";
  const QString longMask = QStringLiteral("a_very_long_exclusion_mask_") + QString(100, u'x');
  GridWindow w([&](GridWindow& w) { GridWindow::MaskList(w, {"*.tmp", "*.bak", "cache", longMask}); });
  w.window->raise();
  w.window->activateWindow();
  QTest::qWait(300);
  CGridListCtrlEx& grid = *w.grid;
  QWidget* viewport = grid.viewport();
  ClickAt(viewport, w.Cell(0, kMask, LVIR_LABEL).center());
  Xdotool({QStringLiteral("keydown"), QStringLiteral("shift")});
  ClickAt(viewport, w.Cell(2, kMask, LVIR_LABEL).center());
  Xdotool({QStringLiteral("keyup"), QStringLiteral("shift")});
  ASSERT_EQ(grid.GetSelectedRows(), (std::vector<int>{0, 1, 2}));
  Xdotool({QStringLiteral("key"), QStringLiteral("ctrl+c")});
  EXPECT_EQ(ReadClipboardWithXclip(), QStringLiteral("Exclusion masks\tFiles\tSubfolders\tPaths\r\n"
                                                     "*.tmp\t\t\t\r\n*.bak\t\t\t\r\ncache\t\t\t"));

  // The pointer resting on the long mask shows its first 79 characters;
  // moving to another cell shows that one's.
  const QPoint onLong = viewport->mapToGlobal(w.Cell(3, kMask, LVIR_LABEL).center());
  Xdotool({QStringLiteral("mousemove"), QString::number(onLong.x()), QString::number(onLong.y())});
  QTest::qWait(1200);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), longMask.left(79));
  const QPoint onOther = viewport->mapToGlobal(w.Cell(1, kMask, LVIR_LABEL).center());
  Xdotool({QStringLiteral("mousemove"), QString::number(onOther.x()), QString::number(onOther.y())});
  QTest::qWait(1200);
  EXPECT_EQ(QToolTip::text(), QStringLiteral("*.bak"));
}

// Drags with the real pointer from `from` to `to` (global points): xdotool
// runs apart, since the drag loop runs inside the grid until the button is
// released; the events are served meanwhile.
void DragWithPointer(QPoint from, QPoint to) {
  QString script = QStringLiteral("xdotool mousemove %1 %2; sleep 0.3; xdotool mousedown 1; sleep 0.3;")
                       .arg(from.x())
                       .arg(from.y());
  for (int step = 1; step <= 12; ++step) {
    const QPoint at = from + (to - from) * step / 12;
    script += QStringLiteral(" xdotool mousemove %1 %2; sleep 0.08;").arg(at.x()).arg(at.y());
  }
  script += QStringLiteral(" sleep 0.4; xdotool mouseup 1");
  QProcess pointer;
  pointer.start(QStringLiteral("bash"), {QStringLiteral("-c"), script});
  QElapsedTimer waited;
  waited.start();
  while (pointer.state() != QProcess::NotRunning && waited.elapsed() < 20000) QTest::qWait(20);
  QTest::qWait(300);
}

TEST(GridXServer, RowsDraggedWithThePointerMoveOrLandAsTextInAnotherWindow) {
  if (!XServerWithXdotool()) GTEST_SKIP() << "needs the xcb platform (an X server) and xdotool";
  GridWindow w([](GridWindow& w) { GridWindow::MaskList(w, {"m0", "m1", "m2", "m3", "m4"}); });
  w.window->move(40, 40);
  w.window->raise();
  w.window->activateWindow();
  QTest::qWait(300);
  CGridListCtrlEx& grid = *w.grid;
  QWidget* viewport = grid.viewport();
  const auto masks = [&] {
    QStringList texts;
    for (int row = 0; row < grid.GetItemCount(); ++row) texts << grid.GetItemText(row, kMask);
    return texts;
  };
  // Rows 1 and 2 selected (the focus on row 2), dragged by row 1 onto row 4.
  ClickAt(viewport, w.Cell(1, kMask, LVIR_LABEL).center());
  Xdotool({QStringLiteral("keydown"), QStringLiteral("shift")});
  ClickAt(viewport, w.Cell(2, kMask, LVIR_LABEL).center());
  Xdotool({QStringLiteral("keyup"), QStringLiteral("shift")});
  ASSERT_EQ(grid.GetSelectedRows(), (std::vector<int>{1, 2}));
  DragWithPointer(viewport->mapToGlobal(w.Cell(1, kMask, LVIR_LABEL).center()),
                  viewport->mapToGlobal(w.Cell(4, kMask, LVIR_LABEL).center()));
  EXPECT_EQ(masks(), (QStringList{"m0", "m3", "m4", "m1", "m2"}));
  EXPECT_FALSE(grid.IsDragFromSelf());

  // Onto a window of its own that takes text: the rows arrive as the drag
  // text (tab-separated cells, a line per row), and the grid is unchanged.
  QPlainTextEdit helper;
  helper.setWindowTitle(QStringLiteral("helper"));
  helper.setGeometry(760, 40, 400, 300);
  helper.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&helper));
  QTest::qWait(300);
  QString expected;
  ASSERT_TRUE(grid.GetDragText(expected));
  DragWithPointer(viewport->mapToGlobal(w.Cell(3, kMask, LVIR_LABEL).center()),
                  helper.mapToGlobal(QPoint(100, 100)));
  EXPECT_EQ(helper.toPlainText(), QString(expected).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  EXPECT_EQ(masks(), (QStringList{"m0", "m3", "m4", "m1", "m2"}));
}

// A grouped list under the real pointer: a click on a group's glyph
// collapses it and another expands it, a double click on the header's text
// collapses it, and rows dragged onto another group's header join that
// group.
TEST(GridXServer, GroupHeadersTakeRealClicksAndRowsDroppedOnThemJoinTheGroup) {
  if (!XServerWithXdotool()) GTEST_SKIP() << "needs the xcb platform (an X server) and xdotool";
  CGridListCtrlGroups grid;
  grid.InsertColumn(0, QStringLiteral("Name"), LVCFMT_LEFT, 150);
  grid.InsertColumn(1, QStringLiteral("Kind"), LVCFMT_LEFT, 100);
  const char* const rows[][2] = {{"one", "a"}, {"two", "b"}, {"three", "a"}, {"four", "b"}};
  for (int row = 0; row < 4; ++row) {
    grid.InsertItem(row, QString::fromLatin1(rows[row][0]));
    grid.SetItemText(row, 1, QString::fromLatin1(rows[row][1]));
  }
  grid.setGeometry(40, 40, 360, 300);
  grid.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
  grid.raise();
  grid.activateWindow();
  QTest::qWait(300);
  ASSERT_TRUE(grid.GroupByColumn(1));
  QTest::qWait(100);
  QWidget* viewport = grid.viewport();

  ClickAt(viewport, grid.GetGroupGlyphRect(2).center());
  EXPECT_TRUE(grid.HasGroupState(2, LVGS_COLLAPSED));
  QTest::qWait(QApplication::doubleClickInterval() + 100);
  ClickAt(viewport, grid.GetGroupGlyphRect(2).center());
  EXPECT_FALSE(grid.HasGroupState(2, LVGS_COLLAPSED));
  QTest::qWait(QApplication::doubleClickInterval() + 100);
  const QRect header = grid.GetGroupHeaderRect(1);
  ClickAt(viewport, QPoint(60, header.center().y()), {QStringLiteral("--repeat"), QStringLiteral("2")});
  EXPECT_TRUE(grid.HasGroupState(1, LVGS_COLLAPSED));
  grid.ExpandAllGroups();
  QTest::qWait(QApplication::doubleClickInterval() + 100);

  // "two" and "four" (group b) dragged by the pointer onto the header of a.
  QRect two, four;
  ASSERT_TRUE(grid.GetCellRect(1, 0, LVIR_LABEL, two));
  ASSERT_TRUE(grid.GetCellRect(3, 0, LVIR_LABEL, four));
  ClickAt(viewport, two.center());
  Xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl")});
  ClickAt(viewport, four.center());
  Xdotool({QStringLiteral("keyup"), QStringLiteral("ctrl")});
  ASSERT_EQ(grid.GetSelectedRows(), (std::vector<int>{1, 3}));
  DragWithPointer(viewport->mapToGlobal(two.center()),
                  viewport->mapToGlobal(QPoint(200, grid.GetGroupHeaderRect(1).center().y())));
  EXPECT_EQ(grid.GetRowGroupId(1), 1);
  EXPECT_EQ(grid.GetRowGroupId(3), 1);
  EXPECT_FALSE(grid.IsDragFromSelf());
  // Group b has no rows left: its header is gone; a's shows all four.
  EXPECT_TRUE(grid.GetGroupHeaderRect(2).isEmpty());
  EXPECT_EQ(grid.Model()->rowCount(), 5);
}

}  // namespace
}  // namespace qx
