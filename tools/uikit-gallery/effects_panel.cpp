/*
 * Draws a sample sheet of the draw manager's work: background fills, frames, a line, and bitmaps,
 * icons and strip images under different effects. Render places everything at fixed pixel
 * positions in an image of the widget's size, so a smaller widget cuts off the samples to the
 * right and below. paintEvent renders the sheet anew for each paint and copies it to the widget.
 */
#include "effects_panel.h"

#include <QPainter>

#include "uikit/base/colorref.h"
#include "uikit/base/draw_text.h"
#include "uikit/base/skin_registry.h"
#include "uikit/base/ui_font.h"
#include "uikit/draw/draw_manager.h"

namespace qx {
namespace {

// The position in this list is the effect number given to FillBackground, so the order matters and
// the length must match the 16 steps of the loop in Render.
const char* const kEffectNames[] = {
    "solid",     "hgradient", "vgradient", "hcgradient", "vcgradient", "3hgradient", "3vgradient", "noise",
    "diagshade", "hshade",    "vshade",    "hbump",      "vbump",      "softbump",   "hardbump",   "metal"};

// A picture of our own for the image effects: a blue disc on a magenta
// background that the mask colour takes away.
QImage SamplePicture() {
  QImage picture(32, 32, QImage::Format_RGB32);
  // This must be exactly the mask colour passed to PaintBitmap. The painter's antialiasing is left
  // off, so the disc's edge has no blended pixels that would miss the mask.
  picture.fill(QColor(255, 0, 255));
  QPainter painter(&picture);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(44, 124, 201));
  painter.drawEllipse(QRect(3, 3, 26, 26));
  painter.setBrush(QColor(240, 200, 40));
  painter.drawRect(QRect(12, 8, 8, 16));
  return picture;
}

}  // namespace

EffectsPanel::EffectsPanel(QWidget* parent) : QWidget(parent) {}

QImage EffectsPanel::Render() const {
  // The manager reads back what is painted, so it paints into an image.
  QImage canvas(size(), QImage::Format_RGB32);
  // A new QImage has undefined pixels, so the background is filled before anything is drawn.
  canvas.fill(ToQColor(kSkinBackground));
  QPainter painter(&canvas);
  painter.setFont(CreateUiFont(QStringLiteral("Segoe WP N"), 8));
  painter.setPen(ToQColor(kSkinGrayText));
  CPPDrawManager manager;
  const Colorref begin = Rgb(44, 124, 201), middle = Rgb(253, 252, 250), end = Rgb(190, 0, 0);
  for (int effect = 0; effect < 16; ++effect) {
    // Eight cells to a row: effect 10 falls in column 2 of row 1, at x 146 and y 62.
    const QRect cell(10 + (effect % 8) * 68, 6 + (effect / 8) * 56, 60, 34);
    manager.FillBackground(painter, effect, cell, begin, middle, end, 5);
    DrawFormattedText(painter, QString::fromLatin1(kEffectNames[effect]),
                      QRect(cell.left(), cell.bottom() + 2, 68, 16),
                      DT_LEFT | DT_SINGLELINE | DT_END_ELLIPSIS);
  }
  for (int style = 1; style <= 6; ++style) {
    const int left = 10 + (style - 1) * 90;
    manager.PaintFrame(painter, left, 118, left + 80, 146, Rgb(200, 200, 200), Rgb(90, 90, 90), style,
                       style == 6 ? 1 : 2);
  }
  manager.PaintLine(painter, 10, 156, 550, 156, kSkinSeparator, 0, 1);
  const QImage picture = SamplePicture();
  const uint32_t effects[] = {0, kImageGray, kImageDarker, kImageLighter, kImageGray | kImageLighter};
  // The count must match the length of `effects`; the samples stand 56 pixels apart.
  for (int i = 0; i < 5; ++i) {
    manager.PaintBitmap(painter, 10 + i * 56, 166, 40, 40, picture, true, Rgb(255, 0, 255), effects[i], false,
                        0, 0, 0, 0, 0);
  }
  manager.PaintBitmap(painter, 300, 166, 40, 40, picture, true, Rgb(255, 0, 255), kImageHardShadow, true, 4,
                      4, 0, 0, Rgb(120, 120, 120));
  manager.PaintBitmap(painter, 360, 166, 40, 40, picture, true, Rgb(255, 0, 255), kImageSoftShadow, true, 5,
                      5, 9, 9, Rgb(60, 60, 60));
  const QImage& icon = SkinRegistry::Shared().Png(422);
  manager.PaintIcon(painter, 420, 170, 32, 32, icon, kImageOneColor, false, 0, 0, 0, 0, Rgb(44, 124, 201));
  manager.PaintIcon(painter, 470, 170, 32, 32, SkinRegistry::Shared().Png(434), kImageSoftShadow, true, 3, 3,
                    7, 7, Rgb(80, 80, 80));
  manager.PaintStripImage(painter, 516, 176, 18, 18, SkinRegistry::Shared().Source(376), 0, 9, 9, true,
                          Rgb(255, 0, 255), 0, false, 0, 0, 0, 0, 0);
  manager.PaintStripImage(painter, 540, 176, 18, 18, SkinRegistry::Shared().Source(376), 1, 9, 9, true,
                          Rgb(255, 0, 255), 0, false, 0, 0, 0, 0, 0);
  return canvas;
}

void EffectsPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawImage(QPoint(0, 0), Render());
}

}  // namespace qx
