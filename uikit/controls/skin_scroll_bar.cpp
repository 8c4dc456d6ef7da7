/*
 * Drives a QScrollBar's painting and mouse handling from geometry that is recomputed from the live
 * range and value on each use. A press either starts a thumb drag or records the pressed part,
 * steps once and starts the repeat timer. Moves then feed the drag or note whether the pointer has
 * left the part, and the release ends both. Along reduces a point to one coordinate, so hit tests
 * and drags need no cases for orientation or direction.
 */
#include "uikit/controls/skin_scroll_bar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>

#include "uikit/base/ui_helpers.h"

namespace qx {

CSkinScrollBar::CSkinScrollBar(Qt::Orientation orientation, const QImage& skin, QWidget* parent)
    : QScrollBar(orientation, parent) {
  // Moves must arrive with no button held, or the hover state would not follow the pointer.
  setMouseTracking(true);
  SetSkinBitmap(skin);
}

void CSkinScrollBar::SetSkinBitmap(const QImage& skin) {
  skin_ = skin.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // A skin 153 pixels wide gives a cell of 17; the size hint depends on it, hence
  // updateGeometry().
  cell_ = skin_.width() / 9;
  updateGeometry();
  update();
}

QSize CSkinScrollBar::sizeHint() const {
  return orientation() == Qt::Vertical ? QSize(cell_, 3 * cell_) : QSize(3 * cell_, cell_);
}

ScrollState CSkinScrollBar::State() const {
  ScrollState state;
  state.nMin = minimum();
  state.nPage = pageStep();
  // Maximum 90 with page 10 gives 99, from which the geometry gets the last position 99 - 10 + 1 =
  // 90 back. The sum is made in 64 bits and clamped, since a maximum near the int limit would
  // overflow.
  state.nMax =
      static_cast<int>(std::clamp<int64_t>(int64_t{maximum()} + pageStep() - 1, INT32_MIN, INT32_MAX));
  state.nPos = value();
  // With tracking off the slider position runs ahead of value(), and passing it here keeps the
  // thumb under the pointer.
  state.trackPos = dragging_ ? sliderPosition() : -1;
  return state;
}

int CSkinScrollBar::Length() const { return orientation() == Qt::Vertical ? height() : width(); }

ScrollGeometry CSkinScrollBar::Geometry() const { return ComputeScrollGeometry(Length(), cell_, State()); }

int64_t CSkinScrollBar::Along(const QPointF& point) const {
  const QPoint p = point.toPoint();
  if (orientation() == Qt::Vertical) return p.y();
  // Right-to-left horizontal bars run from the right.
  return layoutDirection() == Qt::RightToLeft ? width() - 1 - p.x() : p.x();
}

void CSkinScrollBar::SetRepeatIntervals(int firstMs, int nextMs) {
  firstInterval_ = firstMs;
  nextInterval_ = nextMs;
}

void CSkinScrollBar::TileSpan(QPainter& painter, const Span& span, int column, int row) {
  if (span.Empty() || cell_ <= 0) return;
  const QImage cell = skin_.copy(column * cell_, row * cell_, cell_, cell_);
  const int begin = static_cast<int>(span.begin);
  const int end = static_cast<int>(span.end);
  if (orientation() == Qt::Vertical) {
    DrawTiledImage(cell, painter, 0, begin, width(), end, 0, 0);
  } else if (layoutDirection() == Qt::RightToLeft) {
    // Spans are mirrored as Along mirrors points: on a bar 200 wide, 0 to 17 becomes 183 to 200.
    DrawTiledImage(cell, painter, width() - end, 0, width() - begin, height(), 0, 0);
  } else {
    DrawTiledImage(cell, painter, begin, 0, end, height(), 0, 0);
  }
}

void CSkinScrollBar::paintEvent(QPaintEvent*) {
  if (skin_.isNull() || cell_ <= 0) return;
  QPainter painter(this);
  const ScrollGeometry g = Geometry();
  const bool vertical = orientation() == Qt::Vertical;
  const int thumbColumn = vertical ? 2 : 6;
  const int trackColumn = vertical ? 3 : 7;
  // The two track spans and the thumb meet end to end over the whole bar, so the arrow areas show
  // track or thumb although they answer presses as arrows.
  TileSpan(painter, g.BeforeTrack(), trackColumn, 0);
  TileSpan(painter, g.AfterTrack(), trackColumn, 0);
  const int thumbRow = dragging_ ? 2 : hoverPart_ == kPartThumb ? 1 : 0;
  TileSpan(painter, g.ThumbDrawn(), thumbColumn, thumbRow);
}

void CSkinScrollBar::TriggerPart(ScrollPart part) {
  switch (part) {
    case kPartLineUp:
      triggerAction(SliderSingleStepSub);
      break;
    case kPartLineDown:
      triggerAction(SliderSingleStepAdd);
      break;
    case kPartPageUp:
      triggerAction(SliderPageStepSub);
      break;
    case kPartPageDown:
      triggerAction(SliderPageStepAdd);
      break;
    default:
      break;
  }
}

void CSkinScrollBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return event->ignore();
  event->accept();
  const ScrollGeometry g = Geometry();
  const int64_t p = Along(event->position());
  lastPointer_ = p;
  const ScrollPart part = g.HitTest(p);
  if (part == kPartThumb) {
    dragging_ = true;
    // Each move is measured from the press rather than from the previous move, so rounding cannot
    // add up during a drag.
    dragStartPointer_ = p;
    dragStartPos_ = value();
    // Qt emits sliderMoved only while the slider is marked as down.
    setSliderDown(true);
    update();
    return;
  }
  if (part == kPartNone || thumbTrackingOnly_) return;
  pressedPart_ = part;
  pointerOutside_ = false;
  inRepeatPhase_ = false;
  TriggerPart(part);
  repeat_.start(firstInterval_, this);
}

void CSkinScrollBar::RepeatStep() {
  // The timer keeps running while the pointer is outside, so stepping resumes when it comes back.
  if (pointerOutside_ || pressedPart_ == kPartNone) return;
  switch (pressedPart_) {
    case kPartLineUp:
      if (value() == minimum()) return repeat_.stop();
      break;
    case kPartLineDown:
      if (value() == maximum()) return repeat_.stop();
      break;
    default:
      // Paging stops once the thumb has reached the pointer.
      if (Geometry().ThumbDrawn().Contains(lastPointer_)) return repeat_.stop();
      break;
  }
  TriggerPart(pressedPart_);
}

void CSkinScrollBar::timerEvent(QTimerEvent* event) {
  if (event->timerId() != repeat_.timerId()) return QScrollBar::timerEvent(event);
  // The first timeout ends the long delay; restarting the same timer switches it to the shorter
  // interval.
  if (!inRepeatPhase_) {
    inRepeatPhase_ = true;
    repeat_.start(nextInterval_, this);
  }
  RepeatStep();
}

void CSkinScrollBar::SetHover(ScrollPart part) {
  if (part == hoverPart_) return;
  // Only the thumb has a hover image, so moving between other parts needs no repaint.
  const bool thumbChanged = (part == kPartThumb) != (hoverPart_ == kPartThumb);
  hoverPart_ = part;
  if (thumbChanged) update();
}

void CSkinScrollBar::mouseMoveEvent(QMouseEvent* event) {
  const int64_t p = Along(event->position());
  lastPointer_ = p;
  if (dragging_) {
    const ScrollGeometry g = ComputeScrollGeometry(Length(), cell_, State());
    const int position = g.DragPosition(State(), dragStartPos_, p - dragStartPointer_);
    if (position != sliderPosition()) {
      setSliderPosition(position);
      update();
    }
    return;
  }
  if (pressedPart_ != kPartNone) {
    pointerOutside_ = !Geometry().PartArea(pressedPart_).Contains(p);
    return;
  }
  SetHover(Geometry().HitTest(p));
}

void CSkinScrollBar::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return event->ignore();
  const int64_t p = Along(event->position());
  if (dragging_) {
    dragging_ = false;
    // Read before the slider is let go, so the position dragged to can still be committed as the
    // value if the two differ.
    const int position = sliderPosition();
    setSliderDown(false);
    if (value() != position) setValue(position);
    // Moves during a drag return before updating the hover, so it is worked out afresh here.
    hoverPart_ = Geometry().HitTest(p) == kPartThumb ? kPartThumb : kPartNone;
    update();
  }
  repeat_.stop();
  pressedPart_ = kPartNone;
  inRepeatPhase_ = false;
}

// The default handler would call mousePressEvent, so accepting here keeps the second press of a
// quick pair from stepping or dragging.
void CSkinScrollBar::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

void CSkinScrollBar::leaveEvent(QEvent* event) {
  SetHover(kPartNone);
  QScrollBar::leaveEvent(event);
}

}  // namespace qx
