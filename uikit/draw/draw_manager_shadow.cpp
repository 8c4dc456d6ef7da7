// The drop shadow: the painted area darkened under a mask, hard or blurred
// with a box filter of running sums (the cost does not grow with the blur).
#include <algorithm>

#include "uikit/draw/draw_manager.h"
#include "uikit/draw/painter_area.h"

namespace qx {
namespace {

// Makes the window odd so that it has a centre pixel: 4 becomes 5, and anything below 1 becomes 1,
// which means no blur. A blur above kMaxSide returns kMaxSide + 1, which PaintShadow refuses.
int OddBlur(int blur) {
  if (blur < 1) return 1;
  if (blur > CPPDrawManager::kMaxSide) return CPPDrawManager::kMaxSide + 1;
  return blur % 2 == 0 ? blur + 1 : blur;
}

}  // namespace

// Each result is the sum of the blurX by blurY window whose top left corner is at that position,
// so the output shrinks by the window size less one. A window that does not fit, or too few
// values, gives an empty vector.
std::vector<uint64_t> CPPDrawManager::BoxSum(const std::vector<uint8_t>& values, int width, int height,
                                             int blurX, int blurY) {
  const int outWidth = width - blurX + 1;
  const int outHeight = height - blurY + 1;
  if (blurX < 1 || blurY < 1 || outWidth < 1 || outHeight < 1 ||
      values.size() < static_cast<size_t>(width) * static_cast<size_t>(height)) {
    return {};
  }
  // Horizontal window sums of every row, then vertical sums of those.
  std::vector<uint64_t> rows(static_cast<size_t>(outWidth) * height);
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = values.data() + static_cast<size_t>(y) * width;
    uint64_t* out = rows.data() + static_cast<size_t>(y) * outWidth;
    uint64_t sum = 0;
    for (int x = 0; x < blurX; ++x) sum += in[x];
    out[0] = sum;
    for (int x = 1; x < outWidth; ++x) {
      // The window moves by one: the entering value is added and the leaving one taken off. For 1,
      // 2, 3, 4 and a window of 3, the sum 6 becomes 6 + 4 - 1 = 9.
      sum += in[x + blurX - 1];
      sum -= in[x - 1];
      out[x] = sum;
    }
  }
  std::vector<uint64_t> sums(static_cast<size_t>(outWidth) * outHeight);
  for (int x = 0; x < outWidth; ++x) {
    uint64_t sum = 0;
    for (int y = 0; y < blurY; ++y) sum += rows[static_cast<size_t>(y) * outWidth + x];
    sums[x] = sum;
    for (int y = 1; y < outHeight; ++y) {
      sum += rows[static_cast<size_t>(y + blurY - 1) * outWidth + x];
      sum -= rows[static_cast<size_t>(y - 1) * outWidth + x];
      sums[static_cast<size_t>(y) * outWidth + x] = sum;
    }
  }
  return sums;
}

std::vector<double> CPPDrawManager::BlurMask(const QImage& mask, int blurX, int blurY) {
  const int cx = mask.width();
  const int cy = mask.height();
  if (cx <= 0 || cy <= 0 || blurX < 1 || blurY < 1) return {};
  const int padX = blurX / 2;
  const int padY = blurY / 2;
  const int paddedWidth = cx + blurX - 1;
  const int paddedHeight = cy + blurY - 1;
  // The border of 255 stands for no shadow beyond the mask, and its size makes up for what BoxSum
  // cuts off, so there is one factor for each mask pixel.
  std::vector<uint8_t> padded(static_cast<size_t>(paddedWidth) * paddedHeight, 255);
  const QImage pixels = mask.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < cy; ++y) {
    const auto* in = reinterpret_cast<const uint32_t*>(pixels.constScanLine(y));
    uint8_t* out = padded.data() + static_cast<size_t>(y + padY) * paddedWidth + padX;
    for (int x = 0; x < cx; ++x) out[x] = static_cast<uint8_t>(in[x] & 0xFF);
  }
  const std::vector<uint64_t> sums = BoxSum(padded, paddedWidth, paddedHeight, blurX, blurY);
  // The sum of an all-white window, so white gives 1 and black 0. One black pixel in a white 3 x 3
  // window gives 8 / 9.
  const double scale = static_cast<double>(blurX) * blurY * 255.0;
  std::vector<double> factors(sums.size());
  for (size_t i = 0; i < sums.size(); ++i) factors[i] = static_cast<double>(sums[i]) / scale;
  return factors;
}

void CPPDrawManager::PaintShadow(QPainter& painter, int x, int y, int cx, int cy, const QImage& shadowMask,
                                 bool soft, int blurX, int blurY) {
  if (shadowMask.isNull() || cx <= 0 || cy <= 0 || cx > kMaxSide || cy > kMaxSide) return;
  if (!CanReadPainterArea(painter)) return;
  QImage a(cx, cy, QImage::Format_ARGB32);
  if (a.isNull()) return;
  std::vector<double> factors;
  if (soft) {
    blurX = OddBlur(blurX);
    blurY = OddBlur(blurY);
    if (blurX > kMaxSide || blurY > kMaxSide) return;
    // White means no darkening. If the blur is as large as the area, nothing is copied in and the
    // painted pixels stay unchanged.
    a.fill(0xFFFFFFFF);
    // The mask shrinks by the blur so that the soft edge fades out inside cx by cy: at width 40
    // and blur 5 it is 35 wide and starts at 2.
    const int innerWidth = cx - blurX;
    const int innerHeight = cy - blurY;
    // The mask's values are copied as they are: its pixels have alpha 0.
    if (innerWidth > 0 && innerHeight > 0) {
      CopyPixels(a, StretchPixels(shadowMask, innerWidth, innerHeight), QPoint(blurX / 2, blurY / 2));
    }
    factors = BlurMask(a, blurX, blurY);
  } else {
    a.fill(0);
    CopyPixels(a, shadowMask, QPoint(0, 0));
  }
  QImage b = ReadPainterArea(painter, QRect(x, y, cx, cy));
  for (int row = 0; row < cy; ++row) {
    auto* out = reinterpret_cast<uint32_t*>(b.scanLine(row));
    const auto* maskRow = reinterpret_cast<const uint32_t*>(a.constScanLine(row));
    for (int column = 0; column < cx; ++column) {
      const double f =
          soft ? factors[static_cast<size_t>(row) * cx + column] : (maskRow[column] & 0xFF) / 255.0;
      // A factor of 1 leaves the pixel untouched; lower ones scale each channel towards black, 200
      // at 0.25 becoming 50.
      if (f < 0 || f >= 1) continue;
      const uint32_t p = out[column];
      out[column] = (static_cast<uint32_t>(((p >> 16) & 0xFF) * f) << 16) |
                    (static_cast<uint32_t>(((p >> 8) & 0xFF) * f) << 8) |
                    static_cast<uint32_t>((p & 0xFF) * f);
    }
  }
  WritePainterArea(painter, QPoint(x, y), b);
}

}  // namespace qx
