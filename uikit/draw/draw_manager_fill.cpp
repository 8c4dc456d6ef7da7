// Backgrounds: the solid fill, the 64-band gradients and the nine pixel
// effects computed as palette positions; frames and lines.
#include <QPen>
#include <algorithm>
#include <vector>

#include "uikit/draw/draw_manager.h"

namespace qx {
namespace {

// Checks only the upper bound; both callers turn empty rectangles away first with isEmpty.
bool RefusedSize(int width, int height) {
  return width > CPPDrawManager::kMaxSide || height > CPPDrawManager::kMaxSide;
}

// Bends a straight run into a bump: for t from -127 to 127, Cube(t) / 16384 runs from -125 to 125
// and stays flat around 0. At t = 64, half way out, it gives only 16.
int Cube(int t) { return t * t * t; }

}  // namespace

// Installs a generator whose state lives inside the lambda and starts at 1, so a new manager
// repeats the same sequence of values from 0 to 32767, the first being 41. The unsigned arithmetic
// wraps at 32 bits by definition.
CPPDrawManager::CPPDrawManager() {
  random_ = [state = uint32_t{1}]() mutable {
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7FFF);
  };
}

// Gradients go straight to the painter in one or two PaintGradientBands calls, pixel effects are
// first rendered into dib_, and whatever remains becomes a solid fill. The halves are cut up front
// for the gradients that change direction or colour at the centre.
void CPPDrawManager::FillBackground(QPainter& painter, int effect, const QRect& rect, Colorref begin,
                                    Colorref middle, Colorref end, uint8_t granularity) {
  if (rect.isEmpty() || RefusedSize(rect.width(), rect.height())) return;
  const int w = rect.width();
  const int h = rect.height();
  const QRect leftHalf(rect.left(), rect.top(), w / 2, h);
  // The second half takes the odd pixel, so the two halves cover the whole rectangle: a width of 7
  // splits into 3 and 4.
  const QRect rightHalf(rect.left() + w / 2, rect.top(), w - w / 2, h);
  const QRect topHalf(rect.left(), rect.top(), w, h / 2);
  const QRect bottomHalf(rect.left(), rect.top() + h / 2, w, h - h / 2);
  switch (effect) {
    case kEffectHGradient:
    case kEffectVGradient:
      PaintGradientBands(painter, rect, begin, end, effect == kEffectHGradient);
      return;
    case kEffectHCGradient:
      PaintGradientBands(painter, leftHalf, begin, end, true);
      PaintGradientBands(painter, rightHalf, end, begin, true);
      return;
    case kEffect3HGradient:
      PaintGradientBands(painter, leftHalf, begin, middle, true);
      PaintGradientBands(painter, rightHalf, middle, end, true);
      return;
    case kEffectVCGradient:
      PaintGradientBands(painter, topHalf, begin, end, false);
      PaintGradientBands(painter, bottomHalf, end, begin, false);
      return;
    case kEffect3VGradient:
      PaintGradientBands(painter, topHalf, begin, middle, false);
      PaintGradientBands(painter, bottomHalf, middle, end, false);
      return;
    default:
      break;
  }
  if (effect >= kEffectNoise && effect <= kEffectMetal) {
    if (RenderEffectDib(QRect(0, 0, w, h), effect, granularity, begin, middle, end)) {
      painter.drawImage(rect.topLeft(), dib_.Image());
      return;
    }
    // No image (no memory, or a size the effect's formulas cannot take):
    // the begin colour stands in, as for every other unknown effect.
  }
  painter.fillRect(rect, ToQColor(begin));
}

void CPPDrawManager::PaintGradientBands(QPainter& painter, const QRect& rect, Colorref from, Colorref to,
                                        bool horizontal) {
  if (rect.isEmpty() || RefusedSize(rect.width(), rect.height())) return;
  const long long length = horizontal ? rect.width() : rect.height();
  const int start = horizontal ? rect.left() : rect.top();
  for (int i = 0; i < 64; ++i) {
    // Neighbouring bands compute their common edge with the same expression, which leaves neither
    // a gap nor an overlap. At length 100, band 0 covers 0 to 1 and band 1 covers 1 to 3 (100 >> 6
    // = 1, 200 >> 6 = 3).
    const int nearEdge = start + static_cast<int>((i * length) >> 6);
    const int farEdge = start + static_cast<int>(((i + 1) * length) >> 6);
    // Below 64 pixels some bands round to nothing: at length 10, bands 0 to 5 are empty and band 6
    // paints the first pixel.
    if (farEdge <= nearEdge) continue;
    // The weights add up to 64, hence the shift by 6. The last band still holds one part of the
    // from colour, so a run from 0 to 255 ends at 251.
    const int red = (RedOf(from) * (64 - i) + RedOf(to) * i) >> 6;
    const int green = (GreenOf(from) * (64 - i) + GreenOf(to) * i) >> 6;
    const int blue = (BlueOf(from) * (64 - i) + BlueOf(to) * i) >> 6;
    const QRect band = horizontal ? QRect(nearEdge, rect.top(), farEdge - nearEdge, rect.height())
                                  : QRect(rect.left(), nearEdge, rect.width(), farEdge - nearEdge);
    painter.fillRect(band, QColor(red, green, blue));
  }
}

// Fills dib_ with one palette position per pixel; only the size of rect counts, not its origin. On
// false the caller must not draw dib_.
bool CPPDrawManager::RenderEffectDib(const QRect& rect, int effect, uint8_t granularity, Colorref begin,
                                     Colorref middle, Colorref end) {
  const int w = rect.width();
  const int h = rect.height();
  if (effect < kEffectNoise || effect > kEffectMetal) return false;
  if (w <= 0 || h <= 0) return false;
  // With a single line, (h * h) / 4 is 0 and the bevel formula would divide by it.
  if (effect == kEffectHardBump && h == 1) return false;
  if (dib_.AllocateImage(w, h) == nullptr) return false;

  // The palette: 0 is the end colour, 128 about the middle, 255 the begin colour.
  for (int e = 0; e <= 128; ++e) {
    dib_.SetPaletteEntry(e, (RedOf(end) * (128 - e) + RedOf(middle) * e) / 128,
                         (GreenOf(end) * (128 - e) + GreenOf(middle) * e) / 128,
                         (BlueOf(end) * (128 - e) + BlueOf(middle) * e) / 128);
  }
  // Starting at f = 1 overwrites entry 128 from the loop above with a first step towards begin:
  // middle 0 and begin 255 give 1 there. Entry 127 + 128 = 255 is exactly begin.
  for (int f = 1; f <= 128; ++f) {
    dib_.SetPaletteEntry(127 + f, (RedOf(middle) * (128 - f) + RedOf(begin) * f) / 128,
                         (GreenOf(middle) * (128 - f) + GreenOf(begin) * f) / 128,
                         (BlueOf(middle) * (128 - f) + BlueOf(begin) * f) / 128);
  }

  const int g = granularity;
  // Maps a random value to a spread around 0. Granularity 10 gives the divisor 1638, quotients
  // from 0 to 20 and noise from -10 to 10. Granularity 0 needs its own divisor, since 2 * g would
  // be a division by zero.
  const unsigned divisor = g == 0 ? 32767u : 32767u / (2u * static_cast<unsigned>(g));
  auto noise = [&] { return static_cast<int>(static_cast<unsigned>(NextRandom()) / divisor) - g; };
  // The length of palette left for shading once g is set aside at both ends for the noise: 235 for
  // a granularity of 10.
  const int s255 = 255 - 2 * g;
  // Row r counts from the bottom line; the rows are looked up once.
  std::vector<uint8_t*> rows(static_cast<size_t>(h));
  for (int r = 0; r < h; ++r) rows[r] = &dib_.At(r, 0);
  // The cast keeps the low eight bits, so a formula that reached 256 would store 0.
  auto set = [&rows](int row, int column, int value) { rows[row][column] = static_cast<uint8_t>(value); };
  auto get = [&rows](int row, int column) { return static_cast<int>(rows[row][column]); };

  switch (effect) {
    case kEffectNoise:
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) set(r, c, 128 + noise());
      break;
    case kEffectDiagShade: {
      // Each direction gets half the range because the two terms are added. The column term is
      // largest at the left and the row term at the top, so the begin colour lies at the top left
      // and the end colour at the bottom right.
      const int s = s255 / 2;
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) set(r, c, (s * (w - c)) / w + (r * s) / h + g + noise());
      break;
    }
    case kEffectHShade:
      // Row 0 is the bottom line, so the end colour lies at the bottom and the begin colour at the
      // top.
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) set(r, c, (r * s255) / h + g + noise());
      break;
    case kEffectVShade:
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) set(r, c, (s255 * (w - c)) / w + g + noise());
      break;
    case kEffectHBump:
      for (int r = 0; r < h; ++r) {
        // t rises from -127 at the bottom line to 127 at most near the top; the cube keeps the
        // middle lines close to position 128 and bends sharply at both edges.
        const int t = (255 * r) / h - 127;
        for (int c = 0; c < w; ++c) set(r, c, ((Cube(t) / 16384) * (128 - g)) / 128 + 128 + noise());
      }
      break;
    case kEffectVBump:
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
          const int t = (255 * (w - c)) / w - 127;
          set(r, c, ((Cube(t) / 16384) * (128 - g)) / 128 + 128 + noise());
        }
      break;
    case kEffectSoftBump:
      for (int r = 0; r < h; ++r) {
        const int ty = (255 * r) / h - 127;
        for (int c = 0; c < w; ++c) {
          const int tx = (255 * (w - c)) / w - 127;
          const int v = ((Cube(tx) / 16384) + (Cube(ty) / 16384)) * (128 - g);
          // The two cubes add up in the corners: at the bottom right both can be -125, which with
          // g = 0 gives -250 + 128 = -122, clamped to 0.
          const int u = std::clamp(v / 128 + 128, g, 255 - g);
          set(r, c, u + noise());
        }
      }
      break;
    case kEffectHardBump: {
      for (int r = 0; r < h; ++r) {
        const int t = (255 * r) / h - 127;
        // The amplitude gives up 2 * g instead of g because the loop below adds noise to each
        // pixel a second time.
        for (int c = 0; c < w; ++c) set(r, c, ((Cube(t) / 16384) * (128 - 2 * g)) / 128 + 128 + noise());
      }
      const long long bevel = std::min(w / 6, 16);
      const long long quarter = (static_cast<long long>(h) * h) / 4;
      for (int r = 0; r < h; ++r) {
        const long long a = r - h / 2;
        // q is a parabola over the rows: w / 2 - bevel at the middle line and about w / 2 at the
        // top and bottom, so the side bevels bulge at mid-height and vanish in the corners. For
        // 120 x 40 the bevel is 16 and the middle line has q = 44, which gives columns 105 to 119
        // the right bevel and 0 to 15 the left one.
        const long long q = (a * bevel * a) / quarter + w / 2 - bevel;
        for (int c = 0; c < w; ++c) {
          const long long x = c - w / 2;
          // Below 6 pixels of width the bevel is 0 and neither test can hold.
          if (q < x) set(r, c, static_cast<int>((128LL * (w - c)) / bevel) + g);
          if (q + x < 0) set(r, c, (255 - g) - static_cast<int>((128LL * c) / bevel));
          set(r, c, get(r, c) + noise());
        }
      }
      break;
    }
    case kEffectMetal: {
      // Beyond this 32767 / w or 32767 / h is 0 and the strokes would divide by it. The image is
      // already allocated here, so it is released before the refusal.
      if (w > 32767 || h > 32767) {
        dib_.ReleaseImage();
        return false;
      }
      // Strokes are placed in top-down coordinates: line y is row h - 1 - y.
      auto plot = [&](int x, int y, int value) {
        if (x >= 0 && x < w && y >= 0 && y < h) set(h - 1 - y, x, value);
      };
      for (int stroke = 0; stroke < 200; ++stroke) {
        // The quotient can reach w itself (at w = 100, 32767 / 327 = 100), which is why plot drops
        // points outside the image.
        const int x0 = NextRandom() / (32767 / w);
        const int y0 = NextRandom() / (32767 / h);
        const int length = (NextRandom() / (32767 / std::min(w, h))) / 2;
        const int value = NextRandom() / 819;
        for (int k = 0; k < length; ++k) {
          // Each stroke draws two parallel diagonals: one runs down to the left from x0, the other
          // up to the right from the mirrored column w - x0.
          if (x0 - k > 0) plot(x0 - k, y0 + k, value);
          if (y0 - k > 0 && x0 + k < w) plot(w - x0 + k, y0 - k, value);
        }
      }
      // The stroke values reach 40 (32767 / 819), so that much is taken off the shading range.
      // With g = 10, s is 97.
      const int s = (s255 - 40) / 2;
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
          // The shade is added to what the strokes left in the pixel, so they must come first. The
          // random part here runs from 0 upwards without the - g, which is why no g is added.
          const int shade = (s * (w - c)) / w + (r * s) / h;
          set(r, c, get(r, c) + shade + static_cast<int>(static_cast<unsigned>(NextRandom()) / divisor));
        }
      break;
    }
  }
  return true;
}

void CPPDrawManager::PaintFrame(QPainter& painter, int left, int top, int right, int bottom, Colorref light,
                                Colorref dark, int style, int penWidth) {
  if (style == kFrameNone || penWidth < 1) return;
  Qt::PenStyle penStyle = Qt::SolidLine;
  switch (style) {
    case kFrameDashed:
      penStyle = Qt::DashLine;
      break;
    case kFrameDotted:
      penStyle = Qt::DotLine;
      break;
    case kFrameDashDot:
      penStyle = Qt::DashDotLine;
      break;
    case kFrameDashDotDot:
      penStyle = Qt::DashDotDotLine;
      break;
    default:
      break;
  }
  // The pen is centred on its path, so moving the path in by half the width keeps the stroke
  // inside the left and top edges.
  const int half = penWidth / 2;
  // Leaves a gap of one pen width between the rings of a double frame: at width 3 they cover
  // offsets 0 to 2 and 6 to 8.
  const int inner = 2 * penWidth;
  QPen pen(ToQColor(light), penWidth, penStyle, Qt::FlatCap, Qt::MiterJoin);
  painter.save();
  painter.setBrush(Qt::NoBrush);
  painter.setPen(pen);
  auto lightEdges = [&](int inset) {
    const QPoint points[] = {{left + half + inset, bottom - half - inset},
                             {left + half + inset, top + half + inset},
                             {right - half - inset, top + half + inset}};
    painter.drawPolyline(points, 3);
  };
  auto darkEdges = [&](int inset) {
    const QPoint points[] = {{right - half - inset, top + half + inset},
                             {right - half - inset, bottom - half - inset},
                             {left + half + inset, bottom - half - inset}};
    painter.drawPolyline(points, 3);
  };
  lightEdges(0);
  if (style == kFrameDouble) lightEdges(inner);
  if (dark != light) {
    pen.setColor(ToQColor(dark));
    // The painter holds its own copy of the pen, so a changed colour has to be set again.
    painter.setPen(pen);
  }
  darkEdges(0);
  if (style == kFrameDouble) darkEdges(inner);
  painter.restore();
}

void CPPDrawManager::PaintLine(QPainter& painter, int x1, int y1, int x2, int y2, Colorref color,
                               int /*style*/, int penWidth) {
  // Qt draws a pen of width 0 as a one-pixel cosmetic line, so without this test a zero width
  // would still show.
  if (penWidth < 1) return;
  painter.save();
  painter.setPen(QPen(ToQColor(color), penWidth, Qt::SolidLine, Qt::FlatCap));
  painter.drawLine(x1, y1, x2, y2);
  painter.restore();
}

}  // namespace qx
