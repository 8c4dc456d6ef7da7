/*
 * Draws a frameless popup and turns mouse input on it into moving, resizing and closing. A paint
 * asks a callback for the current job, then draws the title bar and below it a picture, a
 * placeholder or bare background. One hit test divides the window into zones, and the press, move
 * and release handlers go by its answer. The flags they set choose the close button's image in the
 * next paint. A resize cuts a new window shape and signals the new picture area.
 */
#include "app/preview/preview_popup.h"

#include "app/preview/preview_worker.h"
#include "uikit/base/skin_registry.h"
#include "uikit/base/ui_font.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace qx::preview {
namespace {

const QString kNotAvailable = QStringLiteral("Preview not available");
const QString kFolder = QStringLiteral("It's a folder");

// The default covers the client, caption and close zones, which have no edge; mousePressEvent
// passes only border zones.
Qt::Edges EdgesOf(PopupZone zone) {
  switch (zone) {
    case PopupZone::kLeft: return Qt::LeftEdge;
    case PopupZone::kRight: return Qt::RightEdge;
    case PopupZone::kTop: return Qt::TopEdge;
    case PopupZone::kBottom: return Qt::BottomEdge;
    case PopupZone::kTopLeft: return Qt::TopEdge | Qt::LeftEdge;
    case PopupZone::kTopRight: return Qt::TopEdge | Qt::RightEdge;
    case PopupZone::kBottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
    case PopupZone::kBottomRight: return Qt::BottomEdge | Qt::RightEdge;
    default: return {};
  }
}

Qt::CursorShape CursorOf(PopupZone zone) {
  switch (zone) {
    case PopupZone::kLeft:
    case PopupZone::kRight: return Qt::SizeHorCursor;
    case PopupZone::kTop:
    case PopupZone::kBottom: return Qt::SizeVerCursor;
    case PopupZone::kTopLeft:
    case PopupZone::kBottomRight: return Qt::SizeFDiagCursor;
    case PopupZone::kTopRight:
    case PopupZone::kBottomLeft: return Qt::SizeBDiagCursor;
    default: return Qt::ArrowCursor;
  }
}

}  // namespace

// The left and right borders are tested first and split into corners there, so the border wins
// over the caption and the title bar's rows. A corner is a square of kPopupBorder pixels.
PopupZone PopupHitZone(QPoint position, QSize size) {
  const int x = position.x(), y = position.y(), w = size.width(), h = size.height();
  const bool top = y < kPopupBorder, bottom = y >= h - kPopupBorder;
  if (x < kPopupBorder) return top ? PopupZone::kTopLeft : bottom ? PopupZone::kBottomLeft : PopupZone::kLeft;
  if (x >= w - kPopupBorder) return top ? PopupZone::kTopRight : bottom ? PopupZone::kBottomRight : PopupZone::kRight;
  if (top) return PopupZone::kTop;
  if (bottom) return PopupZone::kBottom;
  if (y >= kPopupTitleHeight) return PopupZone::kClient;
  // These inclusive bounds are the 10 x 10 pixels from (w - 20, 10), the point where PaintTitleBar
  // draws the close image; change both together. At a width of 200 they span x 180 to 189, clear
  // of the right border, which starts at 192.
  if (x >= w - 20 && x <= w - 11 && y >= 10 && y <= 19) return PopupZone::kClose;
  return PopupZone::kCaption;
}

// A 1920 x 1080 screen at the origin gives x 1440, y 108 and a size of 480 x 540.
QRect PopupPlacement(QRect available) {
  const int x = available.left() + available.width() * 3 / 4;
  const int y = available.top() + available.height() / 10;
  // The width is what remains right of x, not a quarter, so rounding leaves no gap: 1366 pixels
  // give x 1024 and width 342, where a quarter would be 341.
  QRect place(x, y, available.left() + available.width() - x, available.height() / 2);
  // The minimum is applied before the screen's size, so the screen wins when the two conflict. On
  // a 600 x 400 screen 150 x 200 grows to 200 x 250, and the move below shifts x from 450 to 400.
  place.setSize(place.size().expandedTo(kPopupMinimumSize).boundedTo(available.size()));
  if (place.right() > available.right()) place.moveRight(available.right());
  if (place.bottom() > available.bottom()) place.moveBottom(available.bottom());
  return place;
}

QRect PreviewPictureRect(QSize picture, QRect area) {
  // 64-bit values keep the products below from overflowing int for large pictures.
  const std::int64_t w = picture.width(), h = picture.height(), W = area.width(), H = area.height();
  // A picture without pixels never reaches the division.
  if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return {};
  std::int64_t width, height;
  // A 100 x 50 picture in a 480 x 509 area becomes 400 x 200, with 40 pixels free on each side.
  if (4 * w < W && 4 * h < H) {
    width = 4 * w;
    height = 4 * h;
  } else if (W * h < H * w) {
    // Cross-multiplied form of W / w < H / h: the width is the tighter limit. For 4000 x 3000 in
    // 480 x 509, 1440000 < 2036000 gives 480 x 360.
    width = W;
    // A very flat picture keeps one row: 10000 x 1 in a width of 480 would round to height 0, and
    // PaintPicture skips an empty target.
    height = std::max<std::int64_t>(1, W * h / w);
  } else {
    height = H;
    width = std::max<std::int64_t>(1, H * w / h);
  }
  return QRect(area.left() + static_cast<int>((W - width) / 2), area.top() + static_cast<int>((H - height) / 2),
               static_cast<int>(width), static_cast<int>(height));
}

QString ElidePreviewPath(const QString& path, const QFontMetrics& metrics, int width) {
  if (width <= 0) return QString();
  if (metrics.horizontalAdvance(path) <= width) return path;
  const QString ellipsis = QStringLiteral("...");
  const qsizetype slash = path.lastIndexOf(QLatin1Char('\\'));
  const QString last = slash >= 0 ? path.mid(slash) : path;  // with its backslash
  // The longest start of the path that leaves room for "..." and the last
  // component; a last component that alone is too wide is cut at its end.
  if (slash < 0 || metrics.horizontalAdvance(ellipsis + last) > width)
    return metrics.elidedText(slash >= 0 ? ellipsis + last : path, Qt::ElideRight, width);
  // Drops one character at a time from the end of the directory part. The check above has shown
  // that keep = 0 fits, so the loop ends with a text that fits.
  qsizetype keep = slash;
  while (keep > 0 && metrics.horizontalAdvance(path.left(keep) + ellipsis + last) > width) --keep;
  return path.left(keep) + ellipsis + last;
}

pv_popup_t::pv_popup_t(QWidget* owner, std::function<std::shared_ptr<const PreviewJob>()> current)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      current_(std::move(current)) {
  setObjectName(QStringLiteral("previewPopup"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  // Qt does not clear the background before a paint, so paintEvent has to cover the whole widget:
  // the title bar fills its rows and both picture painters fill the rest.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
  // Without tracking, move events come only while a button is held, and neither the hover image
  // nor the resize cursors would follow the pointer.
  setMouseTracking(true);
  setMinimumSize(kPopupMinimumSize);
  setWindowTitle(QStringLiteral("Preview"));
  font_ = FontFromLogicalHeight(QStringLiteral("Segoe WP N"), -16, 500);
  // The face is looked up and its glyphs of the texts it always shows are
  // made now, with the main window, not in the first paint of a preview.
  (void)QFontMetrics(font_).boundingRect(kNotAvailable + kFolder + QStringLiteral("\\.0123456789abcdefghijklmnopqrstuvwxyz"));
  loadImages__pv_popup();
  PlaceOnScreen();
}

pv_popup_t::~pv_popup_t() = default;

void pv_popup_t::loadImages__pv_popup() {
  SkinRegistry& skin = SkinRegistry::Shared();
  closeImages_[0] = skin.Png(kCloseNormalImage);
  closeImages_[1] = skin.Png(kClosePressedImage);
  closeImages_[2] = skin.Png(kCloseHoverImage);
  // A missing resource leaves no placeholder.
  placeholder_ = skin.Png(kPlaceholderImage);
}

void pv_popup_t::PlaceOnScreen() {
  // The owner's screen comes first, then the primary one; with no screen at all the geometry stays
  // as it is.
  QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  setGeometry(PopupPlacement(screen->availableGeometry()));
}

void pv_popup_t::ShowWithoutActivating() {
  // A popup already on screen keeps its place in the stacking order; only a newly shown one is
  // raised.
  if (isVisible()) return;
  show();
  raise();
}

int pv_popup_t::CloseImageId() const {
  // Pressed shows only while the pointer is on the button. Dragging off it with the button held
  // shows the normal image, and coming back shows the pressed one again.
  if (closePressed_ && closeHovered_) return kClosePressedImage;
  if (closeHovered_) return kCloseHoverImage;
  return kCloseNormalImage;
}

void pv_popup_t::resizeEvent(QResizeEvent* event) {
  // Rounded top corners (10 x 10), square bottom ones.
  const int w = width(), h = height();
  QPainterPath rounded;
  rounded.addRoundedRect(QRectF(0, 0, w, h), 5, 5);
  QRegion region(rounded.toFillPolygon().toPolygon());
  // The rounded shape also cuts the bottom corners; uniting it with the bottom strip of up to 10
  // rows makes them square again.
  region = region.united(QRect(0, std::max(0, h - 10), w, std::min(h, 10)));
  setMask(region);
  QWidget::resizeEvent(event);
  emit pictureAreaChanged(PictureArea());
}

void pv_popup_t::paintEvent(QPaintEvent*) {
  // Held for the paint: the worker may publish a newer job meanwhile.
  const std::shared_ptr<const PreviewJob> job = current_ ? current_() : nullptr;
  QPainter painter(this);
  PaintTitleBar(painter, job.get());
  const QRect area(0, kPopupTitleHeight, width(), std::max(0, height() - kPopupTitleHeight));
  // A published job with a null picture gets the placeholder. No job at all, as between a request
  // and its result, gets bare background, so the placeholder's text does not appear while a decode
  // runs.
  if (job && job->picture.isNull()) PaintPlaceholder(painter, area, *job);
  else PaintPicture(painter, area, job.get());
}

void pv_popup_t::PaintTitleBar(QPainter& painter, const PreviewJob* job) {
  painter.fillRect(QRect(0, 0, width(), kPopupTitleHeight - 2), QColor::fromRgb(kPopupBackground));
  painter.fillRect(QRect(0, kPopupTitleHeight - 2, width(), 2), QColor::fromRgb(kPopupAccent));
  const QImage& close = closeImages_[CloseImageId() == kClosePressedImage ? 1 : CloseImageId() == kCloseHoverImage ? 2 : 0];
  // A missing close image is just not drawn; its zone still takes clicks.
  if (!close.isNull()) painter.drawImage(QPoint(width() - 20, 10), close);
  if (job && !job->name.empty()) {
    // The text ends at width() - 30, ten pixels short of the close button.
    const QRect text(10, 3, std::max(0, width() - 30 - 10), 26);
    painter.setFont(font_);
    painter.setPen(QColor::fromRgb(kPopupTitleText));
    const QString name = QString::fromStdString(job->name);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     ElidePreviewPath(name, QFontMetrics(font_), text.width()));
  }
}

void pv_popup_t::PaintPlaceholder(QPainter& painter, QRect area, const PreviewJob& job) {
  painter.fillRect(area, QColor::fromRgb(kPopupBackground));
  // Without the placeholder image its text is left out too, since the text is placed relative to
  // the image.
  if (placeholder_.isNull()) return;
  const QPoint at(area.left() + (area.width() - placeholder_.width()) / 2,
                  area.top() + (area.height() - placeholder_.height()) / 2);
  painter.drawImage(at, placeholder_);
  const int below = at.y() + placeholder_.height();
  const QRect text(area.left() + 10, below + 5, std::max(0, area.width() - 20), 29);
  painter.setFont(font_);
  painter.setPen(Qt::white);
  painter.drawText(text, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, job.isFolder ? kFolder : kNotAvailable);
}

void pv_popup_t::PaintPicture(QPainter& painter, QRect area, const PreviewJob* job) {
  painter.fillRect(area, QColor::fromRgb(kPopupBackground));
  if (!job || job->picture.isNull()) return;
  const QRect target = PreviewPictureRect(job->picture.size(), area);
  if (target.isEmpty()) return;
  // Repaints for a hover or a press reuse the scaled pixmap; a new picture or a new target size
  // remakes it.
  if (scaledKey_ != job->picture.cacheKey() || scaledSize_ != target.size()) {
    // The worker's copy for this size when it has one; else scaled here
    // (the popup was resized since the decode).
    const QImage& source = job->fitted.size() == target.size() ? job->fitted : job->picture;
    // The target already has the picture's proportions, so the aspect ratio is ignored here to get
    // exactly its size.
    scaled_ = QPixmap::fromImage(source.size() == target.size()
                                     ? source
                                     : source.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    // The key is the full picture's even when the fitted copy was used, because the test above
    // compares with that one.
    scaledKey_ = job->picture.cacheKey();
    scaledSize_ = target.size();
  }
  // Premultiplied pixels drawn over the background: a transparent picture
  // shows the popup's colour through it.
  painter.drawPixmap(target.topLeft(), scaled_);
}

void pv_popup_t::SetCloseHovered(bool hovered) {
  // Called on every mouse move, so only a change of state causes a repaint, and only of the title
  // bar.
  if (closeHovered_ == hovered) return;
  closeHovered_ = hovered;
  update(QRect(0, 0, width(), kPopupTitleHeight));
}

void pv_popup_t::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  const PopupZone zone = PopupHitZone(event->position().toPoint(), size());
  if (zone == PopupZone::kClose) {
    closePressed_ = true;
    update(QRect(0, 0, width(), kPopupTitleHeight));
    event->accept();
    return;
  }
  closePressed_ = false;
  if (zone == PopupZone::kClient) return QWidget::mousePressEvent(event);
  QWindow* handle = windowHandle();
  if (zone == PopupZone::kCaption) {
    if (!handle || !handle->startSystemMove()) {
      // No window manager to move it: the popup follows the pointer itself.
      dragging_ = true;
      // The pointer's distance from the window's corner, kept constant during the move. Pointer
      // (1500, 120) on a popup at (1440, 108) gives (60, 12); a pointer at (1510, 130) then puts
      // the popup at (1450, 118).
      dragOffset_ = event->globalPosition().toPoint() - pos();
    }
  } else if (handle) {
    handle->startSystemResize(EdgesOf(zone));
  }
  event->accept();
}

void pv_popup_t::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (dragging_) {
    // A move without the left button means the release was not seen here, so the drag ends.
    if (event->buttons() & Qt::LeftButton) move(event->globalPosition().toPoint() - dragOffset_);
    else dragging_ = false;
    return;
  }
  const PopupZone zone = PopupHitZone(at, size());
  SetCloseHovered(zone == PopupZone::kClose);
  setCursor(CursorOf(zone));
  QWidget::mouseMoveEvent(event);
}

void pv_popup_t::mouseReleaseEvent(QMouseEvent* event) {
  dragging_ = false;
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  const bool onClose = PopupHitZone(event->position().toPoint(), size()) == PopupZone::kClose;
  // Read before the flag is cleared: closing needs both the press and the release on the button,
  // so sliding off it cancels.
  const bool wasPressed = closePressed_;
  closePressed_ = false;
  if (onClose && wasPressed) {
    // As the system close command: the popup is only hidden.
    closeHovered_ = false;
    // Both flags are already cleared, so the next show starts with the normal image, and listeners
    // of closedByUser find the popup hidden.
    hide();
    emit closedByUser();
    return;
  }
  update(QRect(0, 0, width(), kPopupTitleHeight));
  QWidget::mouseReleaseEvent(event);
}

void pv_popup_t::leaveEvent(QEvent* event) {
  // No move event reports a position outside the window, so the hover image would otherwise stay.
  SetCloseHovered(false);
  QWidget::leaveEvent(event);
}

}  // namespace qx::preview
