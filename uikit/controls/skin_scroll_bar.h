// CSkinScrollBar: a QScrollBar painted from the 9-cell scroll skin (bitmap
// 360: columns 0-3 arrows, thumb and track of vertical bars, 4-7 of
// horizontal ones, 8 the size box; rows normal, hover, pressed). Qt's value
// model stays the authority; the bar only brings its own geometry, painting
// and mouse rules: a press on the track pages at once, again after 500 ms and
// then every 100 ms until the thumb reaches the pointer; the thumb is dragged
// by pixels; double clicks are swallowed.
//
// GUI thread only.
#pragma once

#include <QBasicTimer>
#include <QImage>
#include <QScrollBar>

#include "uikit/controls/scroll_geometry.h"

namespace qx {

class CSkinScrollBar : public QScrollBar {
  Q_OBJECT

 public:
  CSkinScrollBar(Qt::Orientation orientation, const QImage& skin, QWidget* parent = nullptr);

  // Takes the skin; the cell size c (width / 9) is the bar's thickness.
  void SetSkinBitmap(const QImage& skin);
  int Cell() const { return cell_; }

  // The scroll state in the skin's convention (nMax = maximum + page - 1).
  ScrollState State() const;
  ScrollGeometry Geometry() const;
  ScrollPart HoverPart() const { return hoverPart_; }
  ScrollPart PressedPart() const { return pressedPart_; }

  // Auto-repeat delays (tests shorten them).
  void SetRepeatIntervals(int firstMs, int nextMs);
  // Presses on the arrows and the track do nothing; only the thumb drags.
  void SetThumbTrackingOnly(bool only) { thumbTrackingOnly_ = only; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  int64_t Along(const QPointF& point) const;
  int Length() const;
  void TriggerPart(ScrollPart part);
  void RepeatStep();
  void SetHover(ScrollPart part);
  void TileSpan(QPainter& painter, const Span& span, int column, int row);

  QImage skin_;
  int cell_ = 0;
  QBasicTimer repeat_;
  int firstInterval_ = 500;
  int nextInterval_ = 100;
  bool inRepeatPhase_ = false;
  ScrollPart pressedPart_ = kPartNone;
  ScrollPart hoverPart_ = kPartNone;
  bool pointerOutside_ = false;
  int64_t lastPointer_ = -1;
  bool dragging_ = false;
  int64_t dragStartPointer_ = 0;
  int dragStartPos_ = 0;
  bool thumbTrackingOnly_ = false;
};

}  // namespace qx
