/*
 * Supplies the shared behaviour of the secondary windows: where they open, how they close and how
 * their rounded content is painted. On opening, PlaceWindow takes the rectangle ReadPlacement
 * finds, or the caller's default, and fits it into the work area with RestoredContentRect. On
 * closing, by button or Escape, control runs through ButtonClicked to closeEvent, which calls the
 * window's own OnClosing and then StorePlacement. Coordinates in the profile are relative to the
 * work area and describe the content without the shadow, so both directions convert between
 * content and window geometry.
 */
#include "app/windows/secondary_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <algorithm>

#include "uikit/base/colorref.h"
#include "uikit/base/draw_text.h"
#include "uikit/base/skin_registry.h"
#include "uikit/base/teardown.h"

namespace qx {
namespace {

// The order is shared by three places: these keys, the fields of StoredPlacement and the value
// arrays in ReadPlacement and WritePlacement. Changing one alone would file a number under the
// wrong key.
const char* const kPlacementKeys[] = {"Status", "Top", "Left", "Bottom", "Right"};
constexpr int kContentCornerRadius = 5;  // 10 x 10 corners
constexpr Colorref kCaptionBand = Rgb(227, 226, 224);

}  // namespace

SecondaryClient::SecondaryClient(QWidget* window, const QColor& background, Painter paint)
    : QWidget(window), background_(background), paint_(std::move(paint)) {}

// The clip is set before the fill and stays on for the callback, so whatever a window draws is cut
// to the same rounded corners. The callback is optional, and calling an empty std::function would
// throw, hence the test.
void SecondaryClient::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kContentCornerRadius, kContentCornerRadius);
  painter.setClipPath(shape);
  painter.fillRect(rect(), background_);
  if (paint_) paint_(painter);
}

void PaintCaptionBand(QPainter& painter, int width, const QString& caption, const QFont& font, int captionRight) {
  painter.fillRect(QRect(0, 0, width, kCaptionBandHeight), ToQColor(kCaptionBand));
  painter.setFont(font);
  painter.setPen(Qt::black);
  // The box starts at x = 20, so its width is captionRight less 20. A captionRight below 20 gives
  // width 0 instead of a negative one.
  DrawFormattedText(painter, caption, QRect(20, 0, std::max(captionRight - 20, 0), kCaptionBandHeight),
                    DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
}

std::optional<StoredPlacement> ReadPlacement(QSettings& profile, const QString& group) {
  int values[5];
  profile.beginGroup(group);
  int read = 0;
  for (; read < 5; ++read) {
    bool number = false;
    const int value = profile.value(QLatin1String(kPlacementKeys[read]), -1).toInt(&number);
    // Leaves the loop instead of returning, so that endGroup still runs; a group left open would
    // prefix every later key read from this shared profile. A read count below 5 then discards the
    // whole placement, even when some values were good.
    if (!number || value == -1) break;
    values[read] = value;
  }
  profile.endGroup();
  if (read < 5) return std::nullopt;
  return StoredPlacement{values[0], values[1], values[2], values[3], values[4]};
}

void WritePlacement(QSettings& profile, const QString& group, const StoredPlacement& placement) {
  const int values[5] = {placement.status, placement.top, placement.left, placement.bottom, placement.right};
  profile.beginGroup(group);
  for (int i = 0; i < 5; ++i) profile.setValue(QLatin1String(kPlacementKeys[i]), values[i]);
  profile.endGroup();
  // Writes the values out now instead of waiting for QSettings to do so later.
  profile.sync();
}

// The minimum is applied first and the work area second, so on a screen smaller than the minimum
// the work area wins. The position is clamped last because its upper limit depends on the final
// size. With a work area of 1920 x 1080 at (0, 0) and a stored left of 1800 and right of 2190, the
// width is 390 and x is pulled back from 1800 to 1920 - 390 = 1530.
QRect RestoredContentRect(const StoredPlacement& stored, const QRect& workArea, const QSize& minimum) {
  // In 64 bits: a damaged profile may hold any two integers.
  const int64_t storedWidth = int64_t{stored.right} - stored.left;
  const int64_t storedHeight = int64_t{stored.bottom} - stored.top;
  const int64_t width =
      std::min<int64_t>(std::max<int64_t>(storedWidth, minimum.width()), std::max(workArea.width(), 1));
  const int64_t height =
      std::min<int64_t>(std::max<int64_t>(storedHeight, minimum.height()), std::max(workArea.height(), 1));
  // The upper bound is never allowed below the lower one, which std::clamp requires. That matters
  // for a work area of width 0, where the width is still 1.
  const int64_t x =
      std::clamp<int64_t>(int64_t{workArea.left()} + stored.left, workArea.left(),
                          std::max<int64_t>(workArea.left(), workArea.left() + workArea.width() - width));
  const int64_t y =
      std::clamp<int64_t>(int64_t{workArea.top()} + stored.top, workArea.top(),
                          std::max<int64_t>(workArea.top(), workArea.top() + workArea.height() - height));
  return QRect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(width), static_cast<int>(height));
}

SecondaryWindow::SecondaryWindow(const ShadowDescription& shadow, QSettings& profile,
                                 const QString& profileGroup, QWidget* owner)
    : CBackFrame(owner, shadow.pieces, shadow.minimumContent),
      shadow_(shadow),
      profile_(profile),
      profileGroup_(profileGroup) {
  // Closing destroys the window; its owner keeps a QPointer.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowIcon(QIcon(QPixmap::fromImage(SkinRegistry::Shared().Png(127))));
  SetCornerRadius(kContentCornerRadius);
  SetResizable(shadow.resizable);
  ApplyWorkAreaLimit();
  // Escape is seen before any child handles it, as the windows did before
  // translating their messages.
  qApp->installEventFilter(this);
}

SecondaryWindow::~SecondaryWindow() { DisconnectChildrenFrom(*this); }

QRect SecondaryWindow::WorkArea() const {
  QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen();
  return where ? where->availableGeometry() : QRect(0, 0, 1920, 1080);
}

void SecondaryWindow::ApplyWorkAreaLimit() {
  if (shadow_.maximumLessWorkArea.isEmpty()) return;
  const QSize area = WorkArea().size();
  // Expanding to the minimum keeps the largest size from falling below the smallest on a small
  // screen.
  SetMaximumContent(QSize(area.width() - shadow_.maximumLessWorkArea.width(),
                          area.height() - shadow_.maximumLessWorkArea.height())
                        .expandedTo(shadow_.minimumContent));
}

void SecondaryWindow::PlaceWindow(const QRect& defaultContent) {
  const QRect work = WorkArea();
  std::optional<StoredPlacement> stored =
      profileGroup_.isEmpty() ? std::nullopt : ReadPlacement(profile_, profileGroup_);
  // The default is kept inside the work area as a stored place is: on a
  // small screen, or one whose panels take an edge, it would start off it.
  if (!stored)
    stored = StoredPlacement{1, defaultContent.top() - work.top(), defaultContent.left() - work.left(),
                             defaultContent.bottom() + 1 - work.top(), defaultContent.right() + 1 - work.left()};
  // The stored status is not consulted, so a window closed while maximised opens at its normal
  // rectangle. QRect's right() and bottom() are the last pixels inside, while stored edges lie one
  // past them, hence the + 1 above: content 390 wide at 765 has right() 1154 and is stored as
  // 1155.
  setGeometry(RestoredContentRect(*stored, work, shadow_.minimumContent).marginsAdded(Margins()));
}

void SecondaryWindow::StorePlacement() {
  if (profileGroup_.isEmpty()) return;  // a window whose place is not kept
  const bool normal = !(windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
  // While maximised, minimised or full screen, geometry() is not the rectangle to come back to, so
  // Qt's remembered normal one is stored.
  const QRect window = normal ? geometry() : normalGeometry();
  const QRect content = window.marginsRemoved(kShadowMargins).translated(-WorkArea().topLeft());
  StoredPlacement placement;
  placement.status = isMinimized() ? 2 : isMaximized() ? 3 : 1;
  placement.top = content.top();
  placement.left = content.left();
  placement.bottom = content.top() + content.height();
  placement.right = content.left() + content.width();
  WritePlacement(profile_, profileGroup_, placement);
}

void SecondaryWindow::ButtonClicked(QWidget*) { close(); }

// OnClosing and StorePlacement can still use the window here: WA_DeleteOnClose deletes it only
// after the event is accepted, and then through the event loop.
void SecondaryWindow::closeEvent(QCloseEvent* event) {
  OnClosing();
  StorePlacement();
  event->accept();
}

void SecondaryWindow::mouseDoubleClickEvent(QMouseEvent* event) {
  // A double click on a free point does not maximise these windows.
  event->accept();
}

void SecondaryWindow::showEvent(QShowEvent* event) {
  // Repeated from the constructor because the window may by now be on a screen with another work
  // area.
  ApplyWorkAreaLimit();
  CBackFrame::showEvent(event);
}

// The filter sits on the application and sees the events of every object, so the type tests must
// come before the casts. Comparing window() limits it to this window's own widgets; an open popup
// menu is a window of its own and keeps its Escape. Returning true stops the key from also
// reaching the focused child.
bool SecondaryWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
      static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier &&
      static_cast<QWidget*>(watched)->window() == this && isVisible()) {
    ButtonClicked(this);
    return true;
  }
  return CBackFrame::eventFilter(watched, event);
}

void SecondaryWindow::resizeEvent(QResizeEvent* event) {
  CBackFrame::resizeEvent(event);
  LayoutContent();
}

// Positions are computed from the client's size, so they suit children of the client. For a 390 x
// 400 content and no bottom margin, the close button goes to x = 354 and the body becomes 385 x
// 345.
void SecondaryWindow::LayoutBandWindow(QWidget* client, QWidget* close, QWidget* body, int bodyBottomMargin) {
  if (client == nullptr) return;
  client->setGeometry(ContentRect());
  const QSize size = client->size();
  if (close != nullptr) close->move(size.width() - 36, 18);
  if (body != nullptr)
    body->setGeometry(5, 55, std::max(size.width() - 5, 0), std::max(size.height() - 55 - bodyBottomMargin, 0));
}

}  // namespace qx
