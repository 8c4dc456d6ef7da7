// The grid's drag and drop offscreen: a drag started by the pointer, the
// drag played through real drop events while it runs (the window system's
// own drag loop is driven under Xvfb, grid_xserver_test.cpp), auto-scroll
// by its timer's ticks, foreign data refused, and a drag without effect.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <functional>

#include "uikit/grid/grid_list_ctrl.h"

namespace qx {
namespace {

// A grid whose drag loop is a script of drop events sent to it while the
// drag's data exists (as the window system would send them).
class ScriptedDragGrid : public CGridListCtrlEx {
 public:
  std::function<Qt::DropAction(QMimeData* data)> script;
  int drags = 0;
  QStringList formats;
  QString text;

  Qt::DropAction DoDragDrop(QMimeData* data, Qt::DropActions allowed) override {
    ++drags;
    formats = data->formats();
    text = data->text();
    EXPECT_TRUE(IsDragFromSelf());
    EXPECT_TRUE(allowed & Qt::MoveAction);
    const Qt::DropAction effect = script ? script(data) : Qt::IgnoreAction;
    delete data;
    EXPECT_FALSE(IsDragFromSelf()) << "the flag outlived the drag's data";
    return effect;
  }
};

std::unique_ptr<ScriptedDragGrid> Rows(int rows) {
  auto grid = std::make_unique<ScriptedDragGrid>();
  grid->InsertColumn(0, QStringLiteral("Name"), LVCFMT_LEFT, 200);
  for (int row = 0; row < rows; ++row) grid->InsertItem(row, QStringLiteral("row %1").arg(row), -1, row);
  grid->resize(300, 200);
  grid->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
  return grid;
}

std::vector<int> Order(const CGridListCtrlEx& grid) {
  std::vector<int> order;
  for (int row = 0; row < grid.GetItemCount(); ++row) order.push_back(static_cast<int>(grid.GetItemData(row)));
  return order;
}

QPoint RowCentre(const CGridListCtrlEx& grid, int row) {
  QRect rect;
  grid.GetCellRect(row, 0, LVIR_BOUNDS, rect);
  return rect.center();
}

// Sends a drag event of `type` at a viewport point; whether it was accepted.
bool SendDrag(CGridListCtrlEx& grid, QEvent::Type type, QPoint point, const QMimeData* data) {
  QWidget* viewport = grid.viewport();
  if (type == QEvent::DragEnter) {
    QDragEnterEvent event(point, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
    return event.isAccepted();
  }
  if (type == QEvent::DragMove) {
    QDragMoveEvent event(point, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
    return event.isAccepted();
  }
  QDropEvent event(QPointF(point), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &event);
  return event.isAccepted();
}

// Presses the left button on a row's cell and moves the pointer by `by`.
void PressAndMove(CGridListCtrlEx& grid, int row, QPoint by) {
  QWidget* viewport = grid.viewport();
  const QPoint from = RowCentre(grid, row);
  QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, from);
  QMouseEvent move(QEvent::MouseMove, QPointF(from + by), viewport->mapToGlobal(QPointF(from + by)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &move);
  QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, from + by);
}

TEST(GridDrag, ThePointerDragsTheSelectedRowsAsTextAndTheDropMovesThem) {
  auto grid = Rows(6);
  grid->SelectRow(1, true);
  grid->SelectRow(2, true);
  grid->SetFocusedRow(2);
  grid->SetFocusCell(0);
  std::vector<int> highlighted;
  grid->script = [&](QMimeData* data) {
    const QPoint target = RowCentre(*grid, 4);
    EXPECT_TRUE(SendDrag(*grid, QEvent::DragEnter, RowCentre(*grid, 2), data));
    EXPECT_TRUE(SendDrag(*grid, QEvent::DragMove, target, data));
    highlighted.push_back(grid->GetDropHighlight());
    EXPECT_TRUE(grid->IsDragInside());
    EXPECT_TRUE(SendDrag(*grid, QEvent::Drop, target, data));
    highlighted.push_back(grid->GetDropHighlight());
    return Qt::MoveAction;
  };
  // A small move is a click; a longer one starts the drag (the press on a
  // selected row keeps the whole selection).
  PressAndMove(*grid, 2, QPoint(1, 0));
  EXPECT_EQ(grid->drags, 0);
  grid->SelectRow(1, true);
  grid->SelectRow(2, true);
  PressAndMove(*grid, 2, QPoint(0, QApplication::startDragDistance() + 5));
  ASSERT_EQ(grid->drags, 1);
  // Text only, and the rows rather than the focus cell.
  EXPECT_EQ(grid->formats, QStringList{QStringLiteral("text/plain")});
  EXPECT_EQ(grid->text, QStringLiteral("row 1\r\nrow 2"));
  EXPECT_EQ(highlighted, (std::vector<int>{4, -1}));
  EXPECT_EQ(Order(*grid), (std::vector<int>{0, 3, 4, 1, 2, 5}));
  EXPECT_FALSE(grid->IsDragFromSelf());
}

TEST(GridDrag, HeldJustUnderTheHeaderTheListClimbsToTheTopOneRowATick) {
  auto grid = Rows(200);
  grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
  const int start = grid->verticalScrollBar()->value();
  ASSERT_GT(start, 0);
  const int rowHeight = grid->GetRowHeight();
  int ticks = 0;
  std::vector<int> values;
  grid->SelectRow(199, true);
  grid->script = [&](QMimeData* data) {
    const QPoint band(20, 2);
    EXPECT_TRUE(SendDrag(*grid, QEvent::DragEnter, band, data));
    EXPECT_TRUE(SendDrag(*grid, QEvent::DragMove, band, data));
    // The timer's ticks, one by one (no wait on the UI thread).
    while (grid->DragScrollTick()) {
      ++ticks;
      values.push_back(grid->verticalScrollBar()->value());
      if (ticks > 1000) break;
    }
    QDragLeaveEvent leave;
    QApplication::sendEvent(grid->viewport(), &leave);
    return Qt::IgnoreAction;
  };
  grid->OnBeginDrag();
  EXPECT_EQ(grid->verticalScrollBar()->value(), 0);
  EXPECT_EQ(ticks, (start + rowHeight - 1) / rowHeight);
  // A row a tick; the last tick climbs what is left.
  values.insert(values.begin(), start);
  for (size_t i = 1; i + 1 < values.size(); ++i) EXPECT_EQ(values[i - 1] - values[i], rowHeight) << i;
  EXPECT_LE(values[values.size() - 2] - values.back(), rowHeight);
  // Out of the band nothing scrolls.
  EXPECT_FALSE(grid->DragScrollTick());
}

TEST(GridDrag, ForeignDataIsRefusedAndLeavesTheRowsAlone) {
  auto grid = Rows(6);
  grid->SelectRow(1, true);
  QMimeData foreign;
  foreign.setText(QStringLiteral("dropped from another program"));
  EXPECT_FALSE(SendDrag(*grid, QEvent::DragEnter, RowCentre(*grid, 3), &foreign));
  EXPECT_FALSE(SendDrag(*grid, QEvent::DragMove, RowCentre(*grid, 3), &foreign));
  EXPECT_EQ(grid->GetDropHighlight(), -1);
  EXPECT_FALSE(SendDrag(*grid, QEvent::Drop, RowCentre(*grid, 4), &foreign));
  EXPECT_EQ(Order(*grid), (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(GridDrag, ADragWithoutEffectGivesTheFocusBackToItsRow) {
  auto grid = Rows(6);
  grid->SelectRow(3, true);
  grid->SetFocusedRow(3);
  grid->script = [&](QMimeData* data) {
    // Over another row, then released outside any target.
    EXPECT_TRUE(SendDrag(*grid, QEvent::DragEnter, RowCentre(*grid, 5), data));
    EXPECT_TRUE(SendDrag(*grid, QEvent::DragMove, RowCentre(*grid, 5), data));
    EXPECT_EQ(grid->GetDropHighlight(), 5);
    grid->SetFocusedRow(5);
    QDragLeaveEvent leave;
    QApplication::sendEvent(grid->viewport(), &leave);
    return Qt::IgnoreAction;
  };
  grid->OnBeginDrag();
  EXPECT_EQ(grid->GetFocusedRow(), 3);
  EXPECT_EQ(grid->GetDropHighlight(), -1);
  EXPECT_EQ(grid->GetSelectedRows(), std::vector<int>{3});
  EXPECT_EQ(Order(*grid), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  // With nothing selected no drag begins.
  grid->clearSelection();
  grid->OnBeginDrag();
  EXPECT_EQ(grid->drags, 1);
}

}  // namespace
}  // namespace qx
