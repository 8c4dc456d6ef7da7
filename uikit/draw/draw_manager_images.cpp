// Bitmaps, icons and strip cells: scaled copies, colour effects, the
// mask-and-paint or straight-alpha drawing, and the drop shadow's mask.
#include <algorithm>

#include "uikit/draw/draw_manager.h"
#include "uikit/draw/painter_area.h"

namespace qx {
namespace {

// White with an alpha byte of 0. Subtracting a 24-bit colour from it inverts the three channels
// without a borrow between them.
constexpr uint32_t kWhitePixel = 0x00FFFFFF;

bool AcceptedSize(int cx, int cy) {
  return cx > 0 && cy > 0 && cx <= CPPDrawManager::kMaxSide && cy <= CPPDrawManager::kMaxSide;
}

// A picture as its 32-bit pixels: with alpha as stored when the image has an
// alpha channel, with alpha 0 when it has none (a plain bitmap's pixels).
QImage AsPixels(const QImage& image) {
  QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
  // The conversion gives such images an alpha of 255. Clearing it keeps MakeEffectBitmap from
  // taking a plain bitmap for one with alpha.
  if (!image.hasAlphaChannel()) {
    for (int y = 0; y < pixels.height(); ++y) {
      auto* row = reinterpret_cast<uint32_t*>(pixels.scanLine(y));
      for (int x = 0; x < pixels.width(); ++x) row[x] &= 0x00FFFFFF;
    }
  }
  return pixels;
}

uint32_t Channel(uint32_t pixel, int shift) { return (pixel >> shift) & 0xFF; }

// Combines painted pixels with a picture through a per-pixel operation.
template <class Combine>
void CombineWithPainted(QPainter& painter, int x, int y, const QImage& picture, Combine combine) {
  // The operation needs the pixels already painted; where they cannot be read, nothing is drawn.
  if (!CanReadPainterArea(painter)) return;
  QImage area = ReadPainterArea(painter, QRect(x, y, picture.width(), picture.height()));
  // The loops follow the size of the area read back, so the picture must be 32-bit and at least
  // that large.
  for (int row = 0; row < area.height(); ++row) {
    auto* out = reinterpret_cast<uint32_t*>(area.scanLine(row));
    const auto* in = reinterpret_cast<const uint32_t*>(picture.constScanLine(row));
    for (int column = 0; column < area.width(); ++column) out[column] = combine(out[column], in[column]);
  }
  WritePainterArea(painter, QPoint(x, y), area);
}

// The icon's mask bitmap: white where the icon is transparent, black elsewhere.
QImage IconMask(const QImage& icon) {
  QImage mask(icon.size(), QImage::Format_RGB32);
  const QImage argb = icon.convertToFormat(QImage::Format_ARGB32);
  const bool hasAlpha = icon.hasAlphaChannel();
  for (int y = 0; y < icon.height(); ++y) {
    const auto* in = reinterpret_cast<const uint32_t*>(argb.constScanLine(y));
    auto* out = reinterpret_cast<uint32_t*>(mask.scanLine(y));
    // Only an alpha of exactly 0 is transparent; a faint pixel with alpha 1 already counts as part
    // of the icon, and an icon without alpha is black all over.
    for (int x = 0; x < icon.width(); ++x) out[x] = hasAlpha && (in[x] >> 24) == 0 ? 0xFFFFFFFF : 0xFF000000;
  }
  return mask;
}

}  // namespace

// Builds a cx by cy copy in which masked pixels become 0 and the others pass through the effects
// in a fixed order: gray, darker, lighter, one colour, and inversion last. Source alpha is carried
// over. As a side effect it raises alphaFlag_ and never lowers it, so callers reset the flag
// before their first call.
QImage CPPDrawManager::MakeEffectBitmap(const QImage& source, int cx, int cy, uint32_t effect, bool useMask,
                                        Colorref maskColor, Colorref oneColor) {
  if (!AcceptedSize(cx, cy)) return QImage();
  QImage result(cx, cy, QImage::Format_ARGB32);
  if (result.isNull()) return QImage();
  result.fill(0);
  const QImage pixels = AsPixels(source);
  const uint32_t maskPixel = ToPixelRgb(maskColor);
  const uint32_t onePixel = ToPixelRgb(oneColor);
  const int copyWidth = std::min(cx, pixels.width());
  const int copyHeight = std::min(cy, pixels.height());
  for (int y = 0; y < cy; ++y) {
    auto* out = reinterpret_cast<uint32_t*>(result.scanLine(y));
    const auto* in = y < copyHeight ? reinterpret_cast<const uint32_t*>(pixels.constScanLine(y)) : nullptr;
    for (int x = 0; x < cx; ++x) {
      // Positions beyond the source read as 0, black with no alpha, and run through the same
      // steps.
      const uint32_t p = in != nullptr && x < copyWidth ? in[x] : 0;
      if (p > 0x00FFFFFF) alphaFlag_ = true;
      uint32_t d = 0;
      // The comparison covers all 32 bits, alpha included, not just the colour.
      if (!(useMask && p == maskPixel)) {
        uint32_t e = p;
        if (effect & kImageGray) {
          const uint32_t gray =
              static_cast<uint32_t>(Channel(e, 16) * 0.299 + Channel(e, 8) * 0.587 + Channel(e, 0) * 0.114) &
              0xFF;
          // The multiplication copies the gray value into all three channels: pure red gives 76
          // (0x4C), hence 0x4C4C4C.
          e = gray * 0x010101;
        }
        if (effect & kImageDarker) {
          e = (static_cast<uint32_t>(Channel(e, 16) * 0.75) << 16) |
              (static_cast<uint32_t>(Channel(e, 8) * 0.75) << 8) |
              static_cast<uint32_t>(Channel(e, 0) * 0.75);
        }
        if (effect & kImageLighter) {
          // The cap stops a bright channel from spilling into its neighbour: 220 * 1.25 = 275
          // becomes 255.
          auto lighter = [&](int shift) { return std::min<uint32_t>(255, Channel(e, shift) * 1.25); };
          e = (lighter(16) << 16) | (lighter(8) << 8) | lighter(0);
        }
        d = (effect & kImageOneColor) ? onePixel : e;
      }
      d &= 0x00FFFFFF;
      // Masked pixels are inverted too, from 0 to white; the AND masks built by PaintBitmap depend
      // on this.
      if (effect & kImageInverted) d = kWhitePixel - d;
      out[x] = (p & 0xFF000000) | d;
    }
  }
  return result;
}

// Returns a null image for a null icon or a refused size, which PaintIcon tests for.
QImage CPPDrawManager::ResizeIcon(const QImage& icon, int cx, int cy) const {
  if (icon.isNull() || !AcceptedSize(cx, cy)) return QImage();
  QImage resized = StretchPixels(icon.convertToFormat(QImage::Format_ARGB32), cx, cy);
  // An icon without alpha stays one.
  return icon.hasAlphaChannel() ? resized : resized.convertToFormat(QImage::Format_RGB32);
}

void CPPDrawManager::MeasureIcon(const QImage& icon, QSize* size) {
  if (size != nullptr) *size = icon.isNull() ? QSize(0, 0) : icon.size();
}

void CPPDrawManager::MeasureBitmap(const QImage& bitmap, QSize* size) {
  if (size != nullptr) *size = bitmap.isNull() ? QSize(0, 0) : bitmap.size();
}

void CPPDrawManager::BlendStraightAlpha(QPainter& destination, int x, int y, int cx, int cy,
                                        const QImage& source) {
  if (!AcceptedSize(cx, cy) || source.isNull()) return;
  QImage area(cx, cy, QImage::Format_ARGB32);
  area.fill(0);
  // Parts of the area the source does not reach keep alpha 0 and so leave the painted colour as it
  // was.
  CopyPixels(area, source, QPoint(0, 0));
  CombineWithPainted(destination, x, y, area, [](uint32_t dst, uint32_t src) {
    const double a = static_cast<double>(src >> 24) / 255.0;
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
      // The source colour is not premultiplied, so it is weighted here: 200 at alpha 128 over 100
      // gives 150.
      const auto value = static_cast<uint32_t>(Channel(dst, shift) * (1 - a) + Channel(src, shift) * a);
      out |= (value & 0xFF) << shift;
    }
    return out;
  });
}

// Draws the shadow first, so that the picture lies on top of it. alphaFlag_ must already describe
// this picture, as left by the caller's MakeEffectBitmap calls; it decides between blending and
// the mask-and-paint way.
void CPPDrawManager::PaintPicture(QPainter& painter, int x, int y, int cx, int cy, const QImage& picture,
                                  const QImage& mask, const QImage& shadowMask, uint32_t effect, bool shadow,
                                  int shadowDx, int shadowDy, int blurX, int blurY) {
  int px = x, py = y;
  if (shadow) {
    if (effect & (kImageHardShadow | kImageSoftShadow)) {
      PaintShadow(painter, x + shadowDx, y + shadowDy, cx, cy, shadowMask, (effect & kImageSoftShadow) != 0,
                  blurX, blurY);
    } else {
      // With neither shadow kind chosen, the offset moves the picture itself.
      px += shadowDx;
      py += shadowDy;
    }
  }
  if (alphaFlag_) {
    BlendStraightAlpha(painter, px, py, cx, cy, picture);
    return;
  }
  // The AND blackens the picture's shape and leaves the rest, then the OR puts the colours into
  // the black. In the opposite order the AND would wipe out the picture again.
  CombineWithPainted(painter, px, py, mask, [](uint32_t dst, uint32_t src) { return dst & src; });
  CombineWithPainted(painter, px, py, picture, [](uint32_t dst, uint32_t src) { return dst | src; });
}

void CPPDrawManager::PaintBitmap(QPainter& painter, int x, int y, int cx, int cy, const QImage& bitmap,
                                 bool useMask, Colorref maskColor, uint32_t effect, bool shadow, int shadowDx,
                                 int shadowDy, int blurX, int blurY, Colorref shadowColor) {
  // MakeEffectBitmap only ever sets the flag, so a value left by an earlier picture would choose
  // the wrong way of drawing.
  alphaFlag_ = false;
  if (bitmap.isNull() || !AcceptedSize(cx, cy)) return;
  const QImage copy = StretchPixels(AsPixels(bitmap), cx, cy);
  // Visible pixels become white and are inverted to black; masked ones become 0 and are inverted
  // to white, which gives the AND mask.
  const QImage mask =
      MakeEffectBitmap(copy, cx, cy, kImageOneColor | kImageInverted, useMask, maskColor, Rgb(255, 255, 255));
  const QImage picture = MakeEffectBitmap(copy, cx, cy, effect, useMask, maskColor, shadowColor);
  QImage shadowMask;
  if (shadow && (effect & (kImageHardShadow | kImageSoftShadow))) {
    // The colour is inverted beforehand to cancel kImageInverted: a shadow channel of 64 goes in
    // as 191 and comes out as 64, while masked pixels become white. PaintShadow reads the value as
    // a brightness factor, here 64 / 255 or about a quarter.
    shadowMask = MakeEffectBitmap(copy, cx, cy, kImageOneColor | kImageInverted, useMask, maskColor,
                                  shadowColor ^ 0x00FFFFFF);
  }
  PaintPicture(painter, x, y, cx, cy, picture, mask, shadowMask, effect, shadow, shadowDx, shadowDy, blurX,
               blurY);
}

void CPPDrawManager::PaintIcon(QPainter& painter, int x, int y, int cx, int cy, const QImage& icon,
                               uint32_t effect, bool shadow, int shadowDx, int shadowDy, int blurX, int blurY,
                               Colorref shadowColor) {
  alphaFlag_ = false;
  if (icon.isNull() || !AcceptedSize(cx, cy)) return;
  QSize natural;
  MeasureIcon(icon, &natural);
  const QImage sized = natural == QSize(cx, cy) ? icon : ResizeIcon(icon, cx, cy);
  if (sized.isNull()) return;
  const QImage maskBitmap = IconMask(sized);
  const QImage colorBitmap = AsPixels(sized);
  // A one-colour icon is made from its mask, so black pixels inside the shape are coloured as
  // well. The mask carries no alpha, so alphaFlag_ stays false and the icon is drawn with AND and
  // OR.
  const QImage picture =
      (effect & kImageOneColor)
          ? MakeEffectBitmap(maskBitmap, cx, cy, effect, true, Rgb(255, 255, 255), shadowColor)
          : MakeEffectBitmap(colorBitmap, cx, cy, effect, true, Rgb(0, 0, 0), shadowColor);
  QImage shadowMask;
  if (shadow && (effect & (kImageHardShadow | kImageSoftShadow))) {
    shadowMask = MakeEffectBitmap(maskBitmap, cx, cy, kImageOneColor | kImageInverted, true,
                                  Rgb(255, 255, 255), shadowColor ^ 0x00FFFFFF);
  }
  PaintPicture(painter, x, y, cx, cy, picture, maskBitmap.convertToFormat(QImage::Format_ARGB32), shadowMask,
               effect, shadow, shadowDx, shadowDy, blurX, blurY);
}

void CPPDrawManager::PaintStripImage(QPainter& painter, int x, int y, int cx, int cy, const QImage& strip,
                                     int index, int itemWidth, int itemHeight, bool useMask,
                                     Colorref maskColor, uint32_t effect, bool shadow, int shadowDx,
                                     int shadowDy, int blurX, int blurY, Colorref shadowColor) {
  if (strip.isNull() || itemWidth <= 0 || itemHeight <= 0) return;
  const int columns = strip.width() / itemWidth;
  const int rows = strip.height() / itemHeight;
  // Only whole cells count. The test for 0 columns also protects the division by columns below.
  if (columns == 0 || rows == 0 || index < 0 || index >= columns * rows) return;
  // Cells are numbered row by row: in a 100 x 40 strip of 20 x 20 cells, index 7 is column 2 of
  // row 1, at (40, 20). Cutting the cell out first keeps scaling from mixing in its neighbours.
  const QImage item =
      strip.copy(itemWidth * (index % columns), itemHeight * (index / columns), itemWidth, itemHeight);
  PaintBitmap(painter, x, y, cx, cy, item, useMask, maskColor, effect, shadow, shadowDx, shadowDy, blurX,
              blurY, shadowColor);
}

}  // namespace qx
