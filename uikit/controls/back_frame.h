// CBackFrame: the top-level base of the main window and the secondary
// windows. Frameless and translucent, it paints its own drop shadow from
// eight skin pieces in a margin of 17 pixels (left, top) and 16 (right,
// bottom) around its content; the band 10-17 pixels from the outer edge
// resizes the window, the outer 10 pixels do nothing, and a press on any free
// point of the content moves it. The shadow lives inside the window because a
// second window cannot be placed or stacked under Wayland. A move starts only
// once the pointer travelled the drag distance, so that clicks and double
// clicks on free points reach the window. Where windows
// cannot be translucent (X11 without a compositing manager) the window is cut
// to a rounded rectangle instead. Maximised or full-screen, it has no margin.
// Secondary windows round their content's corners and may have no resize
// band (the band then does nothing, like the outer margin).
//
// GUI thread only.
#pragma once

#include <QImage>
#include <QMargins>
#include <QWidget>

#include "uikit/base/colorref.h"

namespace qx {

// What a point of the frame does when pressed.
struct FrameHit {
  enum Kind { kNothing, kResize, kMove };
  Kind kind = kNothing;
  Qt::Edges edges;
  bool operator==(const FrameHit& other) const { return kind == other.kind && edges == other.edges; }
};

class CBackFrame : public QWidget {
  Q_OBJECT

 public:
  // Skin ids of the eight pieces.
  struct ShadowPieces {
    int topLeft, top, topRight, right, bottomRight, bottom, bottomLeft, left;
  };
  static constexpr ShadowPieces kMainWindowPieces{368, 373, 369, 367, 371, 370, 374, 372};
  static constexpr ShadowPieces kSecondaryWindowPieces{365, 364, 366, 367, 371, 370, 374, 372};
  static constexpr QMargins kShadowMargins{17, 17, 16, 16};
  static constexpr int kDeadBand = 10;
  static constexpr int kResizeBand = 17;

  explicit CBackFrame(QWidget* parent = nullptr, const ShadowPieces& pieces = kMainWindowPieces,
                      QSize minimumContent = QSize(997, 537));

  // The content size of a new main window on a screen of this size: 80 % of
  // its height and 90 % of its width up to 1024 pixels wide, else 60 % and
  // 70 %; at least 997 wide.
  static QSize InitialContentSize(const QSize& screen);
  // Sizes the window by InitialContentSize on its screen and places it at
  // the screen's top-left corner.
  void PreCreateWindow();
  // What a press at `point` of a window of `size` does.
  static FrameHit HitTest(const QSize& size, const QPoint& point);

  // The margin around the content (zero when maximised or full screen).
  QMargins Margins() const;
  QRect ContentRect() const { return rect().marginsRemoved(Margins()); }
  // Repaints the margin; called whenever the window moves or resizes.
  void UpdateShadow();

  // Whether the window is cut to a rounded rectangle instead of painting a
  // translucent shadow; chosen at first show from the platform.
  bool UsesMaskFallback() const { return maskFallback_; }
  void SetMaskFallback(bool fallback);

  // The content's background colour (the skin's by default).
  Colorref contentColor = kSkinBackground;

  // Radius of the content's corners (0: square); the rounded fallback uses
  // it too when set.
  void SetCornerRadius(qreal radius);
  qreal CornerRadius() const { return cornerRadius_; }
  // Whether the band resizes the window (it does by default).
  void SetResizable(bool resizable) { resizable_ = resizable; }
  bool Resizable() const { return resizable_; }
  // The largest content size (none by default).
  void SetMaximumContent(const QSize& maximum);
  // What a press at `point` of this window does, by its margins and band.
  FrameHit HitAt(const QPoint& point) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void ApplyMargins();
  void PaintShadow(QPainter& painter);
  void UpdateCursor(const QPoint& point);

  ShadowPieces pieces_;
  QSize minimumContent_;
  QSize maximumContent_{QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
  qreal cornerRadius_ = 0;
  bool resizable_ = true;
  bool maskFallback_ = false;
  bool fallbackChosen_ = false;
  // A move or resize done by hand where the window system does not take it.
  FrameHit manual_;
  bool pendingMove_ = false;  // pressed on a free point, not yet moved far
  QPoint pressGlobal_;
  QRect pressGeometry_;
};

// Whether top-level windows can have per-pixel translucency here.
bool WindowTranslucencyAvailable();

}  // namespace qx
