// The drawing manager: exact effects with a fixed random sequence, images,
// masks, shadows, blending, frames, and sizes that must not crash.
#include <gtest/gtest.h>

#include <QPainter>
#include <QPicture>
#include <random>

#include "test_images.h"
#include "uikit/draw/draw_manager.h"

namespace qx {
namespace {

// Red and blue differ in each of the three colours, so mixing up the channel order changes all of
// them.
constexpr Colorref kBegin = Rgb(200, 40, 0);
constexpr Colorref kMiddle = Rgb(10, 20, 30);
constexpr Colorref kEnd = Rgb(0, 100, 252);

// RGB32 has no alpha channel, so comparing two canvases compares their colours alone.
QImage Canvas(int w, int h, QColor colour = Qt::white) {
  return test::SolidImage(w, h, colour, QImage::Format_RGB32);
}

// A manager whose random numbers are all `value`.
CPPDrawManager FixedRandom(int value) {
  CPPDrawManager manager;
  // The value is captured by copy, because the parameter is gone by the time the returned manager
  // draws.
  manager.SetRandomSource([value] { return value; });
  return manager;
}

TEST(Gradient, SixtyFourBandsFromBeginTowardsEnd) {
  CPPDrawManager manager;
  QImage canvas = Canvas(64, 1);
  QPainter painter(&canvas);
  manager.FillBackground(painter, kEffectHGradient, QRect(0, 0, 64, 1), kBegin, kMiddle, kEnd, 5);
  painter.end();
  for (int i = 0; i < 64; ++i) {
    // With 64 pixels each band is one pixel wide. For i = 63 the weights are 1 and 63, so blue is
    // (0 x 1 + 252 x 63) >> 6 = 248 and stops short of the 252 of kEnd.
    const Colorref expected = Rgb((RedOf(kBegin) * (64 - i) + RedOf(kEnd) * i) >> 6,
                                  (GreenOf(kBegin) * (64 - i) + GreenOf(kEnd) * i) >> 6,
                                  (BlueOf(kBegin) * (64 - i) + BlueOf(kEnd) * i) >> 6);
    EXPECT_EQ(test::PixelColour(canvas, i, 0), expected) << i;
  }
  EXPECT_EQ(test::PixelColour(canvas, 0, 0), kBegin);
  EXPECT_NE(test::PixelColour(canvas, 63, 0), kEnd);  // the end colour itself is never reached
}

TEST(Gradient, NarrowerThanSixtyFourSkipsEmptyBands) {
  CPPDrawManager manager;
  QImage canvas = Canvas(10, 3);
  QPainter painter(&canvas);
  manager.PaintGradientBands(painter, QRect(0, 0, 10, 3), Rgb(0, 0, 0), Rgb(64, 128, 255), true);
  painter.end();
  // Bands whose edges coincide are left out: pixel x shows the last band
  // starting at x, the one whose far edge lies beyond it.
  for (int x = 0; x < 10; ++x) {
    // Finds the last band that starts at or before x. For x = 0 that is band 6, since 60 >> 6 is 0
    // while band 7 starts at 70 >> 6 = 1; the pixel is therefore Rgb(6, 12, 23).
    int band = 63;
    while (((band * 10) >> 6) > x) --band;
    EXPECT_EQ(test::PixelColour(canvas, x, 1), Rgb((64 * band) >> 6, (128 * band) >> 6, (255 * band) >> 6))
        << x;
  }
}

TEST(Gradient, CentredAndThreeColourSplitAtTheMiddle) {
  CPPDrawManager manager;
  // Halves of 64 pixels: one pixel per band, so each half starts with its from colour.
  QImage canvas = Canvas(128, 10);
  QPainter painter(&canvas);
  manager.FillBackground(painter, kEffectHCGradient, QRect(0, 0, 128, 10), kBegin, kMiddle, kEnd, 0);
  painter.end();
  EXPECT_EQ(test::PixelColour(canvas, 0, 5), kBegin);
  // The second half runs back from kEnd to kBegin, and its first band is the pure from colour.
  // This is the one place where the end colour appears unmixed.
  EXPECT_EQ(test::PixelColour(canvas, 64, 5), kEnd);
  // Pixel 127 is band 63 of the way back, with weights 1 for kEnd and 63 for kBegin. Pixel 1 is
  // band 1 of the way out and has the same weights, so the two halves mirror each other, shifted
  // by one pixel.
  EXPECT_EQ(test::PixelColour(canvas, 127, 5), test::PixelColour(canvas, 1, 5));
  QImage vertical = Canvas(10, 128);
  QPainter vpainter(&vertical);
  manager.FillBackground(vpainter, kEffect3VGradient, QRect(0, 0, 10, 128), kBegin, kMiddle, kEnd, 0);
  vpainter.end();
  EXPECT_EQ(test::PixelColour(vertical, 5, 0), kBegin);
  EXPECT_EQ(test::PixelColour(vertical, 5, 64), kMiddle);
}

TEST(EffectDib, PaletteRunsFromEndOverMiddleToBegin) {
  CPPDrawManager manager = FixedRandom(0);
  ASSERT_TRUE(manager.RenderEffectDib(QRect(0, 0, 4, 4), kEffectNoise, 0, kBegin, kMiddle, kEnd));
  const QImage& image = manager.EffectDib().Image();
  ASSERT_EQ(image.format(), QImage::Format_Indexed8);
  ASSERT_EQ(image.colorCount(), 256);
  EXPECT_EQ(FromQColor(QColor(image.color(0))), kEnd);
  EXPECT_EQ(FromQColor(QColor(image.color(255))), kBegin);
  // The pure middle colour has no entry of its own. Red is (127 x 10 + 200) / 128 = 11 here and (0
  // + 127 x 10) / 128 = 9 at index 127, on either side of the 10 in kMiddle.
  EXPECT_EQ(FromQColor(QColor(image.color(128))), Rgb((127 * RedOf(kMiddle) + RedOf(kBegin)) / 128,
                                                      (127 * GreenOf(kMiddle) + GreenOf(kBegin)) / 128,
                                                      (127 * BlueOf(kMiddle) + BlueOf(kBegin)) / 128));
  EXPECT_EQ(FromQColor(QColor(image.color(127))),
            Rgb((RedOf(kEnd) + 127 * RedOf(kMiddle)) / 128, (GreenOf(kEnd) + 127 * GreenOf(kMiddle)) / 128,
                (BlueOf(kEnd) + 127 * BlueOf(kMiddle)) / 128));
}

TEST(EffectDib, NoiseWithoutGranularityIsFlat) {
  for (int value : {0, 32766, 32767}) {
    CPPDrawManager manager = FixedRandom(value);
    ASSERT_TRUE(manager.RenderEffectDib(QRect(0, 0, 8, 5), kEffectNoise, 0, kBegin, kMiddle, kEnd));
    const QImage& image = manager.EffectDib().Image();
    // Of the three values 32767 alone lifts the index by one, as a whole-number division by 32767
    // would; 0 and 32766 both leave it at 128.
    const int expected = value == 32767 ? 129 : 128;
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(image.pixelIndex(x, y), expected) << value;
  }
}

TEST(EffectDib, HorizontalShadeRisesFromBottomToTop) {
  // Random 16383 with granularity 5: D = 32767 / 10 = 3276, n = 16383 / 3276 - 5 = 0.
  CPPDrawManager manager = FixedRandom(16383);
  const int h = 50, g = 5;
  ASSERT_TRUE(manager.RenderEffectDib(QRect(0, 0, 3, h), kEffectHShade, g, kBegin, kMiddle, kEnd));
  const QImage& image = manager.EffectDib().Image();
  EXPECT_EQ(image.pixelIndex(1, h - 1), g);  // the bottom line is row 0
  // 49 x 245 / 50 is cut to 240, and adding 5 gives 245. The granularity is left free at both ends
  // of the palette, so noise of up to 5 either way stays within 0 to 255.
  EXPECT_EQ(image.pixelIndex(1, 0), ((h - 1) * (255 - 2 * g)) / h + g);
  EXPECT_GT(image.pixelIndex(1, 0), 240);
}

TEST(EffectDib, HardBumpBevelsOnlyFromSixPixels) {
  // As worked out for the shade, random 16383 with granularity 5 adds no noise, so the pixels can
  // be predicted exactly.
  CPPDrawManager narrow = FixedRandom(16383);
  CPPDrawManager reference = FixedRandom(16383);
  ASSERT_TRUE(narrow.RenderEffectDib(QRect(0, 0, 5, 20), kEffectHardBump, 5, kBegin, kMiddle, kEnd));
  // Without bevels every column of a row holds the bump's value.
  const QImage& image = narrow.EffectDib().Image();
  for (int y = 0; y < 20; ++y) {
    // Rows count from the bottom in the formula, while pixelIndex counts from the top. For y = 0,
    // r is 19, t is 242 - 127 = 115, the cube over 16384 is 92, and 92 x 118 / 128 + 128 is 212.
    // At the bottom, r = 0 gives t = -127 and the index 13. The divisions cut towards zero, so
    // their order matters.
    const int r = 19 - y;
    const int t = (255 * r) / 20 - 127;
    const int expected = static_cast<uint8_t>(((t * t * t / 16384) * (128 - 10)) / 128 + 128);
    for (int x = 0; x < 5; ++x) ASSERT_EQ(image.pixelIndex(x, y), expected) << x << "," << y;
  }
  ASSERT_TRUE(reference.RenderEffectDib(QRect(0, 0, 60, 20), kEffectHardBump, 5, kBegin, kMiddle, kEnd));
  const QImage& wide = reference.EffectDib().Image();
  // Both pixels are in one row and would share the bump's value, so a difference comes from the
  // bevel at the edge.
  EXPECT_NE(wide.pixelIndex(0, 10), wide.pixelIndex(30, 10));  // the left bevel
}

TEST(EffectDib, DegenerateSizesFillWithTheBeginColour) {
  CPPDrawManager manager;
  // A height of 1, a width of 0 and a width of 9000 are each refused with false, and the caller
  // has to fill the area some other way.
  EXPECT_FALSE(manager.RenderEffectDib(QRect(0, 0, 10, 1), kEffectHardBump, 5, kBegin, kMiddle, kEnd));
  EXPECT_FALSE(manager.RenderEffectDib(QRect(0, 0, 0, 10), kEffectMetal, 5, kBegin, kMiddle, kEnd));
  EXPECT_FALSE(manager.RenderEffectDib(QRect(0, 0, 9000, 2), kEffectNoise, 5, kBegin, kMiddle, kEnd));
  QImage canvas = Canvas(12, 3);
  QPainter painter(&canvas);
  // FillBackground goes on after that refusal and fills the rectangle with kBegin; row 0 lies
  // outside it and stays white.
  manager.FillBackground(painter, kEffectHardBump, QRect(1, 1, 10, 1), kBegin, kMiddle, kEnd, 5);
  painter.end();
  EXPECT_EQ(test::PixelColour(canvas, 5, 1), kBegin);
  EXPECT_EQ(test::PixelColour(canvas, 5, 0), Rgb(255, 255, 255));
  // Every effect on tiny and thin rectangles paints without crashing.
  for (int effect = -1; effect <= 16; ++effect) {
    for (const QRect& rect : {QRect(0, 0, 1, 1), QRect(0, 0, 1, 7), QRect(0, 0, 7, 1), QRect(0, 0, 2, 2)}) {
      QImage small = Canvas(8, 8);
      QPainter p(&small);
      // With granularity 255 a span such as 255 - 2 x g turns negative, to -255, so the arithmetic
      // is pushed to its limits along with the rectangle.
      manager.FillBackground(p, effect, rect, kBegin, kMiddle, kEnd, 255);
    }
  }
}

TEST(EffectDib, MetalAndBumpsStayInsideThePicture) {
  CPPDrawManager manager;  // the default generator
  // Relies on the effects between these two constants having consecutive numbers.
  for (int effect = kEffectNoise; effect <= kEffectMetal; ++effect) {
    // 37 is not a multiple of 4, so the lines of the 8-bit image are padded to 40 bytes. Code that
    // steps by the width instead of the line length would drift.
    ASSERT_TRUE(manager.RenderEffectDib(QRect(0, 0, 37, 23), effect, 5, kBegin, kMiddle, kEnd)) << effect;
    EXPECT_EQ(manager.EffectDib().Image().size(), QSize(37, 23));
  }
}

TEST(MakeEffectBitmap, AppliesEffectsInOrderAndKeepsAlpha) {
  CPPDrawManager manager;
  QImage source(1, 1, QImage::Format_RGB32);  // no alpha channel: taken with alpha 0
  struct Case {
    uint32_t pixel;
    uint32_t effect;
    uint32_t expected;
  };
  // Worked in hex: 0x80 is 128, and x 0.75 gives 96 or 0x60; 0xC8 is 200, and x 1.25 gives 250 or
  // 0xFA; 0xE0 is 224 and would give 280, so it stops at 0xFF. Gray then darker takes red 255 to
  // 76 and on to 57, which is 0x39. Inverting turns 0x11 into 0xEE and leaves the top byte at 0.
  const Case cases[] = {
      {0x00646464, kImageGray, 0x00646464},
      {0x00FF0000, kImageGray, 0x004C4C4C},                       // 255 x 0.299 = 76
      {0x00808080, kImageDarker, 0x00606060},                     // x 0.75
      {0x00C8C8C8, kImageLighter, 0x00FAFAFA},                    // x 1.25
      {0x00E0E0E0, kImageLighter, 0x00FFFFFF},                    // at most 255
      {0x00FF0000, kImageGray | kImageDarker, 0x00393939},        // gray first, then darker
      {0x00102030, kImageOneColor, 0x00112233},                   // the one colour
      {0x00102030, kImageOneColor | kImageInverted, 0x00EEDDCC},  // then inverted
      {0x00102030, kImageInverted, 0x00EFDFCF},
  };
  for (const Case& c : cases) {
    // The FF written to the top byte is not taken over as alpha, since the RGB32 format declares
    // none.
    source.setPixel(0, 0, 0xFF000000 | c.pixel);
    const QImage result = manager.MakeEffectBitmap(source, 1, 1, c.effect, false, 0, Rgb(0x11, 0x22, 0x33));
    // Reads the raw word, so the alpha byte is compared together with the colour.
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(result.constScanLine(0))[0], c.expected)
        << std::hex << c.pixel << " effect " << c.effect;
  }
  EXPECT_FALSE(manager.AlphaFlag());
}

TEST(MakeEffectBitmap, OnlyPixelsWithoutAlphaMatchTheMask) {
  CPPDrawManager manager;
  QImage source(2, 1, QImage::Format_ARGB32);
  source.setPixel(0, 0, 0x00FF00FF);  // alpha 0, magenta
  source.setPixel(1, 0, 0x80FF00FF);  // alpha 128, magenta
  // The one colour is white and inversion turns it black, so pixels that don't match the mask
  // colour come out black and matching ones white. The requested width of 3 exceeds the source by
  // one pixel.
  const QImage mask = manager.MakeEffectBitmap(source, 3, 1, kImageOneColor | kImageInverted, true,
                                               Rgb(255, 0, 255), Rgb(255, 255, 255));
  const auto* row = reinterpret_cast<const uint32_t*>(mask.constScanLine(0));
  EXPECT_EQ(row[0], 0x00FFFFFFu);  // transparent: white
  EXPECT_EQ(row[1], 0x80000000u);  // a pixel with alpha never matches: black, alpha kept
  EXPECT_EQ(row[2], 0x00000000u);  // beyond the source (a zero pixel, not the mask colour): black
  // Set by the second pixel, whose alpha is 128; in the test before this one no pixel brought
  // alpha along and the flag stayed off.
  EXPECT_TRUE(manager.AlphaFlag());
}

TEST(PaintBitmap, MaskColourLeavesTheBackground) {
  CPPDrawManager manager;
  QImage bitmap(2, 2, QImage::Format_RGB32);
  bitmap.fill(QColor(255, 0, 255));
  bitmap.setPixelColor(0, 0, QColor(10, 20, 30));
  QImage canvas = Canvas(6, 6, QColor(1, 2, 3));
  QPainter painter(&canvas);
  manager.PaintBitmap(painter, 1, 1, 4, 4, bitmap, true, Rgb(255, 0, 255), 0, false, 0, 0, 0, 0, 0);
  painter.end();
  // Each source pixel covers 2 x 2 on the canvas, so the one coloured pixel fills (1, 1) to (2,
  // 2). Its colour must arrive unmixed: smoothing would blend in magenta, which then no longer
  // matches the mask.
  EXPECT_EQ(test::PixelColour(canvas, 1, 1), Rgb(10, 20, 30));  // scaled 2 x 2 -> 4 x 4
  EXPECT_EQ(test::PixelColour(canvas, 2, 2), Rgb(10, 20, 30));
  EXPECT_EQ(test::PixelColour(canvas, 3, 3), Rgb(1, 2, 3));
  EXPECT_EQ(test::PixelColour(canvas, 0, 0), Rgb(1, 2, 3));
  EXPECT_FALSE(manager.AlphaFlag());
}

TEST(PaintBitmap, ImagesWithAlphaBlendStraight) {
  CPPDrawManager manager;
  QImage bitmap = test::SolidImage(1, 1, QColor(255, 0, 0, 51));  // a = 0.2
  QImage canvas = Canvas(3, 3, QColor(0, 0, 200));
  QPainter painter(&canvas);
  manager.PaintBitmap(painter, 1, 1, 1, 1, bitmap, false, 0, 0, false, 0, 0, 0, 0, 0);
  painter.end();
  EXPECT_TRUE(manager.AlphaFlag());
  // Straight alpha multiplies the source while blending: red is 255 x 0.2 = 51 and blue 200 x 0.8
  // = 160. Taken as premultiplied, red would stay at 255.
  EXPECT_EQ(test::PixelColour(canvas, 1, 1), Rgb(51, 0, 160));
  EXPECT_EQ(test::PixelColour(canvas, 0, 0), Rgb(0, 0, 200));
}

TEST(PaintBitmap, ResultsAreOpaqueOnEveryTarget) {
  // Drawing code keeps alpha 0 in its pixels; what reaches the target must
  // still be opaque, or a window shows holes where the picture is.
  CPPDrawManager manager;
  QImage bitmap(2, 2, QImage::Format_RGB32);
  bitmap.fill(QColor(10, 20, 30));
  // The second format stores a real alpha for the target, so pixels written with alpha 0 would
  // remain see-through there.
  for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
    QImage canvas = test::SolidImage(6, 6, Qt::white, format);
    QPainter painter(&canvas);
    manager.PaintBitmap(painter, 1, 1, 4, 4, bitmap, false, 0, kImageSoftShadow, true, 1, 1, 3, 3,
                        Rgb(0, 0, 0));
    painter.end();
    for (int y = 0; y < 6; ++y) {
      // Looks at the raw words, because a comparison of colours would not notice a wrong alpha
      // byte.
      const auto* row = reinterpret_cast<const uint32_t*>(canvas.constScanLine(y));
      for (int x = 0; x < 6; ++x) ASSERT_EQ(row[x] >> 24, 0xFFu) << x << "," << y << " format " << format;
    }
    EXPECT_EQ(test::PixelColour(canvas, 2, 2), Rgb(10, 20, 30));
  }
}

TEST(BlendStraightAlpha, FollowsTheFormula) {
  CPPDrawManager manager;
  QImage source(3, 1, QImage::Format_ARGB32);
  source.setPixel(0, 0, qRgba(100, 200, 0, 0));
  source.setPixel(1, 0, qRgba(100, 200, 0, 255));
  source.setPixel(2, 0, qRgba(255, 255, 255, 128));
  QImage canvas = Canvas(5, 1, QColor(10, 20, 30));
  QPainter painter(&canvas);
  manager.BlendStraightAlpha(painter, 1, 0, 3, 1, source);
  painter.end();
  // The source pixel has a colour but alpha 0, so the background must stay as it was. Source pixel
  // n lands on canvas pixel n + 1.
  EXPECT_EQ(test::PixelColour(canvas, 1, 0), Rgb(10, 20, 30));
  EXPECT_EQ(test::PixelColour(canvas, 2, 0), Rgb(100, 200, 0));
  const double a = 128 / 255.0;
  // The result is cut and not rounded: with a = 0.502 red is 4.98 + 128 = 132.98 and becomes 132;
  // green and blue become 137 and 142.
  EXPECT_EQ(test::PixelColour(canvas, 3, 0),
            Rgb(int(10 * (1 - a) + 255 * a), int(20 * (1 - a) + 255 * a), int(30 * (1 - a) + 255 * a)));
  EXPECT_EQ(test::PixelColour(canvas, 4, 0), Rgb(10, 20, 30));
}

TEST(PaintStripImage, IndexBeyondTheGridDrawsNothing) {
  CPPDrawManager manager;
  QImage strip(6, 4, QImage::Format_RGB32);  // 3 x 2 cells of 2 x 2
  for (int i = 0; i < 6; ++i) {
    const QColor colour(40 * i, 10, 10);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) strip.setPixelColor(2 * (i % 3) + x, 2 * (i / 3) + y, colour);
  }
  QImage canvas = Canvas(2, 2);
  QPainter painter(&canvas);
  // Index 4 in a grid of three columns is column 1 of row 1, whose red is 40 x 4 = 160.
  manager.PaintStripImage(painter, 0, 0, 2, 2, strip, 4, 2, 2, false, 0, 0, false, 0, 0, 0, 0, 0);
  EXPECT_EQ(test::PixelColour(canvas, 0, 0), Rgb(160, 10, 10));
  canvas.fill(Qt::white);
  // The grid holds indices 0 to 5, so 6 is the first one past its end.
  manager.PaintStripImage(painter, 0, 0, 2, 2, strip, 6, 2, 2, false, 0, 0, false, 0, 0, 0, 0, 0);
  manager.PaintStripImage(painter, 0, 0, 2, 2, strip, -1, 2, 2, false, 0, 0, false, 0, 0, 0, 0, 0);
  // A cell of 7 is wider than the strip of 6, so no whole column fits and even index 0 has no
  // cell.
  manager.PaintStripImage(painter, 0, 0, 2, 2, strip, 0, 7, 2, false, 0, 0, false, 0, 0, 0, 0, 0);
  // A cell width of 0 has to be caught before it is used to divide the strip into columns.
  manager.PaintStripImage(painter, 0, 0, 2, 2, strip, 0, 0, 2, false, 0, 0, false, 0, 0, 0, 0, 0);
  painter.end();
  EXPECT_EQ(test::PixelColour(canvas, 0, 0), Rgb(255, 255, 255));
}

TEST(BoxSum, MatchesANaiveWindowSum) {
  // The fixed seed gives the same values on each run.
  std::mt19937 generator(7);
  for (const auto& [w, h, bx, by] : {std::tuple{17, 9, 3, 5}, {31, 23, 7, 1}, {8, 8, 8, 8}, {40, 3, 1, 3}}) {
    std::vector<uint8_t> values(w * h);
    for (auto& v : values) v = static_cast<uint8_t>(generator());
    const std::vector<uint64_t> sums = CPPDrawManager::BoxSum(values, w, h, bx, by);
    // One sum for each place where the whole window fits: 17 x 9 with a 3 x 5 window gives 15 x 5
    // = 75 sums, and a window as large as the data gives exactly one.
    const int ow = w - bx + 1, oh = h - by + 1;
    ASSERT_EQ(sums.size(), size_t(ow * oh));
    for (int y = 0; y < oh; ++y)
      for (int x = 0; x < ow; ++x) {
        uint64_t naive = 0;
        for (int j = 0; j < by; ++j)
          for (int i = 0; i < bx; ++i) naive += values[(y + j) * w + x + i];
        ASSERT_EQ(sums[y * ow + x], naive) << x << "," << y;
      }
  }
  // A window 4 wide doesn't fit into 3 values, so there is no place for it and the result is
  // empty.
  EXPECT_TRUE(CPPDrawManager::BoxSum({1, 2, 3}, 3, 1, 4, 1).empty());
}

TEST(PaintShadow, HardShadowScalesByTheMaskAndEvenBlurActsAsOdd) {
  CPPDrawManager manager;
  QImage mask = test::SolidImage(4, 1, Qt::white, QImage::Format_RGB32);
  // Red and green are 0 here, so the expected factor of 128 / 255 also proves that the mask's blue
  // channel is the one used.
  mask.setPixelColor(1, 0, QColor(0, 0, 128));  // blue 128: factor 128 / 255
  QImage canvas = Canvas(4, 1, QColor(200, 100, 50));
  QPainter painter(&canvas);
  manager.PaintShadow(painter, 0, 0, 4, 1, mask, false, 0, 0);
  painter.end();
  // White in the mask is the factor 1 and leaves the target alone; black would be 0.
  EXPECT_EQ(test::PixelColour(canvas, 0, 0), Rgb(200, 100, 50));
  const double f = 128 / 255.0;
  EXPECT_EQ(test::PixelColour(canvas, 1, 0), Rgb(int(200 * f), int(100 * f), int(50 * f)));

  QImage black = test::SolidImage(20, 20, Qt::black, QImage::Format_RGB32);
  // Returns a fresh gray target shaded with one blur size, so results for different sizes can be
  // compared as whole pictures.
  auto soft = [&](int blur) {
    QImage target = Canvas(20, 20, QColor(200, 200, 200));
    QPainter p(&target);
    manager.PaintShadow(p, 0, 0, 20, 20, black, true, blur, blur);
    return target;
  };
  EXPECT_EQ(soft(4), soft(5));
  EXPECT_NE(soft(5), soft(7));
  const QImage blurred = soft(5);
  EXPECT_EQ(test::PixelColour(blurred, 10, 10), Rgb(0, 0, 0));        // deep inside the mask
  // The other 24 pixels of the window count as white, so the factor is 24 / 25 and 200 becomes
  // 192.
  EXPECT_EQ(test::PixelColour(blurred, 0, 0), Rgb(192, 192, 192));    // one black pixel of 25 in its window
  EXPECT_EQ(test::PixelColour(blurred, 19, 19), Rgb(200, 200, 200));  // beyond the blur's reach
}

TEST(PaintBitmap, HardAndSoftShadowsFallBesideThePicture) {
  CPPDrawManager manager;
  const QImage bitmap = test::SolidImage(10, 10, QColor(0, 160, 0), QImage::Format_RGB32);
  const double f = 64 / 255.0;
  // White scaled by f. It is computed with the same multiplication and cut as in the shadow tests
  // before, so any loss from floating point comes out alike.
  const Colorref shade = Rgb(int(255 * f), int(255 * f), int(255 * f));
  QImage canvas = Canvas(30, 30);
  QPainter painter(&canvas);
  // The picture covers 5 to 14 and the offset of 4 moves its shadow to 9 to 18. (17, 17) is
  // therefore shadow alone, (7, 7) is picture alone and (25, 25) is past both.
  manager.PaintBitmap(painter, 5, 5, 10, 10, bitmap, false, 0, kImageHardShadow, true, 4, 4, 0, 0,
                      Rgb(64, 64, 64));
  painter.end();
  EXPECT_EQ(test::PixelColour(canvas, 7, 7), Rgb(0, 160, 0));
  EXPECT_EQ(test::PixelColour(canvas, 17, 17), shade);
  EXPECT_EQ(test::PixelColour(canvas, 25, 25), Rgb(255, 255, 255));
  // Soft, blur 3: the mask shrinks by the blur into the shadow's area and
  // is averaged over 3 x 3 windows; its pixels carry alpha 0 all the way.
  QImage soft = Canvas(30, 30);
  QPainter softPainter(&soft);
  manager.PaintBitmap(softPainter, 5, 5, 10, 10, bitmap, false, 0, kImageSoftShadow, true, 4, 4, 3, 3,
                      Rgb(64, 64, 64));
  softPainter.end();
  EXPECT_EQ(test::PixelColour(soft, 7, 7), Rgb(0, 160, 0));
  // The soft shadow is at full strength at 15, fading at 17 and gone at 18, a point the hard
  // shadow's area of 9 to 18 still includes.
  EXPECT_EQ(test::PixelColour(soft, 15, 15), shade);
  EXPECT_EQ(test::PixelColour(soft, 18, 18), Rgb(255, 255, 255));
  EXPECT_NE(test::PixelColour(soft, 17, 17), shade);  // the blurred edge
}

TEST(PaintIcon, MaskComesFromAlpha) {
  CPPDrawManager manager;
  QImage icon(2, 1, QImage::Format_ARGB32);
  icon.setPixel(0, 0, qRgba(0, 0, 0, 0));
  icon.setPixel(1, 0, qRgba(200, 0, 0, 255));
  QImage canvas = Canvas(4, 2, QColor(0, 0, 90));
  QPainter painter(&canvas);
  // Scaled from 2 x 1 to 4 x 2, the transparent pixel covers columns 0 and 1 and the red one
  // columns 2 and 3.
  manager.PaintIcon(painter, 0, 0, 4, 2, icon, 0, false, 0, 0, 0, 0, 0);
  painter.end();
  EXPECT_EQ(test::PixelColour(canvas, 0, 0), Rgb(0, 0, 90));
  EXPECT_EQ(test::PixelColour(canvas, 3, 1), Rgb(200, 0, 0));
  QSize size;
  CPPDrawManager::MeasureIcon(QImage(), &size);
  // A default QSize is -1 by -1, so reading 0 by 0 shows that a null image still writes its
  // result.
  EXPECT_EQ(size, QSize(0, 0));
  CPPDrawManager::MeasureBitmap(icon, &size);
  EXPECT_EQ(size, QSize(2, 1));
  EXPECT_EQ(manager.ResizeIcon(icon, 8, 4).size(), QSize(8, 4));
}

TEST(PaintFrame, StyleZeroOrNoWidthDrawsNothing) {
  CPPDrawManager manager;
  QImage canvas = Canvas(20, 20);
  QPainter painter(&canvas);
  manager.PaintFrame(painter, 2, 2, 18, 18, Rgb(255, 0, 0), Rgb(0, 0, 255), kFrameNone, 1);
  manager.PaintFrame(painter, 2, 2, 18, 18, Rgb(255, 0, 0), Rgb(0, 0, 255), kFrameSolid, 0);
  manager.PaintLine(painter, 0, 0, 19, 19, Rgb(255, 0, 0), 0, 0);
  // The two frames and the line before this must leave each pixel untouched: one has no style, the
  // others no width.
  EXPECT_EQ(canvas, Canvas(20, 20));
  manager.PaintFrame(painter, 2, 2, 18, 18, Rgb(255, 0, 0), Rgb(0, 0, 255), kFrameSolid, 1);
  painter.end();
  EXPECT_EQ(test::PixelColour(canvas, 2, 10), Rgb(255, 0, 0));  // light: left and top
  EXPECT_EQ(test::PixelColour(canvas, 10, 2), Rgb(255, 0, 0));
  // The last two coordinates are the far corner itself, not a width and height: a size of 18 from
  // 2 would put this edge at 19.
  EXPECT_EQ(test::PixelColour(canvas, 18, 10), Rgb(0, 0, 255));  // dark: right and bottom
  EXPECT_EQ(test::PixelColour(canvas, 10, 18), Rgb(0, 0, 255));
  EXPECT_EQ(test::PixelColour(canvas, 10, 10), Rgb(255, 255, 255));
}

TEST(PaintFrame, DoubleDrawsAnInnerLine) {
  CPPDrawManager manager;
  QImage canvas = Canvas(30, 30);
  QPainter painter(&canvas);
  manager.PaintFrame(painter, 2, 2, 27, 27, Rgb(90, 90, 90), Rgb(90, 90, 90), kFrameDouble, 1);
  painter.end();
  EXPECT_EQ(test::PixelColour(canvas, 2, 15), Rgb(90, 90, 90));
  // The outer line is at 2, column 3 stays free and the inner line follows at 4. On the right, 27
  // and 25 mirror this, so each inner line is two pixels in.
  EXPECT_EQ(test::PixelColour(canvas, 4, 15), Rgb(90, 90, 90));
  EXPECT_EQ(test::PixelColour(canvas, 3, 15), Rgb(255, 255, 255));
  EXPECT_EQ(test::PixelColour(canvas, 25, 15), Rgb(90, 90, 90));
}

TEST(DrawManager, RefusesHugeRequestsAndNonImageDevices) {
  CPPDrawManager manager;
  QImage canvas = Canvas(4, 4);
  QPainter painter(&canvas);
  // A width of 9000 draws nothing, not even the part that would fit on the canvas. That differs
  // from the one pixel high bump above, which fell back to the begin colour.
  manager.FillBackground(painter, kEffectSolid, QRect(0, 0, 9000, 2), kBegin, kMiddle, kEnd, 0);
  manager.PaintBitmap(painter, 0, 0, 9000, 4, test::SolidImage(2, 2, Qt::red), false, 0, 0, false, 0, 0, 0, 0,
                      0);
  // 8193 is one more than 8192; the request is answered with a null image, which callers have to
  // check for.
  EXPECT_TRUE(manager.MakeEffectBitmap(canvas, 8193, 1, 0, false, 0, 0).isNull());
  painter.end();
  EXPECT_EQ(canvas, Canvas(4, 4));
  QPicture picture;  // a device whose pixels cannot be read back
  // Declared after picture, so the painter ends before the device it records to is destroyed.
  QPainter recorder(&picture);
  // Both calls need the target's present pixels to compute theirs, so on this device they have to
  // give up quietly; returning at all is what is tested.
  manager.PaintShadow(recorder, 0, 0, 4, 4, canvas, true, 3, 3);
  manager.BlendStraightAlpha(recorder, 0, 0, 4, 4, canvas);
}

}  // namespace
}  // namespace qx
