// The grid list's painting at known points (the empty text, row colours,
// the focus cell) and its context menus.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QPaintEvent>
#include <QScrollBar>
#include <functional>

#include "grid_fixture.h"
#include "test_images.h"
#include "uikit/grid/grid_list_ctrl.h"

namespace qx {
namespace {

using test::GridWindow;
using test::kFiles;
using test::kMask;
using test::kPaths;
using test::kSubfolders;

QImage GrabViewport(CGridListCtrlEx& grid) {
  return grid.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Dark pixels (text) in a rectangle.
int DarkPixels(const QImage& image, const QRect& rect) {
  int count = 0;
  const QRect area = rect.intersected(image.rect());
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() < 80 && c.green() < 80 && c.blue() < 80) ++count;
    }
  return count;
}

bool AllOf(const QImage& image, const QRect& rect, Colorref colour) {
  const QRect area = rect.intersected(image.rect());
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (test::PixelColour(image, x, y) != colour) return false;
  return !area.isEmpty();
}

TEST(GridPaint, EmptyTextCentredAndGoneWithTheFirstRow) {
  GridWindow w([](GridWindow& w) { w.grid->InsertColumn(0, QStringLiteral("Name"), LVCFMT_LEFT, 200); },
               QSize(500, 400));
  CGridListCtrlEx& grid = *w.grid;
  QImage image = GrabViewport(grid);
  const QPoint centre = image.rect().center();
  EXPECT_GT(DarkPixels(image, QRect(centre - QPoint(120, 10), QSize(240, 20))), 20);
  EXPECT_EQ(test::PixelColour(image, 3, 3), kSkinBackground);
  EXPECT_EQ(test::PixelColour(image, image.width() - 3, image.height() - 3), kSkinBackground);
  EXPECT_EQ(DarkPixels(image, QRect(0, 0, image.width(), centre.y() - 20)), 0);

  grid.InsertItem(0, QStringLiteral("first"));
  QApplication::processEvents();
  image = GrabViewport(grid);
  EXPECT_EQ(DarkPixels(image, QRect(0, centre.y() - 20, image.width(), 40)), 0);  // no trace
  EXPECT_GT(DarkPixels(image, w.Cell(0, 0)), 0);                                  // the row's text

  // An empty empty-text leaves painting to the list.
  grid.DeleteAllItems();
  grid.SetEmptyText(QString());
  image = GrabViewport(grid);
  EXPECT_EQ(DarkPixels(image, image.rect()), 0);
}

TEST(GridPaint, RowsBlackOnTheSkinEvenWithAlternateColours) {
  GridWindow w([](GridWindow& w) { GridWindow::MaskList(w, {"*.tmp", "*.bak", "cache", "~*"}); });
  CGridListCtrlEx& grid = *w.grid;
  auto* rows = dynamic_cast<CGridRowTraitText*>(grid.GetRowTrait());
  ASSERT_NE(rows, nullptr);
  rows->SetAltRowColors(Rgb(255, 0, 0), Rgb(0, 0, 255));
  rows->SetRowColor(Rgb(0, 255, 0), Rgb(255, 255, 0));
  grid.SetFocusedRow(-1);
  grid.clearSelection();
  const QImage image = GrabViewport(grid);
  for (int row = 0; row < 4; ++row) {
    const QRect cell = w.Cell(row, kMask);
    const QRect margin(cell.right() - 20, cell.top() + 2, 15, cell.height() - 4);
    EXPECT_TRUE(AllOf(image, margin, kSkinBackground)) << row;
    EXPECT_GT(DarkPixels(image, cell), 5) << row;
    EXPECT_FALSE(test::ContainsColour(image, cell, Rgb(255, 0, 0))) << row;
  }
}

TEST(GridPaint, FocusCellOutlinedAndUnselectedInASelectedRow) {
  GridWindow w([](GridWindow& w) { GridWindow::MaskList(w, {"*.tmp", "*.bak", "cache", "~*"}); });
  CGridListCtrlEx& grid = *w.grid;
  grid.SetFocusedRow(1);
  grid.SelectRow(1, true);
  grid.SetFocusCell(kMask, true);
  const QImage image = GrabViewport(grid);
  const QRect cell = w.Cell(1, kMask);  // the first shown column: the outline is the cell's bounds
  // The focus cell shows the row's colours, the rest of the row the selection.
  const QRect inside(cell.right() - 20, cell.top() + 3, 15, cell.height() - 6);
  EXPECT_TRUE(AllOf(image, inside, kSkinBackground));
  const QRect other = w.Cell(1, kSubfolders);
  const Colorref selection = test::PixelColour(image, other.right() - 3, other.center().y());
  EXPECT_NE(selection, kSkinBackground);
  // The outline: every second pixel of the cell's edges in the inverse colour.
  const Colorref inverse = kSkinBackground ^ 0xFFFFFFu;
  EXPECT_TRUE(test::ContainsColour(image, QRect(cell.left() + 4, cell.top(), cell.width() - 8, 1), inverse));
  EXPECT_TRUE(
      test::ContainsColour(image, QRect(cell.left() + 4, cell.bottom(), cell.width() - 8, 1), inverse));
  EXPECT_TRUE(
      test::ContainsColour(image, QRect(cell.right(), cell.top() + 2, 1, cell.height() - 4), inverse));
  EXPECT_FALSE(test::ContainsColour(image, w.Cell(2, kMask), inverse));
  // With the focus cell moved, the old cell shows the selection.
  grid.SetFocusCell(kFiles, true);
  const QImage moved = GrabViewport(grid);
  EXPECT_EQ(test::PixelColour(moved, cell.right() - 10, cell.center().y()), selection);
}

TEST(GridMenus, RightClicksAndTheMenuKeyReachTheRightHook) {
  GridWindow w([](GridWindow& w) {
    CGridListCtrlEx& grid = *w.grid;
    grid.SetCheckBoxes(true);
    grid.InsertColumn(0, QStringLiteral("Name"), LVCFMT_LEFT, 160);
    grid.InsertColumn(1, QStringLiteral("Size"), LVCFMT_RIGHT, 80);
    for (int row = 0; row < 3; ++row) grid.InsertItem(row, QStringLiteral("file %1").arg(row));
  });
  test::RecordingGrid& grid = *w.grid;
  auto menu = [&](QPoint point) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, point, grid.viewport()->mapToGlobal(point));
    QApplication::sendEvent(grid.viewport(), &event);
  };
  // On a check box: no hook.
  menu(grid.GetStateIconRect(1).center());
  EXPECT_TRUE(grid.listMenus.empty());
  EXPECT_TRUE(grid.cellMenus.empty());
  // Below the rows: the list's menu.
  const QPoint below(40, w.Cell(2, 0).bottom() + 30);
  menu(below);
  ASSERT_EQ(grid.listMenus.size(), 1u);
  EXPECT_EQ(grid.listMenus[0], grid.viewport()->mapToGlobal(below));
  // On a cell: the cell's menu; a right press makes it the focus cell first.
  const QPoint onCell = w.Cell(1, 1, LVIR_LABEL).center();
  QTest::mousePress(grid.viewport(), Qt::RightButton, Qt::NoModifier, onCell);
  QTest::mouseRelease(grid.viewport(), Qt::RightButton, Qt::NoModifier, onCell);
  EXPECT_EQ(grid.GetFocusCell(), 1);
  menu(onCell);
  ASSERT_EQ(grid.cellMenus.size(), 1u);
  EXPECT_EQ(grid.cellMenus[0].row, 1);
  EXPECT_EQ(grid.cellMenus[0].column, 1);
  // The menu key: the focus cell's point, half its height in from its top left.
  grid.SetFocusedRow(2);
  grid.SetFocusCell(1);
  QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(0, 0), grid.mapToGlobal(QPoint(0, 0)));
  QApplication::sendEvent(grid.viewport(), &key);
  ASSERT_EQ(grid.cellMenus.size(), 2u);
  const QRect cell = w.Cell(2, 1);
  const int half = cell.height() / 2;
  const QPoint expected =
      grid.viewport()->mapToGlobal(QPoint(cell.left() + std::min(half, cell.width() / 2), cell.top() + half));
  EXPECT_EQ(grid.cellMenus[1].point, expected);
  EXPECT_EQ(grid.cellMenus[1].row, 2);
  // Without a focused row: the list's menu at the control's corner.
  grid.setCurrentIndex(QModelIndex());
  QApplication::sendEvent(grid.viewport(), &key);
  ASSERT_EQ(grid.listMenus.size(), 2u);
  EXPECT_EQ(grid.listMenus[1], grid.mapToGlobal(QPoint(0, 0)));
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// Counts a widget's paints and the pixels they cover.
struct PaintArea : QObject {
  int paints = 0;
  int64_t area = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++paints;
      for (const QRect& rect : static_cast<QPaintEvent*>(event)->region())
        area += static_cast<int64_t>(rect.width()) * rect.height();
    }
    return false;
  }
};

TEST(GridPaint, RowsAddedBelowTheShownOnesRepaintNothingShown) {
  GridWindow w([](GridWindow& w) {
    w.grid->SetOwnerData(true);
    w.grid->InsertColumn(0, QStringLiteral("Name"), LVCFMT_LEFT, 200);
    w.grid->SetItemCount(5);
  });
  test::RecordingGrid& grid = *w.grid;
  auto paintsAfter = [&](const std::function<void()>& change) {
    PaintArea counter;
    grid.viewport()->installEventFilter(&counter);
    change();
    for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
    grid.viewport()->removeEventFilter(&counter);
    return counter.area;
  };
  // Rows that fill the view are painted.
  EXPECT_GT(paintsAfter([&] { grid.SetItemCount(2000); }), 0);
  EXPECT_GT(DarkPixels(GrabViewport(grid), w.Cell(grid.rowAt(grid.viewport()->height() - 1), 0)), 0);
  // Rows below the view only lengthen the scroll range.
  const int range = grid.verticalScrollBar()->maximum();
  EXPECT_EQ(paintsAfter([&] { grid.SetItemCount(4000); }), 0);
  EXPECT_GT(grid.verticalScrollBar()->maximum(), range);
  // Anything else is painted again: fewer rows, a new column, rows at the top.
  EXPECT_GT(paintsAfter([&] { grid.SetItemCount(3); }), 0);
  EXPECT_GT(paintsAfter([&] { grid.InsertColumn(1, QStringLiteral("Size"), LVCFMT_RIGHT, 80); }), 0);
  grid.SetOwnerData(false);
  for (int row = 0; row < 100; ++row) grid.InsertItem(row, QStringLiteral("row %1").arg(row));
  for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
  EXPECT_GT(paintsAfter([&] { grid.InsertItem(0, QStringLiteral("top")); }), 0);
  EXPECT_EQ(paintsAfter([&] { grid.InsertItem(grid.GetItemCount(), QStringLiteral("end")); }), 0);
}

}  // namespace
}  // namespace qx
