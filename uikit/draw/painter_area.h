// Reading back and replacing pixels under a painter, for the drawing
// operations that combine with what is already painted. Works when the
// painter paints on a QImage; coordinates are the painter's, shifted by its
// translation.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>

namespace qx {

// Whether the painter's pixels can be read back.
bool CanReadPainterArea(const QPainter& painter);
// The painted pixels of `area` as ARGB32 (outside the device: 0).
QImage ReadPainterArea(const QPainter& painter, const QRect& area);
// Replaces the pixels at `topLeft` with `pixels`; their alpha bytes are not
// copied (the results of these operations are opaque colours).
void WritePainterArea(QPainter& painter, const QPoint& topLeft, const QImage& pixels);

}  // namespace qx
