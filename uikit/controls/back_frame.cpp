/*
 * Runs a frameless window that carries its shadow as a margin inside the widget. Margins() is the
 * hub: it turns the window state into a margin or none, and size limits, hit testing, masking and
 * painting read it instead of the state. The first show picks between a translucent shadow and a
 * mask, and UpdateShadow renews the mask after resizes and state changes. A left press is
 * classified by HitAt and offered to the window system; when that refuses, the mouse handlers move
 * or resize from the geometry saved at the press.
 */
#include "uikit/controls/back_frame.h"

#include <QApplication>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWindow>
#include <algorithm>

#include "uikit/base/skin_registry.h"

#ifdef QX_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace qx {

#ifdef QX_HAVE_XCB
namespace {
// A compositing manager owns the selection _NET_WM_CM_S<screen>.
bool X11CompositorRunning() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return false;
  xcb_connection_t* connection = x11->connection();
  static const char kAtom[] = "_NET_WM_CM_S0";
  // The 1 asks for an existing atom: if nobody has named this selection, the reply holds
  // XCB_ATOM_NONE instead of a new atom. Replies are allocated with malloc, so they are freed
  // here, and free accepts a null owner.
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof kAtom - 1, kAtom), nullptr);
  if (atom == nullptr) return false;
  bool running = false;
  if (atom->atom != XCB_ATOM_NONE) {
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    running = owner != nullptr && owner->owner != XCB_WINDOW_NONE;
    free(owner);
  }
  free(atom);
  return running;
}
}  // namespace
#endif

bool WindowTranslucencyAvailable() {
  // Platforms other than xcb count as translucent without a test. On xcb, a build without
  // QX_HAVE_XCB cannot ask and answers no, which selects the mask.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
#ifdef QX_HAVE_XCB
  return X11CompositorRunning();
#else
  return false;
#endif
}

CBackFrame::CBackFrame(QWidget* parent, const ShadowPieces& pieces, QSize minimumContent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      pieces_(pieces),
      minimumContent_(minimumContent) {
  setAttribute(Qt::WA_TranslucentBackground);
  // Without tracking, move events come only while a button is down, and UpdateCursor would not
  // follow a hovering pointer.
  setMouseTracking(true);
  setWindowTitle(QStringLiteral("Quarnex"));
  ApplyMargins();
}

// Whole-number arithmetic rounds down. 1920x1080 gives 1344x648; 1024x768 gives a height of 614
// and a width of 921, which is raised to 997.
QSize CBackFrame::InitialContentSize(const QSize& screen) {
  const bool small = screen.width() < 1025;
  const int height = screen.height() * (small ? 80 : 60) / 100;
  const int width = std::max(screen.width() * (small ? 90 : 70) / 100, 997);
  return QSize(width, height);
}

void CBackFrame::PreCreateWindow() {
  QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen();
  if (where == nullptr) return;
  const QSize content = InitialContentSize(where->size());
  resize(content.grownBy(kShadowMargins).expandedTo(minimumSize()));
  move(where->geometry().topLeft());
}

// Distances count from 0 at the outermost pixel, so 0-9 is dead, 10-16 resizes and 17 upwards
// moves. In a 1000x600 window the point (12, 14) yields the left and top edges, a corner; (500,
// 583) is 16 from the bottom and yields that edge alone. Points outside the window have a negative
// distance and fall in the dead band.
FrameHit CBackFrame::HitTest(const QSize& size, const QPoint& point) {
  const int fromLeft = point.x();
  const int fromTop = point.y();
  const int fromRight = size.width() - 1 - point.x();
  const int fromBottom = size.height() - 1 - point.y();
  if (std::min({fromLeft, fromTop, fromRight, fromBottom}) < kDeadBand) return {FrameHit::kNothing, {}};
  Qt::Edges edges;
  if (fromLeft < kResizeBand) edges |= Qt::LeftEdge;
  if (fromRight < kResizeBand) edges |= Qt::RightEdge;
  if (fromTop < kResizeBand) edges |= Qt::TopEdge;
  if (fromBottom < kResizeBand) edges |= Qt::BottomEdge;
  if (edges) return {FrameHit::kResize, edges};
  return {FrameHit::kMove, {}};
}

QMargins CBackFrame::Margins() const {
  if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return QMargins();
  return kShadowMargins;
}

FrameHit CBackFrame::HitAt(const QPoint& point) const {
  // Without a margin there is no band, so a press is a move even at the very edge.
  if (Margins().isNull()) return {FrameHit::kMove, {}};
  const FrameHit hit = HitTest(size(), point);
  if (hit.kind == FrameHit::kResize && !resizable_) return {FrameHit::kNothing, {}};
  return hit;
}

void CBackFrame::ApplyMargins() {
  const QMargins margins = Margins();
  setContentsMargins(margins);
  // The minimum is set first, since the maximum below is widened to it. A maximum at
  // QWIDGETSIZE_MAX means unlimited and gets no margin added.
  setMinimumSize(minimumContent_.grownBy(margins));
  QSize most = maximumContent_;
  if (most.width() < QWIDGETSIZE_MAX) most.setWidth(most.width() + margins.left() + margins.right());
  if (most.height() < QWIDGETSIZE_MAX) most.setHeight(most.height() + margins.top() + margins.bottom());
  setMaximumSize(most.expandedTo(minimumSize()));
}

void CBackFrame::SetCornerRadius(qreal radius) {
  cornerRadius_ = std::max<qreal>(radius, 0);
  UpdateShadow();
}

void CBackFrame::SetMaximumContent(const QSize& maximum) {
  maximumContent_ = maximum.boundedTo(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  ApplyMargins();
}

void CBackFrame::SetMaskFallback(bool fallback) {
  // A choice made before the first show sticks, because showEvent asks the platform only while
  // this is false.
  fallbackChosen_ = true;
  maskFallback_ = fallback;
  setAttribute(Qt::WA_TranslucentBackground, !fallback);
  UpdateShadow();
}

void CBackFrame::UpdateShadow() {
  // Maximised, the window has no margin: the mask would cut a band off the
  // content's own edges, which the screen then shows black.
  if (maskFallback_ && !Margins().isNull()) {
    // The rounded rectangle inside the margin is all that shows.
    const qreal radius = cornerRadius_ > 0 ? cornerRadius_ : 5.5;
    QPainterPath shape;
    // 16 on each side keeps one pixel of the 17-pixel margin at the left and top, where paintEvent
    // draws the outline.
    shape.addRoundedRect(QRectF(rect().adjusted(16, 16, -16, -16)), radius, radius);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
  } else {
    clearMask();
  }
  update();
}

void CBackFrame::showEvent(QShowEvent* event) {
  if (!fallbackChosen_) SetMaskFallback(!WindowTranslucencyAvailable());
  QWidget::showEvent(event);
}

void CBackFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  UpdateShadow();
}

void CBackFrame::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) {
    // The window state has already changed when this event arrives, so Margins() answers for the
    // new state.
    ApplyMargins();
    UpdateShadow();
  }
  QWidget::changeEvent(event);
}

void CBackFrame::PaintShadow(QPainter& painter) {
  SkinRegistry& skins = SkinRegistry::Shared();
  // The top-left piece gives the corner size for the whole frame: the other pieces are placed, and
  // the edges stretched, by its f and g.
  const QImage& topLeft = skins.Png(pieces_.topLeft);
  const int f = topLeft.width();
  const int g = topLeft.height();
  const int w = width();
  const int h = height();
  painter.drawImage(QPoint(0, 0), topLeft);
  painter.drawImage(QPoint(w - f, 0), skins.Png(pieces_.topRight));
  painter.drawImage(QPoint(w - f, h - g), skins.Png(pieces_.bottomRight));
  painter.drawImage(QPoint(0, h - g), skins.Png(pieces_.bottomLeft));
  if (h > 2 * g) {
    painter.drawImage(QRect(w - f, g, f, h - 2 * g), skins.Png(pieces_.right));
    painter.drawImage(QRect(0, g, f, h - 2 * g), skins.Png(pieces_.left));
  }
  if (w > 2 * f) {
    painter.drawImage(QRect(f, h - g, w - 2 * f, g), skins.Png(pieces_.bottom));
    painter.drawImage(QRect(f, 0, w - 2 * f, g), skins.Png(pieces_.top));
  }
}

void CBackFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Source mode replaces the pixels with transparency. Drawing transparent in SourceOver would
  // change nothing and leave what was there before.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(rect(), Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  const QRect content = ContentRect();
  if (maskFallback_ && !Margins().isNull()) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::black);
    painter.setBrush(ToQColor(kSkinBackground));
    const qreal radius = cornerRadius_ > 0 ? cornerRadius_ : 5.5;
    // The half-pixel shift puts a one-pixel pen squarely on pixel 16 at the left and top, the
    // first pixel the mask keeps.
    painter.drawRoundedRect(QRectF(rect().adjusted(16, 16, -17, -17)).translated(0.5, 0.5), radius, radius);
    painter.setRenderHint(QPainter::Antialiasing, false);
  } else if (!Margins().isNull()) {
    PaintShadow(painter);
  }
  if (cornerRadius_ > 0 && !Margins().isNull()) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ToQColor(contentColor));
    painter.drawRoundedRect(QRectF(content), cornerRadius_, cornerRadius_);
    painter.setRenderHint(QPainter::Antialiasing, false);
  } else {
    painter.fillRect(content, ToQColor(contentColor));
  }
}

void CBackFrame::UpdateCursor(const QPoint& point) {
  const FrameHit hit = HitAt(point);
  Qt::CursorShape shape = Qt::ArrowCursor;
  if (hit.kind == FrameHit::kResize) {
    const Qt::Edges e = hit.edges;
    if (e == (Qt::LeftEdge | Qt::TopEdge) || e == (Qt::RightEdge | Qt::BottomEdge)) {
      shape = Qt::SizeFDiagCursor;
    } else if (e == (Qt::RightEdge | Qt::TopEdge) || e == (Qt::LeftEdge | Qt::BottomEdge)) {
      shape = Qt::SizeBDiagCursor;
    } else if (e & (Qt::LeftEdge | Qt::RightEdge)) {
      shape = Qt::SizeHorCursor;
    } else {
      shape = Qt::SizeVerCursor;
    }
  }
  setCursor(shape);
}

void CBackFrame::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  const FrameHit hit = HitAt(event->position().toPoint());
  manual_ = {};
  if (hit.kind == FrameHit::kNothing) return;
  if (hit.kind == FrameHit::kMove) {
    // The move starts once the pointer travels: a press that goes no further
    // (a click, either click of a double click) stays with the window, and
    // the window system never takes the pointer between two clicks.
    pendingMove_ = true;
    pressGlobal_ = event->globalPosition().toPoint();
    pressGeometry_ = geometry();
    event->accept();
    return;
  }
  QWindow* handle = windowHandle();
  const bool systemTook =
      handle != nullptr &&
      (hit.kind == FrameHit::kMove ? handle->startSystemMove() : handle->startSystemResize(hit.edges));
  if (!systemTook) {
    // The window system refused: mouseMoveEvent resizes by hand from the pointer and geometry
    // saved here.
    manual_ = hit;
    pressGlobal_ = event->globalPosition().toPoint();
    pressGeometry_ = geometry();
  }
  event->accept();
}

void CBackFrame::mouseMoveEvent(QMouseEvent* event) {
  if (pendingMove_) {
    if (!(event->buttons() & Qt::LeftButton)) {
      pendingMove_ = false;  // the release went elsewhere
    } else {
      if ((event->globalPosition().toPoint() - pressGlobal_).manhattanLength() < QApplication::startDragDistance())
        return;
      pendingMove_ = false;
      QWindow* handle = windowHandle();
      if (handle && handle->startSystemMove()) return;
      // The same event carries on below as a manual move, with the distance travelled since the
      // press.
      manual_ = {FrameHit::kMove, {}};
    }
  }
  if (manual_.kind == FrameHit::kNothing) {
    UpdateCursor(event->position().toPoint());
    return QWidget::mouseMoveEvent(event);
  }
  // Measured from the press, not from the last event, so clamping does not add up and a pointer
  // that returns brings the edge back.
  const QPoint delta = event->globalPosition().toPoint() - pressGlobal_;
  if (manual_.kind == FrameHit::kMove) {
    move(pressGeometry_.topLeft() + delta);
    return;
  }
  QRect target = pressGeometry_;
  const QSize least = minimumSize();
  // QRect's right() is left() + width() - 1, hence the ones. With x from 100 to 1199 and a minimum
  // width of 1030, the left edge stops at 1199 + 1 - 1030 = 170, and the opposite edge stays put
  // however far the pointer goes.
  if (manual_.edges & Qt::LeftEdge)
    target.setLeft(std::min(target.left() + delta.x(), target.right() + 1 - least.width()));
  if (manual_.edges & Qt::RightEdge)
    target.setRight(std::max(target.right() + delta.x(), target.left() + least.width() - 1));
  if (manual_.edges & Qt::TopEdge)
    target.setTop(std::min(target.top() + delta.y(), target.bottom() + 1 - least.height()));
  if (manual_.edges & Qt::BottomEdge)
    target.setBottom(std::max(target.bottom() + delta.y(), target.top() + least.height() - 1));
  setGeometry(target);
}

void CBackFrame::mouseReleaseEvent(QMouseEvent* event) {
  // The release of any button ends both a manual drag and a press that has not yet moved.
  manual_ = {};
  pendingMove_ = false;
  QWidget::mouseReleaseEvent(event);
}

}  // namespace qx
