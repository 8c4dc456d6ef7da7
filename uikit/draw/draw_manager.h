// CPPDrawManager: the painting toolbox of the HTML drawers and the message
// box: sixteen background effects (solid, gradients, noise, shades, bumps,
// brushed metal), images and icons scaled with a mask colour, colour effects
// and a hard or blurred drop shadow, straight-alpha blending, frames, lines.
//
// Pixels of the 32-bit images made here are 0xAARRGGBB as QImage::Format_ARGB32
// stores them. An image without an alpha channel is taken with alpha 0 (as a
// 24-bit bitmap is), so only such pixels can match a mask colour, and any
// pixel with alpha switches a picture to alpha blending. Operations that read
// back what is already painted (masks, shadows, blending) need a painter on a
// QImage (drawers paint into one and copy it, as every skinned control
// does); on another device they draw nothing. Requests larger than 8192
// pixels on a side draw nothing.
//
// Not thread-safe: one owner on the GUI thread (or any one thread: it needs
// no QGuiApplication for image targets).
#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>
#include <QSize>
#include <cstdint>
#include <functional>
#include <vector>

#include "uikit/base/colorref.h"
#include "uikit/draw/ccexdib.h"

namespace qx {

enum BackgroundEffect : int {
  kEffectTransparent = -1,
  kEffectSolid = 0,
  kEffectHGradient = 1,
  kEffectVGradient = 2,
  kEffectHCGradient = 3,
  kEffectVCGradient = 4,
  kEffect3HGradient = 5,
  kEffect3VGradient = 6,
  kEffectNoise = 7,
  kEffectDiagShade = 8,
  kEffectHShade = 9,
  kEffectVShade = 10,
  kEffectHBump = 11,
  kEffectVBump = 12,
  kEffectSoftBump = 13,
  kEffectHardBump = 14,
  kEffectMetal = 15,
};

enum ImageEffectFlags : uint32_t {
  kImageGray = 0x0001,
  kImageDarker = 0x0002,
  kImageLighter = 0x0004,
  kImageOneColor = 0x0008,
  kImageHardShadow = 0x0100,
  kImageSoftShadow = 0x0200,
  kImageInverted = 0x8000,
};

enum FrameStyle : int {
  kFrameNone = 0,
  kFrameSolid = 1,
  kFrameDashed = 2,
  kFrameDotted = 3,
  kFrameDashDot = 4,
  kFrameDashDotDot = 5,
  kFrameDouble = 6,
};

class CPPDrawManager {
 public:
  // Pseudo-random numbers 0 ... 32767 for the noise and metal effects.
  using RandomSource = std::function<int()>;

  static constexpr int kMaxSide = CCeXDib::kMaxSide;

  CPPDrawManager();
  // Tests pass a fixed sequence; the default is a seeded linear congruential generator.
  void SetRandomSource(RandomSource source) { random_ = std::move(source); }

  void FillBackground(QPainter& painter, int effect, const QRect& rect, Colorref begin, Colorref middle,
                      Colorref end, uint8_t granularity);
  void PaintGradientBands(QPainter& painter, const QRect& rect, Colorref from, Colorref to, bool horizontal);
  // Computes a pixel effect (7-15) of the rectangle's size into the palette
  // image; false when nothing could be computed (empty or refused size, an
  // effect outside 7-15, or a size whose formulas have no answer: "metal"
  // wider or taller than 32767 and "hardbump" one pixel high).
  bool RenderEffectDib(const QRect& rect, int effect, uint8_t granularity, Colorref begin, Colorref middle,
                       Colorref end);
  const CCeXDib& EffectDib() const { return dib_; }

  void PaintBitmap(QPainter& painter, int x, int y, int cx, int cy, const QImage& bitmap, bool useMask,
                   Colorref maskColor, uint32_t effect, bool shadow, int shadowDx, int shadowDy, int blurX,
                   int blurY, Colorref shadowColor);
  void PaintIcon(QPainter& painter, int x, int y, int cx, int cy, const QImage& icon, uint32_t effect,
                 bool shadow, int shadowDx, int shadowDy, int blurX, int blurY, Colorref shadowColor);
  void PaintStripImage(QPainter& painter, int x, int y, int cx, int cy, const QImage& strip, int index,
                       int itemWidth, int itemHeight, bool useMask, Colorref maskColor, uint32_t effect,
                       bool shadow, int shadowDx, int shadowDy, int blurX, int blurY, Colorref shadowColor);
  // Darkens the painted area under a shadow mask (its blue byte / 255 is the factor).
  void PaintShadow(QPainter& painter, int x, int y, int cx, int cy, const QImage& shadowMask, bool soft,
                   int blurX, int blurY);
  // A new cx x cy ARGB32 image: the source copied unscaled from its origin,
  // then per pixel mask test, gray, darker, lighter, one colour, inverted.
  // Sets the alpha flag when a source pixel has alpha. Null for a refused size.
  QImage MakeEffectBitmap(const QImage& source, int cx, int cy, uint32_t effect, bool useMask,
                          Colorref maskColor, Colorref oneColor);
  QImage ResizeIcon(const QImage& icon, int cx, int cy) const;
  void BlendStraightAlpha(QPainter& destination, int x, int y, int cx, int cy, const QImage& source);
  static void MeasureIcon(const QImage& icon, QSize* size);
  static void MeasureBitmap(const QImage& bitmap, QSize* size);
  void PaintFrame(QPainter& painter, int left, int top, int right, int bottom, Colorref light, Colorref dark,
                  int style, int penWidth);
  void PaintLine(QPainter& painter, int x1, int y1, int x2, int y2, Colorref color, int style, int penWidth);

  // The blur factors of a mask image (cx x cy; blur sizes already odd): each
  // pixel's window average of the blue bytes, the image padded with 255.
  static std::vector<double> BlurMask(const QImage& mask, int blurX, int blurY);
  // Sums of every blurX x blurY window of a width x height byte grid, row by
  // row: (width - blurX + 1) x (height - blurY + 1) values, computed with
  // running sums whatever the window size.
  static std::vector<uint64_t> BoxSum(const std::vector<uint8_t>& values, int width, int height, int blurX,
                                      int blurY);

  bool AlphaFlag() const { return alphaFlag_; }

 private:
  int NextRandom() { return random_(); }
  // Shared tail of PaintBitmap and PaintIcon once the scaled copy exists.
  void PaintPicture(QPainter& painter, int x, int y, int cx, int cy, const QImage& picture,
                    const QImage& mask, const QImage& shadowMask, uint32_t effect, bool shadow, int shadowDx,
                    int shadowDy, int blurX, int blurY);

  CCeXDib dib_;
  bool alphaFlag_ = false;
  RandomSource random_;
};

}  // namespace qx
