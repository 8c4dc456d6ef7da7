// The static control's markup: colours, entities, tags, the command links
// of the disk-filter notice, the cached picture and hostile texts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include "html_test_support.h"
#include "uikit/html/html_static.h"
#include "uikit/html/named_colors.h"

namespace qx {
namespace {

TEST(NamedColors, FormsNamesAndSystemColours) {
  // "#" takes exactly six digits and other lengths give 0. In the comma form a missing part is 0
  // and a part keeps its low byte, so 256 becomes 0. Names match in any case, unlike those of the
  // drawer.
  const struct {
    QString text;
    Colorref colour;
  } cases[] = {
      {"#0000FF", Rgb(0, 0, 255)},
      {"#00f", 0},
      {"#0000F", 0},
      {"#0000FFF", 0},
      {"0,0,255", Rgb(0, 0, 255)},
      {"255,0", Rgb(255, 0, 0)},
      {"256,1,2", Rgb(0, 1, 2)},
      {"Blue", Rgb(0, 0, 255)},
      {"bLuE", Rgb(0, 0, 255)},
      {"Gray", Rgb(0x7F, 0x7F, 0x7F)},
      {"BlanchedAlmond", Rgb(0xFF, 0xFF, 0xCD)},
      {"YellowGreen", Rgb(0x8B, 0xCD, 0x32)},
      {"DarkSeaGreen", Rgb(0x8F, 0xBC, 0x8F)},
      {"btnface", GetSysColor(COLOR_BTNFACE)},
      {"HotTrack", GetSysColor(COLOR_HOTLIGHT)},
      {"nosuchcolour", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ResolveNamedColor(CXNamedColors().ParseNamedColor(c.text)), c.colour) << c.text.toStdString();
  // A system colour is kept as its index with the top bit set; ResolveNamedColor turns it into the
  // actual colour.
  EXPECT_EQ(CXNamedColors().ParseNamedColor(QStringLiteral("BtnFace")), 0x80000000u + COLOR_BTNFACE);
  EXPECT_EQ(CXNamedColors::NameCount(), 179u);
}

class HtmlStatic : public ::testing::Test {
 protected:
  void SetUp() override {
    control.resize(400, 60);
    control.SetForeColor(Rgb(0, 0, 0));
    // Ink counts pixels that are not white, so the background must be exactly white.
    control.SetBackColor(Rgb(255, 255, 255));
    control.show();
  }
  QImage Show(const QString& text) {
    control.SetHtmlText(text);
    // Grabbing renders the control, which brings the text widths and link areas up to date for the
    // checks that follow.
    return test::Grab(control);
  }
  CXHTMLStatic control;
};

// Pixels of the area that are not the background.
int Ink(const QImage& image, const QRect& area) {
  int ink = 0;
  // An area may reach beyond the image; the part outside is ignored.
  const QRect clipped = area.intersected(image.rect());
  for (int y = clipped.top(); y <= clipped.bottom(); ++y)
    for (int x = clipped.left(); x <= clipped.right(); ++x)
      ink += test::PixelColour(image, x, y) != Rgb(255, 255, 255);
  return ink;
}

TEST_F(HtmlStatic, EntitiesNeverOpenTags) {
  const QFontMetrics metrics(control.font());
  Show(QStringLiteral("&lt;B&gt;plain"));
  EXPECT_EQ(control.BoldCounter(), 0);
  EXPECT_EQ(control.TotalTextWidth(), metrics.horizontalAdvance(QStringLiteral("<B>plain")));
  Show(QStringLiteral("a<x>b"));
  // An unknown tag is shown as text here, whereas the drawer drops it.
  EXPECT_EQ(control.TotalTextWidth(), metrics.horizontalAdvance(QStringLiteral("a<x>b")));
  Show(QStringLiteral("</B>text"));
  // A closing tag without an opening one must not take the counter below zero.
  EXPECT_EQ(control.BoldCounter(), 0);
  // "&nbsp;" is a blank inside a word: a narrow control keeps the pair on one line.
  control.resize(metrics.horizontalAdvance(QStringLiteral("abc def")) + 8, 60);
  const QImage image = Show(QStringLiteral("abc&nbsp;def"));
  // Nothing may be painted below the first line, where a wrapped "def" would appear.
  EXPECT_EQ(Ink(image, QRect(0, metrics.height(), image.width(), 60)), 0);
}

TEST_F(HtmlStatic, CommandLinkOfTheDiskFilterNotice) {
  // The sum tells which command ran: apply adds 1, or 100 if it gets a wParam other than 0, and
  // remove adds 1000.
  int applied = 0;
  QObject receiver;
  control.commands = {
      {&receiver, [&](uintptr_t wParam) { applied += wParam == 0 ? 1 : 100; }, 0,
       QStringLiteral("WM_APPLY_DISK_FILTER")},
      {&receiver, [&](uintptr_t) { applied += 1000; }, 0, QStringLiteral("WM_REMOVE_DISK_FILTER")}};
  const QImage image = Show(QStringLiteral(
      "<u><font color = \"#0000FF\"><a href=\"app:WM_APPLY_DISK_FILTER\">Apply</a></font></u> the filter"));
  ASSERT_EQ(control.LinkAreas().size(), 1u);
  const QRect area = control.LinkAreas()[0];
  EXPECT_TRUE(test::ContainsColour(image, area, Rgb(0, 0, 255)));
  // Starts just right of the link: the rest of the text must be painted, but no longer in the
  // link's blue.
  EXPECT_FALSE(test::ContainsColour(image, QRect(area.right() + 2, 0, 200, 30), Rgb(0, 0, 255)));
  EXPECT_GT(Ink(image, QRect(area.right() + 2, area.top(), 200, area.height())), 0);
  QTest::mouseClick(&control, Qt::LeftButton, Qt::NoModifier, area.center());
  EXPECT_EQ(applied, 1);
  QTest::mouseClick(&control, Qt::LeftButton, Qt::NoModifier, QPoint(390, 50));
  EXPECT_EQ(applied, 1);

  EXPECT_TRUE(control.FollowLink(QStringLiteral("app:wm_apply_disk_filter")));
  EXPECT_TRUE(control.FollowLink(QStringLiteral("\"APP:\"WM_REMOVE_DISK_FILTER\"")));
  // The click and the first FollowLink add 1 each and the remove command 1000. The prefix and the
  // name match in any case, and stray quotes are ignored.
  EXPECT_EQ(applied, 1002);
  EXPECT_FALSE(control.FollowLink(QStringLiteral("APP:NO_SUCH_COMMAND")));
}

TEST_F(HtmlStatic, ADeletedReceiverRunsNothing) {
  int runs = 0;
  auto* receiver = new QObject;
  control.commands = {{receiver, [&](uintptr_t) { ++runs; }, 0, QStringLiteral("WM_APPLY_DISK_FILTER")}};
  // The command stays in the list after its receiver is gone, so the control has to notice the
  // deletion before calling the function.
  delete receiver;
  EXPECT_FALSE(control.FollowLink(QStringLiteral("APP:WM_APPLY_DISK_FILTER")));
  EXPECT_EQ(runs, 0);
}

TEST_F(HtmlStatic, OtherTargetsOpenOnlyWebAndMailAddresses) {
  test::UrlSpy spy({QStringLiteral("https"), QStringLiteral("file")});
  EXPECT_TRUE(control.FollowLink(QStringLiteral("https://example.com/filter")));
  EXPECT_FALSE(control.FollowLink(QStringLiteral("file:///etc/passwd")));
  EXPECT_FALSE(control.FollowLink(QStringLiteral("/usr/bin/xterm")));
  EXPECT_EQ(spy.opened.size(), 1u);
}

TEST_F(HtmlStatic, RepaintWithoutAChangeDoesNotParse) {
  Show(QStringLiteral("<b>bold</b> text"));
  const int parses = control.ParseCount();
  test::Grab(control);
  test::Grab(control);
  EXPECT_EQ(control.ParseCount(), parses);
  Show(QStringLiteral("other"));
  // Parsing happens once for a changed text, not once per paint.
  EXPECT_EQ(control.ParseCount(), parses + 1);
}

TEST_F(HtmlStatic, UnterminatedTagsEndTheParse) {
  for (const QString& text : {QStringLiteral("a <FONT color=\"red\" b c"), QStringLiteral("<A HREF=\"x"),
                              QStringLiteral("x<HR SIZE=5"), QStringLiteral("<font"), QStringLiteral("<")}) {
    QElapsedTimer timer;
    timer.start();
    Show(text);
    EXPECT_LT(timer.elapsed(), 2000) << text.toStdString();
    // The text of an unclosed tag still leaves something to show, so the width is positive even
    // for a lone "<".
    EXPECT_GT(control.TotalTextWidth(), 0) << text.toStdString();
  }
}

TEST_F(HtmlStatic, RuleSizeCountsInsideItsTagOnly) {
  const QImage image = Show(QStringLiteral("<HR><FONT SIZE=\"2\">x</FONT>"));
  int rows = 0;
  // A row with ink in more than 300 of the 400 columns belongs to the rule; the single "x" cannot
  // fill that many.
  for (int y = 0; y < 20; ++y) rows += Ink(image, QRect(0, y, 400, 1)) > 300;
  EXPECT_EQ(rows, 2);  // the default thickness, not a later "SIZE="
}

TEST_F(HtmlStatic, AWrappedLinkIsClickableOnEveryLine) {
  int runs = 0;
  QObject receiver;
  control.commands = {{&receiver, [&](uintptr_t) { ++runs; }, 0, QStringLiteral("GO")}};
  // Narrow enough to wrap the eight words, with height for several lines. Each line's part of the
  // link gets its own area.
  control.resize(120, 200);
  Show(QStringLiteral("<A HREF=\"APP:GO\">one two three four five six seven eight</A>"));
  ASSERT_GE(control.LinkAreas().size(), 2u);
  // Copies, so the rectangles stay valid if the clicks make the control rebuild its areas.
  const QRect first = control.LinkAreas().front(), last = control.LinkAreas().back();
  EXPECT_LT(first.top(), last.top());
  QTest::mouseClick(&control, Qt::LeftButton, Qt::NoModifier, first.center());
  QTest::mouseClick(&control, Qt::LeftButton, Qt::NoModifier, last.center());
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace qx
