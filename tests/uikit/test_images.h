// Small helpers of the toolkit's tests: synthetic images and pixel probes.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

#include "uikit/base/colorref.h"

namespace qx::test {

// 96 dots per inch, as every render of the suite.
inline constexpr int kDotsPerMetre = 3780;

inline QImage SolidImage(int width, int height, QColor colour,
                         QImage::Format format = QImage::Format_ARGB32) {
  QImage image(width, height, format);
  image.setDotsPerMeterX(kDotsPerMetre);
  image.setDotsPerMeterY(kDotsPerMetre);
  image.fill(colour);
  return image;
}

// The colour of a pixel as 0x00BBGGRR, alpha ignored.
inline Colorref PixelColour(const QImage& image, int x, int y) { return FromQColor(image.pixelColor(x, y)); }

inline QImage Grab(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// Whether any pixel of the rectangle has the colour.
inline bool ContainsColour(const QImage& image, const QRect& rect, Colorref colour) {
  const QRect area = rect.intersected(image.rect());
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (PixelColour(image, x, y) == colour) return true;
  return false;
}

}  // namespace qx::test
