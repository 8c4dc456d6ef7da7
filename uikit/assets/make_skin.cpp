// Draws the skin's images from sizes.tsv: one PNG per row at the row's size,
// into <out>/png or <out>/bmp, and writes <out>/skin.qrc listing them.
// Every image is drawn here from shapes; nothing is taken from elsewhere.
// With --icons it draws the desktop's icons instead: the program's and the
// saved scan's, at the icon theme's sizes, as <out>/hicolor/NxN/apps and
// <out>/hicolor/NxN/mimetypes.
//
//   make_skin sizes.tsv OUT_DIR
//   make_skin --icons OUT_DIR
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

namespace {

// One line of the table. The id becomes the file name, kind the folder, and art picks the drawing.
// What tone means depends on the drawing: a colour state, a button state with a style digit at the
// end, a drive level or a page number.
struct Row {
  int id = 0;
  QString kind, art, tone;
  int width = 0, height = 0;
};

const QColor kBackground(253, 252, 250);
const QColor kGlyphNormal(114, 114, 114);
const QColor kGlyphHover(190, 0, 0);
const QColor kGlyphPressed(102, 27, 27);
const QColor kBlue(44, 124, 201);

QColor GlyphColour(const QString& tone) {
  if (tone == "hover") return kGlyphHover;
  if (tone == "pressed") return kGlyphPressed;
  if (tone == "light") return Qt::white;
  return kGlyphNormal;
}

QPen GlyphPen(const QString& tone, double width = 1.6) {
  return QPen(GlyphColour(tone), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Points are fractions of the row's size and just the pen width stays fixed. In a 20 x 20 image
// the cross runs from 5 to 15.
void CaptionGlyph(QPainter& p, const Row& row) {
  const double w = row.width, h = row.height;
  p.setPen(GlyphPen(row.tone, 1.8));
  if (row.art == "caption_close") {
    p.drawLine(QPointF(w * 0.25, h * 0.25), QPointF(w * 0.75, h * 0.75));
    p.drawLine(QPointF(w * 0.75, h * 0.25), QPointF(w * 0.25, h * 0.75));
  } else if (row.art == "caption_maximize") {
    p.drawRect(QRectF(w * 0.22, h * 0.22, w * 0.56, h * 0.56));
  } else if (row.art == "caption_minimize") {
    p.drawLine(QPointF(w * 0.22, h * 0.72), QPointF(w * 0.78, h * 0.72));
  } else if (row.art == "caption_menu") {
    for (double y : {0.28, 0.5, 0.72}) p.drawLine(QPointF(w * 0.2, h * y), QPointF(w * 0.8, h * y));
  }
}

// Soft shadow pieces: alpha falls off with the distance from the content's
// edge (the inner side of the margin).
void ShadowPiece(QImage& image, const Row& row) {
  const int w = row.width, h = row.height;
  // The side is read from the name, and a corner's name holds two of them, so both distances
  // count; an edge piece leaves the other at 0 and fades in one direction.
  const bool left = row.art.contains("left"), right = row.art.contains("right");
  const bool top = row.art.contains("top"), bottom = row.art.contains("bottom");
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Distance outward from the content: pieces on the left have the content to their right, and so on.
      const double dx = left ? (w - 0.5 - x) : right ? (x + 0.5) : 0;
      const double dy = top ? (h - 0.5 - y) : bottom ? (y + 0.5) : 0;
      const double d = std::sqrt(dx * dx + dy * dy);
      // Reaches zero 17 pixels out and is squared for a soft tail. At 0.5 pixels alpha is 65 of
      // 255, at 8.5 it is 70 * 0.25 = 17, and from 17 on it is 0.
      const double falloff = std::max(0.0, 1.0 - d / 17.0);
      const int alpha = static_cast<int>(70 * falloff * falloff);
      image.setPixel(x, y, qRgba(0, 0, 0, alpha));
    }
  }
}

void ScrollSkin(QImage& image) {
  // The image is a grid of 9 columns by 3 rows of square cells, so its height should be a third of
  // its width: 153 x 51 gives cells of 17. The thumb's shade gets darker from row to row.
  const int c = image.width() / 9;
  image.fill(kBackground);
  QPainter p(&image);
  const QColor thumbs[3] = {QColor(190, 189, 186), QColor(150, 149, 146), QColor(110, 109, 106)};
  for (int rowIndex = 0; rowIndex < 3; ++rowIndex) {
    const int y = rowIndex * c;
    for (int column = 0; column < 9; ++column) {
      const QRect cell(column * c, y, c, c);
      switch (column) {
        case 2:
        case 6:
          // Column 2 is drawn one pixel narrower on its left and right, column 6 at its top and
          // bottom, so a gap shows along a thumb's sides while its ends still reach the cell's
          // edge and tile without seams.
          p.fillRect(cell.adjusted(column == 2 ? 1 : 0, column == 6 ? 1 : 0, column == 2 ? -1 : 0,
                                   column == 6 ? -1 : 0),
                     thumbs[rowIndex]);
          break;
        case 3:
        case 7:
          p.fillRect(cell, QColor(238, 237, 235));
          break;
        case 8:
          p.fillRect(cell, rowIndex == 1 ? QColor(232, 231, 229) : QColor(238, 237, 235));
          break;
        default: {  // arrows, never drawn by the bars but kept recognisable
          p.fillRect(cell, QColor(238, 237, 235));
          p.setPen(thumbs[rowIndex]);
          const QPoint centre = cell.center();
          p.drawPoint(centre);
        }
      }
    }
  }
}

void ExpandButtons(QImage& image) {
  // Magenta is the mask colour. The painter is left without antialiasing, as blended edge pixels
  // would no longer match it.
  image.fill(QColor(255, 0, 255));
  QPainter p(&image);
  // Two 7 x 7 boxes, each inside its 9 x 9 cell with the mask colour around it.
  for (int index = 0; index < 2; ++index) {
    // drawRect with a one-pixel pen covers one pixel more than the rectangle each way, so 6 x 6
    // paints 7 x 7: pixels 1 to 7 in the first cell, 10 to 16 in the second, with the middle at
    // row 4.
    const QRect box(index * 9 + 1, 1, 6, 6);
    p.setPen(QColor(144, 143, 140));
    p.setBrush(Qt::white);
    p.drawRect(box);
    p.setPen(QColor(60, 60, 60));
    p.drawLine(box.left() + 2, 4, box.left() + 4, 4);
    if (index == 0) p.drawLine(box.left() + 3, 3, box.left() + 3, 5);
  }
}

void CheckBox(QPainter& p, const Row& row) {
  // A one-pixel pen centred on half coordinates fills whole pixels, so the antialiased frame stays
  // sharp and reaches the image's outermost pixels. The switch tracks further down are placed the
  // same way.
  const QRectF box(0.5, 0.5, row.width - 1, row.height - 1);
  const bool unavailable = row.art == "check_unavailable";
  p.setPen(QPen(unavailable ? QColor(200, 199, 196) : QColor(144, 143, 140), 1));
  p.setBrush(unavailable ? QColor(240, 239, 237) : Qt::white);
  p.drawRoundedRect(box, 2, 2);
  if (row.art == "check_checked") {
    p.setPen(QPen(kBlue, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF tick[] = {{3, 7}, {6, 10}, {11, 4}};
    p.drawPolyline(tick, 3);
  } else if (row.art == "check_partial") {
    p.fillRect(QRectF(3.5, 3.5, row.width - 7, row.height - 7), kBlue);
  }
}

void ThreeSlice(QPainter& p, const Row& row) {
  // Style 1: the blue action button; style 2: a light outlined button.
  const bool style1 = row.tone.endsWith('1');
  // Tone holds both values, state first and style digit last: a tone like pressed1 gives a darker
  // blue. Any other last character counts as style 2.
  const bool pressed = row.tone.startsWith("pressed");
  QColor fill = style1 ? kBlue : QColor(243, 242, 240);
  if (pressed) fill = fill.darker(118);
  const QColor edge = style1 ? fill.darker(130) : QColor(200, 199, 196);
  const int w = row.width, h = row.height;
  // The middle has no side borders, so it can be repeated between the caps; its dark first and
  // last pixel rows line up with the caps' outline.
  if (row.art == "slice_middle") {
    p.fillRect(0, 0, w, h, fill);
    p.fillRect(0, 0, w, 1, edge);
    p.fillRect(0, h - 1, w, 1, edge);
    return;
  }
  // A cap is half of a rounded rectangle twice its width.
  QPainterPath path;
  const bool left = row.art == "slice_cap_left";
  // With w = 6 the left shape spans 0.5 to 12.5 and the right one -6.5 to 5.5. The image cuts off
  // the half with the inner corners, which leaves an open side to join the middle.
  const QRectF round = left ? QRectF(0.5, 0.5, 2 * w, h - 1) : QRectF(-w - 0.5, 0.5, 2 * w, h - 1);
  path.addRoundedRect(round, 5, 5);
  p.setPen(QPen(edge, 1));
  p.setBrush(fill);
  p.drawPath(path);
}

void Icon(QPainter& p, const Row& row) {
  const double w = row.width, h = row.height;
  p.setPen(GlyphPen(row.tone, 1.6));
  p.setBrush(Qt::NoBrush);
  const QString& art = row.art;
  if (art == "icon_back") {
    const QPointF head[] = {{w * 0.45, h * 0.2}, {w * 0.15, h * 0.5}, {w * 0.45, h * 0.8}};
    p.drawPolyline(head, 3);
    p.drawLine(QPointF(w * 0.15, h * 0.5), QPointF(w * 0.85, h * 0.5));
  } else if (art == "icon_pause") {
    p.fillRect(QRectF(w * 0.25, h * 0.2, w * 0.17, h * 0.6), GlyphColour(row.tone));
    p.fillRect(QRectF(w * 0.58, h * 0.2, w * 0.17, h * 0.6), GlyphColour(row.tone));
  } else if (art == "icon_resume") {
    p.setBrush(GlyphColour(row.tone));
    const QPointF triangle[] = {{w * 0.28, h * 0.18}, {w * 0.8, h * 0.5}, {w * 0.28, h * 0.82}};
    p.drawPolygon(triangle, 3);
  } else if (art == "icon_cancel") {
    p.drawEllipse(QRectF(w * 0.12, h * 0.12, w * 0.76, h * 0.76));
    p.drawLine(QPointF(w * 0.35, h * 0.35), QPointF(w * 0.65, h * 0.65));
    p.drawLine(QPointF(w * 0.65, h * 0.35), QPointF(w * 0.35, h * 0.65));
  } else if (art == "icon_recover") {
    p.drawLine(QPointF(w * 0.5, h * 0.12), QPointF(w * 0.5, h * 0.66));
    const QPointF head[] = {{w * 0.25, h * 0.42}, {w * 0.5, h * 0.66}, {w * 0.75, h * 0.42}};
    p.drawPolyline(head, 3);
    p.drawLine(QPointF(w * 0.15, h * 0.86), QPointF(w * 0.85, h * 0.86));
  } else if (art == "icon_folder") {
    QPainterPath folder;
    folder.moveTo(w * 0.1, h * 0.25);
    folder.lineTo(w * 0.4, h * 0.25);
    folder.lineTo(w * 0.5, h * 0.35);
    folder.lineTo(w * 0.9, h * 0.35);
    folder.lineTo(w * 0.9, h * 0.8);
    folder.lineTo(w * 0.1, h * 0.8);
    folder.closeSubpath();
    p.drawPath(folder);
  } else if (art == "icon_hex") {
    p.drawRect(QRectF(w * 0.12, h * 0.12, w * 0.76, h * 0.76));
    for (double y : {0.37, 0.62}) p.drawLine(QPointF(w * 0.25, h * y), QPointF(w * 0.75, h * y));
  } else if (art == "icon_preview") {
    QPainterPath eye;
    eye.moveTo(w * 0.08, h * 0.5);
    // A quadratic curve passes halfway to its control point: with the control at 0.05 the lid
    // peaks at 0.275, and the lower one at 0.725. The pupil, from 0.37 to 0.63, fits between.
    eye.quadTo(w * 0.5, h * 0.05, w * 0.92, h * 0.5);
    eye.quadTo(w * 0.5, h * 0.95, w * 0.08, h * 0.5);
    p.drawPath(eye);
    p.setBrush(GlyphColour(row.tone));
    p.drawEllipse(QPointF(w * 0.5, h * 0.5), w * 0.13, h * 0.13);
  }
}

void Chevron(QPainter& p, const Row& row) {
  // Draw() switched smoothing on; this arrow is a stack of whole-pixel lines, whose steps
  // smoothing would blur.
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QColor(104, 104, 104));
  const int w = row.width, h = row.height;
  const bool expanded = row.art == "chevron_expanded";
  for (int y = 0; y < h; ++y) {
    // Expanded points up, collapsed points down.
    const int rowFromPoint = expanded ? h - 1 - y : y;
    // Each row away from the wide side loses a pixel on both ends: 9 x 5 gives runs of 9, 7, 5, 3
    // and 1. A height over half the width, rounded up, would let the ends cross and the shape
    // widen again.
    const int inset = rowFromPoint;
    p.drawLine(inset, y, w - 1 - inset, y);
  }
}

void DriveFill(QPainter& p, const Row& row) {
  const int level = row.tone.toInt();
  const QRectF body(1.5, 3.5, row.width - 3, row.height - 7);
  p.setPen(QPen(QColor(120, 120, 118), 1));
  p.setBrush(QColor(232, 231, 229));
  p.drawRoundedRect(body, 3, 3);
  // Level n shows n tenths of free space: the used part fills from the left.
  const double used = (9 - level) / 9.0;
  const QColor colour = used > 0.66   ? QColor(218, 49, 16)
                        : used > 0.34 ? QColor(218, 192, 16)
                                      : QColor(0, 218, 0);
  p.fillRect(QRectF(4, row.height - 9, (row.width - 8) * used, 3), colour);
  p.fillRect(QRectF(row.width - 8, 7, 3, 3), QColor(80, 180, 80));
}

void Shield(QPainter& p, const Row& row, const QColor& colour) {
  const double w = row.width, h = row.height;
  QPainterPath shield;
  shield.moveTo(w * 0.5, h * 0.06);
  shield.lineTo(w * 0.88, h * 0.2);
  shield.quadTo(w * 0.88, h * 0.75, w * 0.5, h * 0.95);
  shield.quadTo(w * 0.12, h * 0.75, w * 0.12, h * 0.2);
  shield.closeSubpath();
  p.setPen(QPen(colour.darker(130), 1));
  p.setBrush(colour);
  p.drawPath(shield);
  // The tick keeps at least 1.5 pixels on small images: 16 wide gives 1.5, 48 wide gives 4.
  p.setPen(QPen(Qt::white, std::max(1.5, w / 12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  const QPointF tick[] = {{w * 0.32, h * 0.5}, {w * 0.46, h * 0.64}, {w * 0.7, h * 0.36}};
  p.drawPolyline(tick, 3);
}

// The track the two switch buttons sit in.
void ToggleTrack(QPainter& p, const Row& row) {
  const QRectF track(0.5, 0.5, row.width - 1, row.height - 1);
  p.setPen(QPen(QColor(200, 199, 196), 1));
  p.setBrush(QColor(240, 239, 237));
  p.drawRoundedRect(track, 6, 6);
}

void Toggle(QPainter& p, const Row& row) {
  const bool on = row.art == "toggle_on";
  const QRectF track(0.5, 0.5, row.width - 1, row.height - 1);
  p.setPen(QPen(on ? kBlue.darker(120) : QColor(180, 179, 176), 1));
  p.setBrush(on ? kBlue : QColor(225, 224, 222));
  p.drawRoundedRect(track, row.height / 2.0, row.height / 2.0);
}

void Stripes(QImage& image) {
  image.fill(QColor(243, 242, 241));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(170, 205, 236));
  const int w = image.width(), h = image.height();
  // Diagonal bands, repeating every 60 pixels so tiles join.
  for (int start = -w; start < 2 * w; start += 30) {
    const QPointF band[] = {
        {double(start), double(h)}, {start + 15.0, double(h)}, {start + 15.0 + h, 0}, {double(start + h), 0}};
    p.drawPolygon(band, 4);
  }
}

void Picture(QPainter& p, const Row& row, int seed) {
  const double w = row.width, h = row.height;
  QLinearGradient sky(0, 0, 0, h);
  sky.setColorAt(0, QColor(214, 232, 248));
  sky.setColorAt(1, kBackground);
  p.fillRect(QRectF(0, 0, w, h), sky);
  p.setPen(Qt::NoPen);
  // Seed 0 puts the disc at 0.3 of the width and the card at 0.55; seed 1 swaps their sides, to
  // 0.6 and 0.25. Red is 70 + 40 * seed, which passes 255 from seed 5 on, so seeds should stay
  // below that.
  p.setBrush(QColor(70 + 40 * seed, 140, 200));
  p.drawEllipse(QPointF(w * (0.3 + 0.3 * seed), h * 0.5), h * 0.28, h * 0.28);
  p.setBrush(QColor(44, 124, 201, 160));
  p.drawRoundedRect(QRectF(w * 0.55 - 0.3 * w * seed, h * 0.3, w * 0.3, h * 0.45), 8, 8);
}

// The program's mark: a blue ring with a handle, a lens over the disk.
void AppMark(QPainter& p, double w, double h) {
  p.setPen(Qt::NoPen);
  p.setBrush(kBlue);
  p.drawEllipse(QRectF(w * 0.1, h * 0.1, w * 0.8, h * 0.8));
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(w * 0.3, h * 0.3, w * 0.4, h * 0.4));
  p.setBrush(kBlue);
  p.drawRect(QRectF(w * 0.55, h * 0.6, w * 0.3, h * 0.12));
}

// Picks the drawing by name, exact or by prefix. The drawings that take the image itself are
// handled before p exists: one writes pixels directly and the others open a painter of their own,
// and an image takes one painter at a time.
void Draw(QImage& image, const Row& row) {
  image.fill(Qt::transparent);
  const QString& art = row.art;
  if (art.startsWith("shadow_")) return ShadowPiece(image, row);
  if (art == "scroll_skin") return ScrollSkin(image);
  if (art == "expand_buttons") return ExpandButtons(image);
  if (art == "busy_stripes") return Stripes(image);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  if (art.startsWith("caption_")) return CaptionGlyph(p, row);
  if (art.startsWith("check_")) return CheckBox(p, row);
  if (art.startsWith("slice_")) return ThreeSlice(p, row);
  if (art.startsWith("icon_")) return Icon(p, row);
  if (art.startsWith("chevron_")) return Chevron(p, row);
  if (art == "drive_fill") return DriveFill(p, row);
  if (art == "overlay_shield") return Shield(p, row, QColor(0, 170, 80));
  if (art == "shield") return Shield(p, row, kBlue);
  // Tested before the toggle_ prefix below, which would catch it too.
  if (art == "toggle_track") return ToggleTrack(p, row);
  if (art.startsWith("toggle_")) return Toggle(p, row);
  if (art == "popup_close") {
    p.fillRect(image.rect(), QColor(63, 67, 70));
    p.setPen(QPen(row.tone == "normal" ? QColor(200, 200, 200) : Qt::white, 1.5));
    p.drawLine(QPointF(2, 2), QPointF(8, 8));
    p.drawLine(QPointF(8, 2), QPointF(2, 8));
    return;
  }
  if (art == "methods_arrow") {
    p.setPen(Qt::NoPen);
    p.setBrush(GlyphColour(row.tone));
    const double w = row.width, h = row.height;
    const QPointF down[] = {{w * 0.3, h * 0.42}, {w * 0.7, h * 0.42}, {w * 0.5, h * 0.6}};
    p.drawPolygon(down, 3);
    return;
  }
  if (art == "header_band") {
    QLinearGradient band(0, 0, 0, row.height);
    band.setColorAt(0, QColor(240, 239, 237));
    band.setColorAt(1, QColor(227, 226, 224));
    p.fillRect(image.rect(), band);
    return;
  }
  if (art == "tutorial_background") {
    p.fillRect(image.rect(), QColor(214, 232, 248));
    return;
  }
  if (art == "logo" || art == "app_icon") return AppMark(p, row.width, row.height);
  if (art == "document_icon") {
    // A sheet with a folded corner, the program's mark on it.
    const double w = row.width, h = row.height;
    const double fold = w * 0.25;
    QPainterPath sheet;
    sheet.moveTo(w * 0.15, h * 0.04);
    sheet.lineTo(w * 0.85 - fold, h * 0.04);
    sheet.lineTo(w * 0.85, h * 0.04 + fold);
    sheet.lineTo(w * 0.85, h * 0.96);
    sheet.lineTo(w * 0.15, h * 0.96);
    sheet.closeSubpath();
    p.setPen(QPen(QColor(144, 143, 140), std::max(1.0, w / 32)));
    p.setBrush(kBackground);
    p.drawPath(sheet);
    p.setBrush(QColor(227, 226, 224));
    const QPointF corner[] = {{w * 0.85 - fold, h * 0.04}, {w * 0.85 - fold, h * 0.04 + fold}, {w * 0.85, h * 0.04 + fold}};
    p.drawPolygon(corner, 3);
    // At 64 x 64 the mark is 35.84 wide and starts at (14.08, 21.76), inside the sheet's 9.6 to
    // 54.4. Both its sides come from the width, which keeps it round. The shifted origin is not
    // restored, as nothing is drawn after it.
    p.translate(w * 0.22, h * 0.34);
    AppMark(p, w * 0.56, w * 0.56);
    return;
  }
  if (art == "placeholder_picture") {
    p.fillRect(image.rect(), QColor(238, 237, 235));
    p.setPen(QPen(QColor(190, 189, 186), 3));
    // Fixed coordinates, centred in 128 x 128: 20 pixels are left at each side and 28 above and
    // below.
    p.drawRect(QRectF(20, 28, 88, 72));
    p.setBrush(QColor(190, 189, 186));
    p.setPen(Qt::NoPen);
    const QPointF hills[] = {{24, 96}, {56, 58}, {80, 84}, {92, 72}, {104, 96}};
    p.drawPolygon(hills, 5);
    return;
  }
  if (art == "about_picture") return Picture(p, row, 0);
  if (art == "tutorial_page") return Picture(p, row, row.tone.toInt());
  // An art name that matches nothing above stops the run with exit code 1, before skin.qrc is
  // written.
  std::fprintf(stderr, "make_skin: no drawing for art \"%s\" (id %d)\n", qPrintable(art), row.id);
  std::exit(1);
}

}  // namespace

// The desktop's icons, at the sizes icon themes look for.
int DrawDesktopIcons(const QDir& out) {
  const int sizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
  struct Kind {
    const char* art;
    const char* context;
    const char* name;
  } kinds[] = {{"app_icon", "apps", "com.zentavo.Quarnex"},
               {"document_icon", "mimetypes", "application-x-qxwscan"}};
  for (int size : sizes)
    for (const Kind& kind : kinds) {
      Row row;
      row.art = kind.art;
      row.tone = "normal";
      row.width = row.height = size;
      QImage image(size, size, QImage::Format_ARGB32);
      Draw(image, row);
      // Both %1 marks take the size, so 48 gives hicolor/48x48/apps.
      const QString folder = QString("hicolor/%1x%1/%2").arg(size).arg(kind.context);
      out.mkpath(folder);
      const QString name = QString("%1/%2.png").arg(folder, kind.name);
      if (!image.save(out.filePath(name), "PNG")) {
        std::fprintf(stderr, "make_skin: cannot write %s\n", qPrintable(out.filePath(name)));
        return 1;
      }
    }
  return 0;
}

// Exit codes: 0 when done, 1 for a table, row or file that fails, 2 for wrong arguments. No
// application object is made, which Qt allows for painting shapes on a QImage but not for drawing
// text.
int main(int argc, char** argv) {
  if (argc == 3 && QString::fromLocal8Bit(argv[1]) == "--icons") return DrawDesktopIcons(QDir(QString::fromLocal8Bit(argv[2])));
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_skin sizes.tsv OUT_DIR | make_skin --icons OUT_DIR\n");
    return 2;
  }
  QFile table(QString::fromLocal8Bit(argv[1]));
  if (!table.open(QIODevice::ReadOnly | QIODevice::Text)) {
    std::fprintf(stderr, "make_skin: cannot read %s\n", argv[1]);
    return 1;
  }
  const QDir out(QString::fromLocal8Bit(argv[2]));
  out.mkpath("png");
  out.mkpath("bmp");
  QString qrc = "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/\">\n";
  QTextStream in(&table);
  int line = 0;
  while (!in.atEnd()) {
    const QString text = in.readLine();
    // Counted before the skip, so the number in an error message matches the line in the file.
    ++line;
    if (text.isEmpty() || text.startsWith('#')) continue;
    const QStringList fields = text.split('\t');
    Row row;
    bool okId = false, okW = false, okH = false;
    // A row with fewer than six fields leaves the flags false and is rejected below; extra fields
    // are ignored.
    if (fields.size() >= 6) {
      row.id = fields[0].toInt(&okId);
      row.kind = fields[1];
      row.width = fields[2].toInt(&okW);
      row.height = fields[3].toInt(&okH);
      row.art = fields[4];
      row.tone = fields[5];
    }
    if (!okId || !okW || !okH || row.width <= 0 || row.height <= 0 ||
        (row.kind != "png" && row.kind != "bmp")) {
      std::fprintf(stderr, "make_skin: %s:%d: bad row\n", argv[1], line);
      return 1;
    }
    QImage image(row.width, row.height, QImage::Format_ARGB32);
    Draw(image, row);
    // Bitmaps have no alpha channel: their mask colours must stay matchable.
    if (row.kind == "bmp") image = image.convertToFormat(QImage::Format_RGB32);
    // Both kinds are saved as PNG, kind giving just the folder. Ids must differ within a kind, or
    // the later image replaces the earlier and is listed twice.
    const QString name = QString("%1/%2.png").arg(row.kind).arg(row.id);
    if (!image.save(out.filePath(name), "PNG")) {
      std::fprintf(stderr, "make_skin: cannot write %s\n", qPrintable(out.filePath(name)));
      return 1;
    }
    qrc += QString("  <file>%1</file>\n").arg(name);
  }
  qrc += "</qresource>\n</RCC>\n";
  // Written last, so a run that fails on an image leaves no new list. Its paths are relative to
  // its own folder, and the prefix makes bmp row 12 reachable as :/bmp/12.png.
  QFile qrcFile(out.filePath("skin.qrc"));
  if (!qrcFile.open(QIODevice::WriteOnly | QIODevice::Truncate) || qrcFile.write(qrc.toUtf8()) < 0) {
    std::fprintf(stderr, "make_skin: cannot write skin.qrc\n");
    return 1;
  }
  return 0;
}
