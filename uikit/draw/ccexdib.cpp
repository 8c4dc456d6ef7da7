/*
 * Holds one 8-bit image at a time; allocating drops the old one first, even when the new size is
 * refused.
 */
#include "uikit/draw/ccexdib.h"

namespace qx {

uint8_t* CCeXDib::AllocateImage(int width, int height) {
  ReleaseImage();
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return nullptr;
  QImage image(width, height, QImage::Format_Indexed8);
  if (image.isNull()) return nullptr;
  image.setColorTable(QList<QRgb>(256, qRgb(0, 0, 0)));
  image.fill(0);
  image_ = std::move(image);
  return image_.bits();
}

void CCeXDib::ReleaseImage() { image_ = QImage(); }

// bits() detaches shared data, so writes here do not reach copies taken from Image().
uint8_t* CCeXDib::PixelData() { return image_.isNull() ? nullptr : image_.bits(); }

void CCeXDib::SetPaletteEntry(int index, int red, int green, int blue) {
  image_.setColor(index, qRgb(red, green, blue));
}

}  // namespace qx
