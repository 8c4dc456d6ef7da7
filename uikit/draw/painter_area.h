// Reading back and replacing pixels under a painter, for the drawing
// operations that combine with what is already painted. Works when the
// painter paints on a QImage; coordinates are the painter's, shifted by its
// translation.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>

namespace qx {

// The whole image scaled to cx x cy by the nearest pixel, as ARGB32 whose
// pixel values move unchanged, alpha 0 included (Qt's own scaling and
// drawing would premultiply and so lose the colour of such pixels).
QImage StretchPixels(const QImage& image, int cx, int cy);

// Copies pixel values into an ARGB32 target at `at`, clipped to it, as they
// are (no blending, no premultiplication).
void CopyPixels(QImage& target, const QImage& pixels, const QPoint& at);

// Whether the painter's pixels can be read back.
bool CanReadPainterArea(const QPainter& painter);
// The painted pixels of `area` as ARGB32 (outside the device: 0).
QImage ReadPainterArea(const QPainter& painter, const QRect& area);
// Replaces the pixels at `topLeft` with `pixels`; their alpha bytes are not
// copied (the results of these operations are opaque colours).
void WritePainterArea(QPainter& painter, const QPoint& topLeft, const QImage& pixels);

}  // namespace qx
