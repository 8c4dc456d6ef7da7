#include "uikit/draw/painter_area.h"

#include <QPaintDevice>

namespace qx {
namespace {

const QImage* PainterImage(const QPainter& painter) {
  const QPaintDevice* device = painter.device();
  if (device == nullptr || device->devType() != QInternal::Image) return nullptr;
  return static_cast<const QImage*>(device);
}

QPoint DeviceOffset(const QPainter& painter) {
  const QTransform transform = painter.deviceTransform();
  return QPoint(qRound(transform.dx()), qRound(transform.dy()));
}

}  // namespace

bool CanReadPainterArea(const QPainter& painter) { return PainterImage(painter) != nullptr; }

QImage ReadPainterArea(const QPainter& painter, const QRect& area) {
  const QImage* image = PainterImage(painter);
  if (image == nullptr) return QImage();
  return image->copy(area.translated(DeviceOffset(painter))).convertToFormat(QImage::Format_ARGB32);
}

void WritePainterArea(QPainter& painter, const QPoint& topLeft, const QImage& pixels) {
  QImage opaque = pixels.convertToFormat(QImage::Format_ARGB32);
  opaque.reinterpretAsFormat(QImage::Format_RGB32);
  painter.save();
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(topLeft, opaque);
  painter.restore();
}

}  // namespace qx
