/*
 * Gathers event pumping, image and text placement, and window restoring. The drawing helpers work
 * out positions themselves and leave painting to QPainter or DrawFormattedText; DrawTiledBitmap
 * only fetches the image for DrawTiledImage.
 */
#include "uikit/base/ui_helpers.h"

#include <QCoreApplication>
#include <QThread>
#include <QWidget>
#include <chrono>
#include <thread>

#include "uikit/base/draw_text.h"
#include "uikit/base/skin_registry.h"

namespace qx {

void PumpPendingMessage() {
  QCoreApplication* app = QCoreApplication::instance();
  // Only the application's own thread may serve its events here; without an application object the
  // call sleeps too.
  if (app != nullptr && QThread::currentThread() == app->thread()) {
    QCoreApplication::processEvents();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

void DrawThreeSliceImage(const QImage& leftCap, const QImage& rightCap, int x, int y, int rightX,
                         const QImage& middle, QPainter& painter) {
  if (!leftCap.isNull()) painter.drawImage(QPoint(x, y), leftCap);
  if (!rightCap.isNull()) painter.drawImage(QPoint(rightX - rightCap.width(), y), rightCap);
  const int middleLeft = x + leftCap.width();
  // A null cap has width 0 and leaves its room to the middle. With x 10, rightX 110 and caps 8 and
  // 12 wide, the middle starts at 18 and is 80 wide, meeting the right cap at 98. Caps that leave
  // no room suppress the middle.
  const int middleWidth = rightX - leftCap.width() - rightCap.width() - x;
  if (!middle.isNull() && middleWidth > 0) {
    painter.drawImage(QRect(middleLeft, y, middleWidth, middle.height()), middle);
  }
}

void DrawCenteredText(QPainter& painter, const QString& text, const QRect& rect) {
  const uint32_t format = DT_WORDBREAK | DT_VCENTER | DT_CENTER;
  // DT_VCENTER has no effect on wrapped text, so the block is measured first and the top moved by
  // hand: a 32-pixel block in a height of 100 starts 34 down. The width stays the same, so both
  // calls wrap alike.
  const QRect block = DrawFormattedText(painter, text, rect, format | DT_CALCRECT);
  QRect placed = rect;
  placed.setTop(rect.top() + (rect.height() - block.height()) / 2);
  DrawFormattedText(painter, text, placed, format);
}

void DrawTiledImage(const QImage& image, QPainter& painter, int left, int top, int right, int bottom,
                    int originX, int originY) {
  const int w = image.width();
  const int h = image.height();
  if (image.isNull() || w <= 0 || h <= 0 || right <= left || bottom <= top) return;
  painter.save();
  // This QRect constructor takes inclusive corners, hence the - 1. Intersecting keeps any clip the
  // caller has set.
  painter.setClipRect(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)), Qt::IntersectClip);
  for (long long y = static_cast<long long>(top) - originY; y <= bottom; y += h) {
    // With left 0, originX 5 and 16-pixel tiles, x runs -5, 11, 27; the clip trims the overhang.
    // The 64-bit counter keeps the subtraction and the steps from overflowing.
    for (long long x = static_cast<long long>(left) - originX; x <= right; x += w) {
      painter.drawImage(QPoint(static_cast<int>(x), static_cast<int>(y)), image);
    }
  }
  painter.restore();
}

void DrawTiledBitmap(int id, QPainter& painter, int left, int top, int right, int bottom, int originX,
                     int originY) {
  DrawTiledImage(SkinRegistry::Shared().Source(id), painter, left, top, right, bottom, originX, originY);
}

bool EnableDebugPrivilege() { return false; }

void ShowRestored(QWidget* window) {
  if (!window) return;
  // Only the minimised bit is cleared, and before show(), so a hidden window does not reappear
  // minimised.
  if (window->windowState() & Qt::WindowMinimized)
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  if (!window->isVisible()) window->show();
}

}  // namespace qx
