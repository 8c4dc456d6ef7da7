/*
 * Moves raw 32-bit pixels between images and under a painter without blending. The painter must be
 * painting on a QImage for reading. A caller checks CanReadPainterArea, takes the painted pixels
 * with ReadPainterArea, combines them with its own, and puts the result back with
 * WritePainterArea. StretchPixels and CopyPixels prepare the operands. No state is kept between
 * calls.
 */
#include "uikit/draw/painter_area.h"

#include <QPaintDevice>
#include <algorithm>

namespace qx {
namespace {

const QImage* PainterImage(const QPainter& painter) {
  const QPaintDevice* device = painter.device();
  // The device type is checked before the cast; a painter on a widget or pixmap gives null here.
  if (device == nullptr || device->devType() != QInternal::Image) return nullptr;
  return static_cast<const QImage*>(device);
}

QPoint DeviceOffset(const QPainter& painter) {
  const QTransform transform = painter.deviceTransform();
  return QPoint(qRound(transform.dx()), qRound(transform.dy()));
}

}  // namespace

QImage StretchPixels(const QImage& image, int cx, int cy) {
  const QImage source = image.convertToFormat(QImage::Format_ARGB32);
  if (source.isNull() || cx <= 0 || cy <= 0) return QImage();
  if (source.width() == cx && source.height() == cy) return source;
  QImage scaled(cx, cy, QImage::Format_ARGB32);
  if (scaled.isNull()) return QImage();
  const int64_t sw = source.width(), sh = source.height();
  for (int y = 0; y < cy; ++y) {
    // The products are 64-bit, so large sizes do not overflow. As y < cy, the index stays below
    // sh: 3 rows stretched to 5 read rows 0, 0, 1, 1, 2.
    const auto* in = reinterpret_cast<const uint32_t*>(source.constScanLine(static_cast<int>(y * sh / cy)));
    auto* out = reinterpret_cast<uint32_t*>(scaled.scanLine(y));
    for (int x = 0; x < cx; ++x) out[x] = in[x * sw / cx];
  }
  return scaled;
}

void CopyPixels(QImage& target, const QImage& pixels, const QPoint& at) {
  const QImage source = pixels.convertToFormat(QImage::Format_ARGB32);
  // With no overlap the rectangle is empty and the loop does not run. With at.x() = -2,
  // area.left() is 0 and each row is read from source pixel 2.
  const QRect area = QRect(at, source.size()).intersected(target.rect());
  for (int y = area.top(); y <= area.bottom(); ++y) {
    const auto* in =
        reinterpret_cast<const uint32_t*>(source.constScanLine(y - at.y())) + (area.left() - at.x());
    auto* out = reinterpret_cast<uint32_t*>(target.scanLine(y)) + area.left();
    std::copy(in, in + area.width(), out);
  }
}

bool CanReadPainterArea(const QPainter& painter) { return PainterImage(painter) != nullptr; }

QImage ReadPainterArea(const QPainter& painter, const QRect& area) {
  const QImage* image = PainterImage(painter);
  if (image == nullptr) return QImage();
  return image->copy(area.translated(DeviceOffset(painter))).convertToFormat(QImage::Format_ARGB32);
}

void WritePainterArea(QPainter& painter, const QPoint& topLeft, const QImage& pixels) {
  // The results carry alpha 0 (as the drawing code's own pixels do); they are
  // opaque colours, so the alpha byte is set before they reach the device,
  // whatever its format.
  QImage opaque = pixels.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < opaque.height(); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(opaque.scanLine(y));
    for (int x = 0; x < opaque.width(); ++x) row[x] |= 0xFF000000u;
  }
  painter.save();
  // Source mode overwrites the destination instead of blending; save and restore keep the caller's
  // own mode.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(topLeft, opaque);
  painter.restore();
}

}  // namespace qx
