// The grid list's drag and drop: the selected rows dragged out as text, and
// dropped back on the grid as a move.
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>

#include "uikit/grid/grid_list_ctrl.h"

namespace qx {

// The data of one drag out of a grid: the selection's text, nothing else
// (no file names, no addresses). While it exists the grid knows that the
// drag it sees is its own.
class GridDragData : public QMimeData {
 public:
  GridDragData(CGridListCtrlEx* grid, const QString& text) : grid_(grid) {
    setText(text);
    grid_->dragFromSelf_ = true;
  }
  ~GridDragData() override {
    if (!grid_.isNull()) grid_->dragFromSelf_ = false;
  }

 private:
  QPointer<CGridListCtrlEx> grid_;
};

namespace {

constexpr int kDragScrollMs = 100;

}  // namespace

bool CGridListCtrlEx::RegisterDropTarget() {
  if (dropTarget_) return true;
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  // A press on a selected row keeps the selection, so that several rows can
  // be dragged (the drag itself is started by the grid, see mouseMoveEvent).
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDropIndicatorShown(false);
  dragScroll_ = new QTimer(this);
  dragScroll_->setInterval(kDragScrollMs);
  connect(dragScroll_, &QTimer::timeout, this, [this] {
    if (!DragScrollTick()) dragScroll_->stop();
  });
  dropTarget_ = true;
  return true;
}

void CGridListCtrlEx::mouseMoveEvent(QMouseEvent* event) {
  // The view's own drag start would list every selected cell's index; and a
  // press on a row that moves is a drag of the rows, not a selection.
  if (dragPressRow_ >= 0 && (event->buttons() & Qt::LeftButton)) {
    if ((event->position().toPoint() - dragPressPoint_).manhattanLength() >= QApplication::startDragDistance()) {
      dragPressRow_ = -1;
      OnBeginDrag();
    }
    event->accept();
    return;
  }
  QTableView::mouseMoveEvent(event);
}

void CGridListCtrlEx::OnBeginDrag() {
  SetFocusCell(focusColumn_, true);
  const int focused = GetFocusedRow();
  // Without a focus cell the dragged text is always the selected rows.
  SetFocusCell(-1, false);
  QString text;
  Qt::DropAction effect = Qt::IgnoreAction;
  if (!GetSelectedRows().empty() && GetDragText(text))
    effect = DoDragDrop(new GridDragData(this, text), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
  SetDropHighlight(-1);
  if (effect == Qt::IgnoreAction && focused >= 0 && focused < GetItemCount()) SetFocusedRow(focused);
  dragFromSelf_ = false;
}

Qt::DropAction CGridListCtrlEx::DoDragDrop(QMimeData* data, Qt::DropActions allowedEffects) {
  if (GetSelectedRows().empty()) {
    delete data;
    return Qt::IgnoreAction;
  }
  auto* drag = new QDrag(this);
  drag->setMimeData(data);
  const Qt::DropAction effect = drag->exec(allowedEffects, Qt::MoveAction);
  drag->deleteLater();
  return effect;
}

Qt::DropAction CGridListCtrlEx::OnDragEnter(const QMimeData*, QPoint point) {
  if (!dragFromSelf_) return Qt::IgnoreAction;
  dragPoint_ = point;
  return Qt::MoveAction;
}

Qt::DropAction CGridListCtrlEx::OnDragOver(const QMimeData*, QPoint point) {
  if (!dragFromSelf_) return Qt::IgnoreAction;
  dragPoint_ = point;
  // In a band as high as a row at the top or the bottom the list scrolls, a
  // row every tick of the timer (never by waiting on this thread).
  if (GetItemCount() > 0) {
    const int rowHeight = GetRowHeight();
    QScrollBar* bar = verticalScrollBar();
    const bool up = point.y() < rowHeight && bar->value() > bar->minimum();
    const bool down = point.y() >= viewport()->height() - rowHeight && bar->value() < bar->maximum();
    if (up || down) {
      if (dragScroll_ != nullptr && !dragScroll_->isActive()) dragScroll_->start();
      return Qt::MoveAction;
    }
  }
  if (dragScroll_ != nullptr) dragScroll_->stop();
  int row = -1, column = -1;
  CellHitTest(point, row, column);
  SetDropHighlight(row);
  return Qt::MoveAction;
}

bool CGridListCtrlEx::DragScrollTick() {
  if (!dragInside_ || GetItemCount() == 0) return false;
  const int rowHeight = GetRowHeight();
  QScrollBar* bar = verticalScrollBar();
  const int before = bar->value();
  if (dragPoint_.y() < rowHeight) {
    bar->setValue(before - rowHeight);
  } else if (dragPoint_.y() >= viewport()->height() - rowHeight) {
    bar->setValue(before + rowHeight);
  } else {
    return false;
  }
  if (bar->value() == before) return false;
  viewport()->repaint();
  return true;
}

void CGridListCtrlEx::OnDragLeave() {}

bool CGridListCtrlEx::OnDrop(const QMimeData* data, Qt::DropAction effect, QPoint point) {
  return dragFromSelf_ ? OnDropSelf(point) : OnDropExternal(data, effect, point);
}

bool CGridListCtrlEx::OnDropExternal(const QMimeData*, Qt::DropAction, QPoint) { return false; }

bool CGridListCtrlEx::GiveDragFeedback(Qt::DropAction) { return true; }

void CGridListCtrlEx::SetDropHighlight(int row) {
  if (row == dropRow_) return;
  const int old = dropRow_;
  dropRow_ = row >= 0 && row < GetItemCount() ? row : -1;
  RepaintRow(old);
  RepaintRow(dropRow_);
}

void CGridListCtrlEx::dragEnterEvent(QDragEnterEvent* event) {
  dragInside_ = true;
  const Qt::DropAction effect = OnDragEnter(event->mimeData(), event->position().toPoint());
  if (effect == Qt::IgnoreAction) {
    event->ignore();
    return;
  }
  event->setDropAction(effect);
  event->accept();
}

void CGridListCtrlEx::dragMoveEvent(QDragMoveEvent* event) {
  dragInside_ = true;
  const Qt::DropAction effect = OnDragOver(event->mimeData(), event->position().toPoint());
  GiveDragFeedback(effect);
  if (effect == Qt::IgnoreAction) {
    event->ignore();
    return;
  }
  event->setDropAction(effect);
  event->accept();
}

void CGridListCtrlEx::dragLeaveEvent(QDragLeaveEvent* event) {
  dragInside_ = false;
  if (dragScroll_ != nullptr) dragScroll_->stop();
  SetDropHighlight(-1);
  OnDragLeave();
  event->accept();
}

void CGridListCtrlEx::dropEvent(QDropEvent* event) {
  dragInside_ = false;
  if (dragScroll_ != nullptr) dragScroll_->stop();
  SetDropHighlight(-1);
  if (!OnDrop(event->mimeData(), event->dropAction(), event->position().toPoint())) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::MoveAction);
  event->accept();
}

}  // namespace qx
