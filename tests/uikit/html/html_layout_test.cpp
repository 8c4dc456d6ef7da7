// The drawer's passes at 96 dpi: sizes and lines compared with QFontMetrics
// of the drawer's own fonts, painted pixels, images and links.
#include <gtest/gtest.h>

#include <QFontMetrics>

#include "common/text/ui_strings.h"
#include "html_test_support.h"

namespace qx {
namespace {

using test::HtmlCanvas;
using test::MeasureAndPaint;
using test::MeasureHtml;
using test::PaintHtml;

// The body font's metrics, as the drawer makes them.
QFontMetrics BodyMetrics() {
  // The order matters: ResetStyle sets up the default style, SelectStyleFont picks the font for
  // it, and CurrentFont hands that font over. QFontMetrics is returned by value, so it outlives
  // the local drawer.
  CPPHtmlDrawer drawer;
  drawer.ResetStyle();
  drawer.SelectStyleFont();
  return QFontMetrics(drawer.CurrentFont());
}

// Unit of the expected heights below: three plain lines measure 3 * h, plus the one extra pixel of
// the measured size.
int LineHeight() { return BodyMetrics().height(); }

// A picture registered for "handle=", released with the scope.
class ScopedHtmlImage {
 public:
  explicit ScopedHtmlImage(const QImage& image) : handle_(RegisterHtmlImage(image)) {}
  // The handle is written into the markup as a number, so nothing ties the two lifetimes together.
  // The tests keep the object in scope until the last measure or paint that names the handle.
  ~ScopedHtmlImage() { ReleaseHtmlImage(handle_); }
  int handle() const { return handle_; }

 private:
  int handle_;
};

// An empty text measures 0 x 0, while a text made of tags alone measures 1 x 1: no content, plus
// the one pixel that a measured size has over its content in both directions.
TEST(HtmlLayout, EmptyAndTagOnlyTexts) {
  CPPHtmlDrawer drawer;
  EXPECT_EQ(MeasureHtml(drawer, QString()), QSize(0, 0));
  EXPECT_EQ(MeasureHtml(drawer, QStringLiteral("<b></b><i><font color=red>")), QSize(1, 1));
  EXPECT_TRUE(drawer.PreparedText().isEmpty());
  HtmlCanvas canvas(50, 50);
  // PaintHtml takes no text; it paints what the last MeasureHtml left in the drawer, so a measure
  // has to come first.
  PaintHtml(drawer, canvas);
  // A null rectangle means that no ink was found anywhere on the canvas.
  EXPECT_TRUE(test::InkBounds(canvas.image, canvas.image.rect()).isNull());
}

TEST(HtmlLayout, LinesBreaksAndTheirHeights) {
  const int h = LineHeight();
  const QFontMetrics metrics = BodyMetrics();
  // A break at the very end opens no further line, so "a<br>" stays at one. A repeat count adds
  // height but no lines: "a<br=3>b" has 2 lines and is 4 * h high. The count needs the "="; in
  // "<br 3>" it is ignored. A count of 5000 is cut to kMaxRepeat.
  const struct {
    QString text;
    size_t lines;
    int height;
  } cases[] = {
      {"a", 1, h},
      {"a<br><br>b", 3, 3 * h},
      {"a<br>", 1, h},
      {"a\nb", 2, 2 * h},
      {"a</br>b", 2, 2 * h},
      {"a<br=3>b", 2, 4 * h},
      {"a<br 3>b", 2, 2 * h},
      {"a<br=5000>b", 2, (CPPHtmlDrawer::kMaxRepeat + 1) * h},
  };
  for (const auto& c : cases) {
    CPPHtmlDrawer drawer;
    const QSize size = MeasureHtml(drawer, c.text);
    EXPECT_EQ(drawer.Lines().size(), c.lines) << c.text.toStdString();
    // The measured height is one pixel more than the sum of the line heights.
    EXPECT_EQ(size.height(), c.height + 1) << c.text.toStdString();
  }
  CPPHtmlDrawer drawer;
  MeasureHtml(drawer, QStringLiteral("a<br><br>b"));
  ASSERT_EQ(drawer.Lines().size(), 3u);
  // The blank line between the two breaks has no width but keeps the full height of the body font.
  EXPECT_EQ(drawer.Lines()[1].height, h);
  EXPECT_EQ(drawer.Lines()[1].width, 0);
  EXPECT_EQ(drawer.Lines()[0].width, metrics.horizontalAdvance(QLatin1Char('a')));
}

// Blanks are not collapsed, an unknown tag such as "<x y>" vanishes, and both "<<" and "&lt;" show
// a single "<". The widths are compared with those of the text that should remain visible.
TEST(HtmlLayout, RunsBlanksEscapesAndHiddenTags) {
  const QFontMetrics metrics = BodyMetrics();
  // 2000 characters, far wider than a window, to show that nothing wraps while MaxWidth is unset.
  const QString longRun = QStringLiteral("word ").repeated(400);
  const struct {
    QString text;
    QString shown;
  } cases[] = {
      {"a   b", "a   b"}, {"a<x y>b", "ab"}, {"a<<b", "a<b"},
      {"a&lt;b", "a<b"},  {"a<b", "a"},  // the "<" hides everything up to the next ">"
      {longRun, longRun},                // no MaxWidth: one line however long
  };
  for (const auto& c : cases) {
    CPPHtmlDrawer drawer;
    const QSize size = MeasureHtml(drawer, c.text);
    // left(40) keeps the failure message short for the long run.
    EXPECT_EQ(size.width(), metrics.horizontalAdvance(c.shown) + 1) << c.text.left(40).toStdString();
    EXPECT_EQ(drawer.Lines().size(), 1u);
  }
  // Guards the first case above: it proves that blanks are kept only if three blanks are wider
  // than one in this font.
  EXPECT_GT(metrics.horizontalAdvance(QStringLiteral("a   b")),
            metrics.horizontalAdvance(QStringLiteral("a b")));

  CPPHtmlDrawer drawer;
  // A sheet given here replaces the default rules, so it needs a body rule of its own. That rule
  // has to produce the same font as BodyMetrics, or the widths below could not be compared.
  const QString sheet =
      QStringLiteral("body {font-size: 10pt; font-family:Verdana} .up {text-transform:uppercase}");
  drawer.SetStyleSheet(&sheet);
  // The transform applies before measuring: the width is that of "ABC", not of "abc".
  EXPECT_EQ(MeasureHtml(drawer, QStringLiteral("<span class=up>abc</span>")).width(),
            metrics.horizontalAdvance(QStringLiteral("ABC")) + 1);
}

// Stops lie 32 pixels apart and a tab moves to the next one beyond the current position, even from
// a stop: 0 goes to 32, 5 to 32, 32 to 64. A count adds whole tabs after that, so "<t=2>" from 5
// ends at 64.
TEST(HtmlLayout, TabStopsEveryTabWidth) {
  // Pictures rather than letters move the position, because their width is exact to the pixel
  // whatever the font. The same picture serves for 5 and 32 pixels through its width attribute.
  const QImage picture = test::SolidImage(32, 5, Qt::red);
  ScopedHtmlImage image(picture);
  const QString five = QStringLiteral("<bmp handle=%1 width=5 height=5>").arg(image.handle());
  const QString full = QStringLiteral("<bmp handle=%1 width=32 height=5>").arg(image.handle());
  const struct {
    QString text;
    int width;
  } cases[] = {
      {"<t>", 32},           // at a stop: a whole tab
      {five + "<t>", 32},    // 5 pixels past a stop: 27 more
      {full + "<t>", 64},    // exactly at the second stop
      {"<t=3>", 96},         // three stops
      {five + "<t=2>", 64},  // to the next stop, then one more
      {"\t\t", 64},          // tabs of the text become tab tags
  };
  for (const auto& c : cases) {
    CPPHtmlDrawer drawer;
    EXPECT_EQ(MeasureHtml(drawer, c.text).width(), c.width + 1) << c.text.toStdString();
  }
}

TEST(HtmlLayout, WrappingCutsAtBreakCharacters) {
  const QFontMetrics metrics = BodyMetrics();
  CPPHtmlDrawer drawer;
  // Room for the text up to and including the hyphen, with one pixel to spare, so that "delta"
  // cannot fit on the first line.
  drawer.MaxWidth = metrics.horizontalAdvance(QStringLiteral("alpha beta gamma-")) + 1;
  MeasureHtml(drawer, QStringLiteral("alpha beta gamma-delta epsilon"));
  ASSERT_EQ(drawer.Lines().size(), 2u);
  // The hyphen is a place to break and stays at the end of the line it closes.
  EXPECT_EQ(drawer.Lines()[0].width, metrics.horizontalAdvance(QStringLiteral("alpha beta gamma-")));
  // The flag marks a line that ended for lack of room; the last line, which ended with the text,
  // has 0.
  EXPECT_EQ(drawer.Lines()[0].wrapped, 1);
  EXPECT_EQ(drawer.Lines()[1].width, metrics.horizontalAdvance(QStringLiteral("delta epsilon")));
  EXPECT_EQ(drawer.Lines()[1].wrapped, 0);
  // The two blanks of "alpha beta gamma-"; the hyphen is a break character but does not count as a
  // space.
  EXPECT_EQ(drawer.Lines()[0].spaceCount, 2);

  // A word longer than the line is cut where the next character would not fit.
  CPPHtmlDrawer narrow;
  // Exactly four characters wide: a run that fills MaxWidth to the last pixel still fits. Ten
  // letters without a break character then need three lines, "abcd" and two more for the other
  // six.
  narrow.MaxWidth = metrics.horizontalAdvance(QStringLiteral("abcd"));
  MeasureHtml(narrow, QStringLiteral("abcdefghij"));
  ASSERT_EQ(narrow.Lines().size(), 3u);
  EXPECT_EQ(narrow.Lines()[0].width, metrics.horizontalAdvance(QStringLiteral("abcd")));
}

TEST(HtmlPixels, HeadingColourAndOverline) {
  CPPHtmlDrawer drawer;
  HtmlCanvas canvas;
  MeasureAndPaint(drawer, canvas, QStringLiteral("<h2>Heading</h2>"));
  // The colour comes from the h2 rule of the default style sheet, #ff9900; the markup itself names
  // none.
  EXPECT_TRUE(test::ContainsColour(canvas.image, canvas.image.rect(), Rgb(0xFF, 0x99, 0x00)));

  CPPHtmlDrawer overline;
  HtmlCanvas lined;
  const QSize size = MeasureAndPaint(overline, lined, QStringLiteral("<font style=o>mmmm</font>"));
  int black = 0;
  // The overline is expected in pixel row 0. The loop stops one column early because the measured
  // width is one more than that of the content. Each comparison adds 0 or 1.
  for (int x = 0; x < size.width() - 1; ++x) black += test::PixelColour(lined.image, x, 0) == Rgb(0, 0, 0);
  // One column may be missing: at a measured width of 41, 40 columns are looked at and 39 must be
  // black.
  EXPECT_GE(black, size.width() - 2);
}

// Rows of the area in which blue dominates across at least 80 % of its width.
int UnderlineRows(const QImage& image, const LinkArea& area) {
  int rows = 0;
  for (int y = area.top; y <= area.bottom; ++y) {
    int blue = 0;
    for (int x = area.left; x <= area.right; ++x) {
      const QColor c = image.pixelColor(x, y);
      // Measures how blue a pixel is, not whether it is pure blue: a white, grey or black pixel
      // gives 0 and a pure blue one 255, so softened edges can still count.
      blue += c.blue() - c.red() > 100;
    }
    // The 80 % in whole numbers: an area 100 pixels wide needs 80 blue ones, since 80 * 5 = 100 *
    // 4. The area's edges are inclusive, hence the + 1.
    rows += blue * 5 >= (area.right - area.left + 1) * 4;
  }
  return rows;
}

TEST(HtmlPixels, LinkBlueAndUnderlinedOnlyWhileHovered) {
  CPPHtmlDrawer drawer;
  HtmlCanvas canvas;
  MeasureAndPaint(drawer, canvas, QStringLiteral("see <a href=\"https://example.com/\">the manual</a>"),
                  QRect(0, 0, 400, 300));
  // The areas are read after painting, and the checks below depend on there being exactly one.
  ASSERT_EQ(drawer.LinkAreas().size(), 1u);
  const LinkArea area = drawer.LinkAreas()[0];
  EXPECT_TRUE(test::ContainsColour(
      canvas.image, QRect(area.left, area.top, area.right - area.left + 1, area.bottom - area.top + 1),
      Rgb(0, 0, 255)));
  // Letters alone leave gaps, so no row of the link may reach the 80 % before it is hovered.
  EXPECT_EQ(UnderlineRows(canvas.image, area), 0);

  EXPECT_TRUE(drawer.HoverLink(QPoint((area.left + area.right) / 2, (area.top + area.bottom) / 2)));
  // Hovering changes the drawer's state, not pixels already painted. The second paint goes to a
  // fresh canvas so that nothing of the first one is counted.
  HtmlCanvas hovered;
  PaintHtml(drawer, hovered, QRect(0, 0, 400, 300));
  EXPECT_GE(UnderlineRows(hovered.image, drawer.LinkAreas()[0]), 1);
}

TEST(HtmlPixels, JustifiedLinesReachTheRightEdgeButNotTheLast) {
  CPPHtmlDrawer drawer;
  drawer.MaxWidth = 200;
  // Wider than the 200 pixels given to the text, so that ink running past the right edge would be
  // seen instead of being cut off by the image.
  HtmlCanvas canvas(300, 300);
  const QString words = QStringLiteral(
      "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod "
      "tempor incididunt ut labore et dolore magna aliqua ut enim ad minim veniam quis");
  const QSize size =
      MeasureAndPaint(drawer, canvas, QStringLiteral("<justify>") + words + QStringLiteral("</justify>"),
                      QRect(0, 0, 200, 300));
  ASSERT_GE(drawer.Lines().size(), 3u);
  // Line metrics hold heights, not positions, so the top of each line is the sum of the heights
  // before it.
  int top = 0;
  for (const LineMetrics& line : drawer.Lines()) {
    const QRect ink = test::InkBounds(canvas.image, QRect(0, top, 300, line.height));
    ASSERT_FALSE(ink.isNull());
    // Column 199 is the last of the 200 columns, counted from 0.
    EXPECT_LE(ink.right(), 199);
    if (line.wrapped) {
      // The last letter may leave a few pixels of its own cell empty, so 196 to 199 counts as the
      // right edge.
      EXPECT_GE(ink.right(), 196) << "line at " << top;
    } else {
      // Makes the next check meaningful: the last line is clearly shorter than the width, so
      // stretching it would show.
      EXPECT_LT(line.width, 190);
      EXPECT_LE(ink.right(), line.width) << "the last line is left-aligned";
    }
    top += line.height;
  }
  EXPECT_LE(size.width(), 201);
}

TEST(HtmlPixels, RuleColourAtTheLineMiddle) {
  CPPHtmlDrawer drawer;
  HtmlCanvas canvas;
  MeasureAndPaint(drawer, canvas, QStringLiteral("x<hr width=60 size=2 color=#ff0000>"),
                  QRect(0, 0, 300, 100));
  // The rule does not start a line of its own; it follows the "x" on the same one.
  ASSERT_EQ(drawer.Lines().size(), 1u);
  // The middle of the 60 pixel rule, which begins where the "x" ends. The second probe, 40 pixels
  // further right, is 10 pixels beyond the rule's end.
  const int x = BodyMetrics().horizontalAdvance(QLatin1Char('x')) + 30;
  const int middle = drawer.Lines()[0].height / 2;
  EXPECT_TRUE(test::ContainsColour(canvas.image, QRect(x, middle - 1, 1, 3), Rgb(255, 0, 0)));
  EXPECT_FALSE(test::ContainsColour(canvas.image, QRect(x + 40, 0, 1, 30), Rgb(255, 0, 0)));
}

TEST(HtmlPixels, PercentRuleSpansTheSegment) {
  CPPHtmlDrawer drawer;
  HtmlCanvas canvas;
  MeasureAndPaint(drawer, canvas, QStringLiteral("<hr width=50% color=#00ff00>"), QRect(0, 0, 200, 40));
  const int middle = drawer.Lines()[0].height / 2;
  // Half of the 200 pixel segment is 100, so the rule fills columns 0 to 99. Column 100, the edge
  // itself, is left unchecked.
  EXPECT_EQ(test::PixelColour(canvas.image, 99, middle), Rgb(0, 255, 0));
  EXPECT_NE(test::PixelColour(canvas.image, 101, middle), Rgb(0, 255, 0));
}

TEST(HtmlLayout, UiStringTag) {
  CPPHtmlDrawer drawer;
  // The expected text is loaded by the same id as in the tag, so the test does not depend on the
  // wording. Id 0 shows nothing and measures like an empty tag.
  const QString text = QString::fromStdU16String(LoadUiString(11369));
  EXPECT_EQ(MeasureHtml(drawer, QStringLiteral("<string idres=11369>")).width(),
            BodyMetrics().horizontalAdvance(text) + 1);
  EXPECT_EQ(MeasureHtml(drawer, QStringLiteral("<string idres=0>")), QSize(1, 1));
}

TEST(HtmlImages, BitmapSizesStripsAndHotStyle) {
  const QImage red = test::SolidImage(40, 20, Qt::red);
  ScopedHtmlImage bitmap(red);
  // Only the width is given: the height stays at the picture's own 20 pixels and is not scaled
  // along with it.
  const QString half = QStringLiteral("<bmp handle=%1 width=20>").arg(bitmap.handle());
  CPPHtmlDrawer drawer;
  EXPECT_EQ(MeasureHtml(drawer, half), QSize(21, 21));  // 100 % of the height, 20 pixels wide
  EXPECT_EQ(MeasureHtml(drawer, half + "x").width(),
            20 + BodyMetrics().horizontalAdvance(QLatin1Char('x')) + 1);
  // A percentage refers to the picture's own width: 50 % of 40 is 20, plus the extra pixel.
  EXPECT_EQ(MeasureHtml(drawer, QStringLiteral("<bmp handle=%1 width=50%>").arg(bitmap.handle())).width(),
            21);
  EXPECT_EQ(MeasureHtml(drawer, QStringLiteral("<bmp handle=999999>")), QSize(1, 1));

  // Two cells of 16 x 16, red on the left and green on the right. Indexes count from 0, so index=1
  // has to paint green.
  QImage strip(32, 16, QImage::Format_RGB32);
  strip.fill(Qt::red);
  for (int y = 0; y < 16; ++y)
    for (int x = 16; x < 32; ++x) strip.setPixelColor(x, y, Qt::green);
  ScopedHtmlImage cells(strip);
  HtmlCanvas canvas(64, 64);
  MeasureAndPaint(drawer, canvas, QStringLiteral("<ilst handle=%1 cx=16 index=1>").arg(cells.handle()));
  EXPECT_EQ(test::PixelColour(canvas.image, 8, 8), Rgb(0, 255, 0));
  // The strip holds 32 / 16 = 2 columns in 1 row, so indexes 0 and 1 exist and 2 does not. A cell
  // wider than 32 or higher than 16 leaves no cell at all. Each case takes no space.
  for (const QString& nothing : {QStringLiteral("<ilst handle=%1 cx=16 index=2>"),  // columns x rows
                                 QStringLiteral("<ilst handle=%1 cx=100>"),         // no whole cell
                                 QStringLiteral("<ilst handle=%1 cx=16 cy=20>")}) {
    CPPHtmlDrawer empty;
    EXPECT_EQ(MeasureHtml(empty, nothing.arg(cells.handle())), QSize(1, 1)) << nothing.toStdString();
  }

  CPPHtmlDrawer linked;
  HtmlCanvas plain(64, 64);
  MeasureAndPaint(
      linked, plain,
      QStringLiteral("<a href=\"https://example.com/\"><bmp handle=%1 hotstyle=g></a>").arg(bitmap.handle()));
  EXPECT_EQ(test::PixelColour(plain.image, 10, 10), Rgb(255, 0, 0));
  // The point lies inside the 40 x 20 picture, and the link area it hits stems from the paint
  // before.
  linked.HoverLink(QPoint(10, 10));
  HtmlCanvas hot(64, 64);
  PaintHtml(linked, hot, QRect(0, 0, 64, 64));
  const QColor grey = hot.image.pixelColor(10, 10);
  // Equal channels mean grey; the untouched picture would still give 255, 0, 0.
  EXPECT_TRUE(grey.red() == grey.green() && grey.green() == grey.blue()) << grey.name().toStdString();
}

TEST(HtmlImages, PictureFilesAreRegularFilesOnly) {
  CPPHtmlDrawer drawer;
  // A read of /dev/zero never comes to an end and /proc/self leads to a directory, so both have to
  // be refused before any data is read as a picture.
  EXPECT_EQ(MeasureHtml(drawer, QStringLiteral("<bmp file=/dev/zero>")), QSize(1, 1));
  EXPECT_EQ(MeasureHtml(drawer, QStringLiteral("<bmp file=/proc/self>")), QSize(1, 1));
  EXPECT_EQ(MeasureHtml(drawer, QStringLiteral("<icon file=/nonexistent/x.png>")), QSize(1, 1));
}

class HtmlLinks : public ::testing::Test {
 protected:
  QPoint Centre(size_t index) const {
    // Show has to run first, since the link areas come from painting. The index follows the order
    // of the links in the text.
    const LinkArea& area = drawer.LinkAreas().at(index);
    return QPoint((area.left + area.right) / 2, (area.top + area.bottom) / 2);
  }
  void Show(const QString& text) { MeasureAndPaint(drawer, canvas, text, QRect(0, 0, 600, 100)); }
  CPPHtmlDrawer drawer;
  HtmlCanvas canvas{600, 100};
};

TEST_F(HtmlLinks, HoverNotifiesOncePerChange) {
  std::vector<int> notices;
  drawer.NotifyCallback = [&](int link, intptr_t param) {
    EXPECT_EQ(param, 77);
    notices.push_back(link);
  };
  drawer.NotifyParam = 77;
  // The third link has neither href nor msg, yet it gets an area and an index like the others.
  Show(QStringLiteral("<a msg=one>AAAA</a> gap <a msg=two>BBBB</a> <a>none</a>"));
  ASSERT_EQ(drawer.LinkAreas().size(), 3u);
  EXPECT_TRUE(drawer.HoverLink(Centre(0)));
  EXPECT_TRUE(drawer.HoverLink(Centre(0) + QPoint(1, 0)));
  EXPECT_TRUE(drawer.HoverLink(Centre(1)));
  EXPECT_FALSE(drawer.HoverLink(Centre(2)));  // a link without a target
  EXPECT_FALSE(drawer.HoverLink(QPoint(590, 90)));
  EXPECT_FALSE(drawer.HoverLink(QPoint(591, 90)));
  // Six calls give four notices. The second point on link 0 and the second one outside change
  // nothing. Link 2 is reported although HoverLink returns false for it, and leaving the links
  // reports -2.
  EXPECT_EQ(notices, (std::vector<int>{0, 1, 2, -2}));
}

TEST_F(HtmlLinks, OnlyWebAndMailTargetsReachTheDesktop) {
  // The spy is also given the schemes that must be refused, so a file or ftp target that got
  // through would be counted.
  test::UrlSpy spy({QStringLiteral("https"), QStringLiteral("http"), QStringLiteral("mailto"),
                    QStringLiteral("file"), QStringLiteral("javascript"), QStringLiteral("ftp")});
  const struct {
    QString target;
    bool opened;
  } cases[] = {
      {"https://example.com/page", true},
      {"mailto:help@example.com", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"/etc/passwd", false},
      {"ftp://example.com/x", false},
      {"https:///no-host", false},
  };
  for (const auto& c : cases) {
    // Each case counts from zero, whatever the one before it opened.
    spy.opened.clear();
    Show(QStringLiteral("<a href=\"%1\">link</a>").arg(c.target));
    drawer.ClickLink(Centre(0));
    EXPECT_EQ(spy.opened.size(), c.opened ? 1u : 0u) << c.target.toStdString();
  }
}

TEST_F(HtmlLinks, MessageLinksGoToTheCallback) {
  std::vector<QString> targets;
  drawer.MessageLinkCallback = [&](const QString& target, intptr_t) { targets.push_back(target); };
  Show(QStringLiteral("<a msg=\"learn more\">Learn more</a>"));
  drawer.ClickLink(Centre(0));
  // A click outside the links reaches no target, so the list below holds one entry.
  drawer.ClickLink(QPoint(590, 90));
  EXPECT_EQ(targets, (std::vector<QString>{QStringLiteral("learn more")}));
}

TEST_F(HtmlLinks, AreasDoNotGrowWithRepaints) {
  Show(QStringLiteral("<a msg=a>one</a> and <a msg=b>two</a>"));
  const size_t areas = drawer.LinkAreas().size();
  // Each paint has to replace the areas. If it added to them, 100 repaints of two links would
  // leave 202.
  for (int i = 0; i < 100; ++i) PaintHtml(drawer, canvas, QRect(0, 0, 600, 100));
  EXPECT_EQ(drawer.LinkAreas().size(), areas);
  EXPECT_EQ(areas, 2u);
}

}  // namespace
}  // namespace qx
