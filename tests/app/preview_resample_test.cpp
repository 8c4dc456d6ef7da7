// The preview's area-averaging scaler against the same average worked out
// in floating point: every output pixel is the mean of the source area it
// covers, premultiplied pixels stay premultiplied, and rows fed one at a
// time come out as soon as the source rows they cover are in.
#include "app/preview/decoder/preview_resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace qx::preview {
namespace {

// Random premultiplied pixels (no colour above its alpha), a quarter of
// them opaque.
QImage RandomPicture(QSize size, std::mt19937& random) {
  QImage picture(size, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < size.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
    for (int x = 0; x < size.width(); ++x) {
      const int alpha = random() % 4 == 0 ? 255 : static_cast<int>(random() % 256);
      const auto channel = [&] { return static_cast<int>(random() % (alpha + 1)); };
      row[x] = qRgba(channel(), channel(), channel(), alpha);
    }
  }
  return picture;
}

// The exact mean of the source area under output pixel (x, y), channel c.
double ExactMean(const QImage& source, QSize target, int x, int y, int c) {
  const double sx = double(source.width()) / target.width(), sy = double(source.height()) / target.height();
  const double x0 = x * sx, x1 = (x + 1) * sx, y0 = y * sy, y1 = (y + 1) * sy;
  double sum = 0;
  for (int j = static_cast<int>(y0); j < std::min<double>(std::ceil(y1), source.height()); ++j) {
    const double wy = std::min<double>(j + 1, y1) - std::max<double>(j, y0);
    const std::uint8_t* row = source.constScanLine(j);
    for (int i = static_cast<int>(x0); i < std::min<double>(std::ceil(x1), source.width()); ++i) {
      const double wx = std::min<double>(i + 1, x1) - std::max<double>(i, x0);
      sum += wx * wy * row[i * 4 + c];
    }
  }
  return sum / (sx * sy);
}

QImage Resample(const QImage& source, QSize target) {
  QImage out(target, QImage::Format_ARGB32_Premultiplied);
  out.fill(0);
  AreaResampler resampler(source.size(), &out);
  for (int y = 0; y < source.height(); ++y) {
    std::copy_n(source.constScanLine(y), source.width() * 4, resampler.NextRow());
    resampler.PushRow();
  }
  EXPECT_TRUE(resampler.Done());
  return out;
}

TEST(PreviewAreaResampler, EachPixelIsTheMeanOfTheAreaItCovers) {
  const struct {
    QSize source, target;
  } cases[] = {
      {{9, 7}, {9, 7}},                      // the same size: a copy
      {{40, 30}, {20, 15}},                  // exact halves
      {{2250 / 10, 1500 / 10}, {162, 108}},  // a photo's 3/8 decode into its place
      {{101, 67}, {37, 29}},                 // uneven in both directions
      {{64, 64}, {1, 1}},                    // everything into one pixel
      {{1000, 3}, {13, 1}},                  // wide
      {{5, 300}, {1, 17}},                   // tall
      {{33, 33}, {32, 32}},                  // barely smaller
      {{800, 9}, {7, 8}},                    // many columns a pixel, few rows
  };
  std::mt19937 random(53);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.source.width()) + "x" + std::to_string(c.source.height()) + " into " +
                 std::to_string(c.target.width()) + "x" + std::to_string(c.target.height()));
    const QImage source = RandomPicture(c.source, random);
    const QImage out = Resample(source, c.target);
    int worst = 0, broken = 0;
    for (int y = 0; y < c.target.height(); ++y) {
      const std::uint8_t* row = out.constScanLine(y);
      for (int x = 0; x < c.target.width(); ++x) {
        for (int ch = 0; ch < 4; ++ch)
          worst = std::max(worst, static_cast<int>(std::lround(
                                      std::abs(row[x * 4 + ch] - ExactMean(source, c.target, x, y, ch)))));
        const QRgb pixel = reinterpret_cast<const QRgb*>(row)[x];
        if (std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}) > qAlpha(pixel)) ++broken;
      }
    }
    // Weights down a column are in 256ths: within a unit or two of the
    // exact mean.
    EXPECT_LE(worst, 2);
    EXPECT_EQ(broken, 0) << "pixels with a colour above their alpha";
  }
}

// An output row is written once the last source row it covers is in, not
// at the end: the decoder never holds the picture whole.
TEST(PreviewAreaResampler, RowsComeOutAsTheirSourceRowsArrive) {
  std::mt19937 random(8);
  const QImage source = RandomPicture(QSize(30, 9), random);
  QImage out(QSize(10, 3), QImage::Format_ARGB32_Premultiplied);
  out.fill(0);
  AreaResampler resampler(source.size(), &out);
  const QImage whole = Resample(source, out.size());
  for (int y = 0; y < source.height(); ++y) {
    std::copy_n(source.constScanLine(y), source.width() * 4, resampler.NextRow());
    resampler.PushRow();
    // Output row r covers source rows 3r to 3r + 2.
    for (int r = 0; r < out.height(); ++r) {
      const bool written =
          std::equal(out.constScanLine(r), out.constScanLine(r) + out.width() * 4, whole.constScanLine(r));
      EXPECT_EQ(written, y >= 3 * r + 2) << "after source row " << y << ", output row " << r;
    }
  }
}

}  // namespace
}  // namespace qx::preview
