// The compatibility layer: colours, text formats and fonts.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include "test_images.h"
#include "uikit/base/colorref.h"
#include "uikit/base/draw_text.h"
#include "uikit/base/ui_font.h"

namespace qx {
namespace {

TEST(Colorref, RoundTripsThroughQColor) {
  const Colorref colour = Rgb(253, 252, 250);
  // Red sits in the lowest byte: 253, 252 and 250 are FD, FC and FA, and read from the high byte
  // down they give 00 FA FC FD.
  EXPECT_EQ(colour, 0x00FAFCFDu);
  EXPECT_EQ(ToQColor(colour), QColor(253, 252, 250));
  EXPECT_EQ(FromQColor(QColor(71, 143, 204)), Rgb(71, 143, 204));
  // Pixel order is the reverse, with red in the high byte, so 1, 2, 3 becomes 0x010203 while the
  // Colorref itself is 0x030201.
  EXPECT_EQ(ToPixelRgb(Rgb(1, 2, 3)), 0x010203u);
}

TEST(SystemColours, AreFixedAndBounded) {
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), Rgb(255, 255, 255));
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), Rgb(212, 208, 200));
  EXPECT_EQ(GetSysColor(COLOR_GRAYTEXT), Rgb(128, 128, 128));
  EXPECT_EQ(GetSysColor(COLOR_BTNSHADOW), Rgb(128, 128, 128));
  EXPECT_EQ(GetSysColor(COLOR_MENUBAR), Rgb(212, 208, 200));
  // An index below zero and the index 31 both answer 0. That is also black as a Colorref, so a
  // caller can't tell an unknown index from black by the value.
  EXPECT_EQ(GetSysColor(-1), 0u);
  EXPECT_EQ(GetSysColor(31), 0u);
}

TEST(UiFont, ProgramFacesResolveToTheInstalledFamily) {
  const QFont font = CreateUiFont(QStringLiteral("Segoe WP N"), 16);
  EXPECT_EQ(font.pixelSize(), 21);  // 16 points at 96 dots per inch
  EXPECT_EQ(font.weight(), 500);
  // QFontInfo reports the font Qt really matched; font.family() would just repeat the requested
  // name.
  EXPECT_EQ(QFontInfo(font).family(), UiFontFamily());
  // 11 x 96 / 72 is 14.67 and gives 15, while 16 points are 21.33 and give 21: the size is rounded
  // to the nearest pixel, not cut.
  EXPECT_EQ(CreateUiFont(QStringLiteral("Segoe WP N"), 11).pixelSize(), 15);
  const QFont semibold = CreateUiFont(QStringLiteral("Segoe WP N Semibold"), 16);
  EXPECT_EQ(semibold.weight(), 600);
  EXPECT_EQ(QFontInfo(semibold).family(), UiFontFamily());
  EXPECT_TRUE(CreateUiFont(QStringLiteral("Segoe WP N"), 12, true, true).underline());
  EXPECT_EQ(ResolveUiFace(QStringLiteral("Courier New")).family, QStringLiteral("Courier New"));
}

TEST(UiFont, LogicalHeightGivesPixelOrCellHeight) {
  // A negative height is the pixel size with its sign dropped; a positive one, as in the loop, is
  // the height of the whole cell, ascent plus descent.
  EXPECT_EQ(FontFromLogicalHeight(QStringLiteral("Segoe WP N"), -13).pixelSize(), 13);
  for (int cell : {8, 12, 16, 19, 24, 33, 48}) {
    const QFont font = FontFromLogicalHeight(QStringLiteral("Segoe WP N"), cell);
    const QFontMetrics metrics(font);
    const int line = metrics.ascent() + metrics.descent();
    EXPECT_LE(line, cell) << cell;
    // The cell may be missed by one pixel, since font sizes step in whole pixels, but the check
    // before this one forbids going over it.
    EXPECT_GE(line, cell - 1) << cell;
  }
  EXPECT_EQ(FontFromLogicalHeight(QStringLiteral("Segoe WP N"), 16, 700).weight(), 700);
}

// Renders text with a format on white and answers the painted image.
QImage RenderText(const QString& text, const QRect& rect, uint32_t format, QRect* drawn = nullptr) {
  QImage image = test::SolidImage(200, 80, Qt::white, QImage::Format_RGB32);
  QPainter painter(&image);
  // The same face and size that the tests below measure with, so their QFontMetrics widths can be
  // compared with what is drawn here.
  painter.setFont(CreateUiFont(QStringLiteral("Segoe WP N"), 11));
  painter.setPen(Qt::black);
  const QRect result = DrawFormattedText(painter, text, rect, format);
  if (drawn) *drawn = result;
  return image;
}

// The first and last rows with a dark pixel.
std::pair<int, int> InkRows(const QImage& image) {
  int first = -1, last = -1;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) < 128) {
        if (first < 0) first = y;
        last = y;
        // One dark pixel settles the row. The break leaves just the x loop, so the scan goes on
        // downwards and last ends at the lowest inked row.
        break;
      }
  return {first, last};
}

TEST(DrawText, VerticalCentringOnlyForSingleLines) {
  const QRect rect(0, 0, 200, 80);
  const auto centred = InkRows(RenderText(QStringLiteral("Hello"), rect, 0x8025));
  ASSERT_GE(centred.first, 0);
  // Text drawn from the top has ink before row 12, as the second half shows, so a first row past
  // 25 tells the two placements apart with room for font differences.
  EXPECT_GT(centred.first, 25);  // pushed towards the middle
  // Word break with vertical centring (0x8014) draws from the top.
  const auto top = InkRows(RenderText(QStringLiteral("Hello"), rect, 0x8014));
  // A blank image gives -1, which would pass the upper bound below, so ink must be proved first.
  ASSERT_GE(top.first, 0);
  EXPECT_LT(top.first, 12);
}

TEST(DrawText, AmpersandIsDrawnAsItStands) {
  const QFont font = CreateUiFont(QStringLiteral("Segoe WP N"), 11);
  const QFontMetrics metrics(font);
  QRect drawn;
  RenderText(QStringLiteral("A&B"), QRect(0, 0, 200, 80), 0x8024, &drawn);
  // Were the ampersand taken as a mnemonic prefix, it would drop out of the width and the
  // rectangle would measure AB.
  EXPECT_EQ(drawn.width(), metrics.horizontalAdvance(QStringLiteral("A&B")));
}

TEST(DrawText, EndEllipsisKeepsTextInsideAndCalcRectMeasures) {
  // The rectangle lies away from all four canvas edges, so text spilling over any side lands on
  // canvas pixels and is seen.
  const QRect narrow(10, 10, 40, 20);
  const QImage image = RenderText(QStringLiteral("A rather long partition label"), narrow, 0x8024);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (!narrow.contains(x, y)) {
        ASSERT_EQ(image.pixel(x, y), qRgb(255, 255, 255)) << x << "," << y;
      }
    }
  }
  const QFont font = CreateUiFont(QStringLiteral("Segoe WP N"), 11);
  const QFontMetrics metrics(font);
  const QRect measured = MeasureFormattedText(font, QStringLiteral("one two three four five six"),
                                              QRect(0, 0, 60, 10), DT_WORDBREAK);
  // Wrapped text keeps the given width of 60 and grows in height past the 10 passed in; a single
  // line does the opposite and shrinks from 300 to its own advance.
  EXPECT_EQ(measured.width(), 60);
  EXPECT_GE(measured.height(), 3 * metrics.height());
  const QRect single = MeasureFormattedText(font, QStringLiteral("abc"), QRect(0, 0, 300, 10), DT_SINGLELINE);
  EXPECT_EQ(single.width(), metrics.horizontalAdvance(QStringLiteral("abc")));
  EXPECT_EQ(single.height(), metrics.height());
}

}  // namespace
}  // namespace qx
