// The 8-bit palette image in which the drawing manager computes its pixel
// effects: a QImage of Format_Indexed8 with 256 palette entries. The effect
// formulas count rows from the bottom line (row r is image line H - 1 - r).
//
// Not thread-safe: one owner.
#pragma once

#include <QImage>
#include <cstdint>

namespace qx {

class CCeXDib {
 public:
  // Larger images are refused: sizes reach here from markup.
  static constexpr int kMaxSide = 8192;

  // Releases any previous image and makes a width x height image with 256
  // (black) palette entries. Null when the size is empty, too large, or the
  // memory cannot be had.
  uint8_t* AllocateImage(int width, int height);
  void ReleaseImage();
  // The first byte of the top line (lines are 32-bit aligned); null without image.
  uint8_t* PixelData();

  int Width() const { return image_.width(); }
  int Height() const { return image_.height(); }
  int RowStride() const { return static_cast<int>(image_.bytesPerLine()); }
  // The byte of row r (from the bottom) and column c.
  uint8_t& At(int row, int column) { return image_.scanLine(image_.height() - 1 - row)[column]; }
  void SetPaletteEntry(int index, int red, int green, int blue);
  const QImage& Image() const { return image_; }

 private:
  QImage image_;
};

}  // namespace qx
