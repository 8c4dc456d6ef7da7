// The drawer's markup without painting: text preparation, the tables of
// names, tags and the style stack, the style sheet, declarations, lengths,
// colours and attributes.
#include <gtest/gtest.h>

#include <QColor>

#include "html_test_support.h"
#include "storage/text/html_escape.h"
#include "uikit/html/html_markup.h"

namespace qx {
namespace {

QString Prepared(const QString& text, int convertLineBreaks = 1) {
  CPPHtmlDrawer drawer;
  // Set before PrepareText, which does the conversion and reads the setting. Nothing is measured
  // or painted here.
  drawer.ConvertLineBreaks = convertLineBreaks;
  drawer.SetText(text);
  drawer.PrepareText();
  return drawer.PreparedText();
}

// "&lt;" turns into "<<", the drawer's literal "<", because a single one would open a tag. Names
// are case-sensitive, so "&AMP;" stays. A carriage return is dropped; a line feed and a tab become
// tags, or are dropped too when conversion is off.
TEST(HtmlPrepareText, EntitiesLineBreaksAndTabs) {
  const struct {
    QString in, out;
    int convert;
  } cases[] = {
      {"&amp;", "&", 1},
      {"&bull;", QString(QChar(0x2022)), 1},
      {"&copy;", QString(QChar(0x00A9)), 1},
      {"&euro;", QString(QChar(0x20AC)), 1},
      {"&gt;", ">", 1},
      {"&iquest;", QString(QChar(0x00BF)), 1},
      {"&lt;", "<<", 1},
      {"&nbsp;", " ", 1},
      {"&para;", QString(QChar(0x00B6)), 1},
      {"&pound;", QString(QChar(0x00A3)), 1},
      {"&quot;", "\"", 1},
      {"&reg;", QString(QChar(0x00AE)), 1},
      {"&trade;", QString(QChar(0x2122)), 1},
      // Replaced one entity after another in name order: the escaped escape
      // becomes "&lt;" first, then the two-character literal "<".
      {"&amp;lt;", "<<", 1},
      {"&AMP;", "&AMP;", 1},
      {"a\r\nb\tc", "a<br>b<t>c", 1},
      {"a\r\nb\tc", "abc", 0},
      {"\r\r\r", "", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(Prepared(c.in, c.convert), c.out) << c.in.toStdString();
}

// Several tags can share one style name, as em gives "italic" and middle gives "vcenter"; the
// style stack pairs tags by that name. A leading "/" sets the closing flag and leaves the id
// unchanged.
TEST(HtmlLookUpTag, CaseSensitiveNamesAndClosingTags) {
  CPPHtmlDrawer drawer;
  const struct {
    QString tag;
    int id;
    QString styleName;
    bool closing;
  } cases[] = {
      {"b", kTagBold, "bold", false},
      {"B", kTagUnknown, "", false},
      {"/b", kTagBold, "bold", true},
      {"em", kTagItalic, "italic", false},
      {"middle", kTagMiddle, "vcenter", false},
      {"\n", kTagBreak, "", false},
      {"/br", kTagBreak, "", true},
      {"\t", kTagTab, "", false},
      {"h3", kTagSheet, "h3", false},
      {"a", kTagLink, "link", false},
      {"table", kTagUnknown, "", false},
      {"", kTagUnknown, "", false},
  };
  for (const auto& c : cases) {
    // The stale value shows that the lookup clears the name even for a tag that is unknown or has
    // no style.
    QString styleName = QStringLiteral("stale");
    bool closing = false;
    EXPECT_EQ(drawer.LookUpTag(c.tag, &styleName, &closing), c.id) << c.tag.toStdString();
    EXPECT_EQ(styleName, c.styleName) << c.tag.toStdString();
    EXPECT_EQ(closing, c.closing) << c.tag.toStdString();
  }
}

// An opening tag saves the style under its name and a closing tag restores it if the latest save
// has that name. Bold steps from 400 to 800 and then 900; a second "i" switches italic off again.
// In "i b /i" the latest save is bold's, so nothing is restored and both stay on.
TEST(HtmlStyleStack, TagsSaveAndRestoreByStyleName) {
  const struct {
    std::vector<QString> tags;
    int weight, italic, verticalAlign;
  } cases[] = {
      {{"b", "b"}, 900, 0, 3},
      {{"b", "/b"}, 400, 0, 3},
      {{"b", "b", "/b", "/b"}, 400, 0, 3},
      // A closing middle tag restores what the vcenter tag saved.
      {{"vcenter", "/middle"}, 400, 0, 3},
      {{"top", "vcenter", "/middle"}, 400, 0, 0},
      // A mismatched closing tag restores nothing.
      {{"b", "/i"}, 800, 0, 3},
      {{"/b"}, 400, 0, 3},
      {{"i", "i"}, 400, 0, 3},
      {{"i", "b", "/i"}, 800, 1, 3},
  };
  for (const auto& c : cases) {
    CPPHtmlDrawer drawer;
    drawer.ResetStyle();
    for (const QString& tag : c.tags) drawer.ApplyStyleTag(tag);
    QString sequence;
    for (const QString& tag : c.tags) sequence += tag + QLatin1Char(' ');
    EXPECT_EQ(drawer.CurrentStyle().weight, c.weight) << sequence.toStdString();
    // Compared as on or off, so any nonzero value counts as italic.
    EXPECT_EQ(drawer.CurrentStyle().italic != 0, c.italic != 0) << sequence.toStdString();
    EXPECT_EQ(drawer.CurrentStyle().verticalAlign, c.verticalAlign) << sequence.toStdString();
  }
}

TEST(HtmlStyleStack, FontAttributesStyleLettersAndLinks) {
  CPPHtmlDrawer drawer;
  drawer.ResetStyle();
  // Covers a quoted value with a blank in it, a bare value, and blanks around the "=".
  drawer.ApplyStyleTag(QStringLiteral("font face=\"Courier New\" size=5 color = #ff0000 bkgnd=yellow"));
  // A reference, so the checks below see what each later tag does to the live style.
  DrawerStyle& style = drawer.CurrentStyle();
  EXPECT_EQ(style.faceName, QStringLiteral("Courier New"));
  // Sizes 1 to 7 are steps, not pixels; step 5 stands for 18.
  EXPECT_EQ(style.fontSize, 18);
  EXPECT_EQ(style.textColour, Rgb(255, 0, 0));
  EXPECT_EQ(style.backgroundMode, 2);
  EXPECT_EQ(style.backgroundColour, Rgb(255, 255, 0));

  // b, minus, i: bold and not italic; "+u-s-o" underline on, strike and overline off.
  drawer.ApplyStyleTag(QStringLiteral("i"));
  // Italic is on from the tag before, so "-i" has something to switch off. A sign holds for the
  // letter right after it, and a letter without a sign switches on.
  drawer.ApplyStyleTag(QStringLiteral("font style=b-i+u-s-o"));
  EXPECT_EQ(style.weight, 700);
  EXPECT_EQ(style.italic, 0);
  EXPECT_EQ(style.underline, 1);
  EXPECT_EQ(style.strikeOut, 0);
  drawer.ApplyStyleTag(QStringLiteral("/font"));
  // Closing the inner font tag brings back the style saved when it opened, in which italic was on.
  EXPECT_EQ(style.italic, 1);

  drawer.ApplyStyleTag(QStringLiteral("a href=\"https://example.com/a b\""));
  // Kind 1 is a link with an href. Its target keeps the blank because the value is quoted.
  EXPECT_EQ(style.linkKind, 1);
  EXPECT_EQ(style.linkTarget, QStringLiteral("https://example.com/a b"));
  EXPECT_EQ(style.textColour, Rgb(0, 0, 255));
  EXPECT_EQ(style.underline, 0);  // "a:link" clears the decoration
  drawer.ApplyStyleTag(QStringLiteral("/a"));
  drawer.ApplyStyleTag(QStringLiteral("a"));
  EXPECT_EQ(style.linkKind, 2);  // neither href nor msg
  // The target of the earlier link must not leak into one that has none of its own.
  EXPECT_TRUE(style.linkTarget.isEmpty());
}

TEST(HtmlStyleStack, NestingIsBounded) {
  CPPHtmlDrawer drawer;
  drawer.ResetStyle();
  // Three times deeper than the stack's limit. However the surplus tags are handled, the same
  // number of closing tags has to end with italic off, as at the start.
  for (int i = 0; i < 3 * CPPHtmlDrawer::kMaxStyleDepth; ++i) drawer.ApplyStyleTag(QStringLiteral("i"));
  for (int i = 0; i < 3 * CPPHtmlDrawer::kMaxStyleDepth; ++i) drawer.ApplyStyleTag(QStringLiteral("/i"));
  EXPECT_EQ(drawer.CurrentStyle().italic, 0);
}

TEST(HtmlParseLength, UnitsAt96Dpi) {
  CPPHtmlDrawer drawer;
  drawer.ResetStyle();
  // The em and ex units need a selected font, as both are multiples of its height.
  drawer.SelectStyleFont();
  const int fontHeight = QFontMetrics(drawer.CurrentFont()).height();
  // An empty text gives the base, while one without a number gives 0. Fractions are cut: 10pt is
  // 10 * 96 / 72 = 13.3, so 13, and 10mm is 37.8, so 37. Signs are ignored. With fontSize set,
  // bare numbers 1 to 7 are steps and 8 is taken as it is. Prefixes count: 0x10 is 16 and 010 is
  // octal 8.
  const struct {
    QString text;
    int base;
    bool fontSize;
    int pixels;
  } cases[] = {
      {"", 7, false, 7},
      {"10pt", 0, false, 13},
      {"3", 16, true, 12},
      {"2", 16, true, 10},
      {"7", 16, true, 36},
      {"8", 16, true, 8},
      {"3", 16, false, 3},
      {"2px", 0, false, 2},
      {"-2px", 0, false, 2},
      {"+2px", 0, false, 2},
      {"150%", 16, false, 24},
      {"0x10", 0, false, 16},
      {"010", 0, false, 8},
      {"1in", 0, false, 96},
      {"1pc", 0, false, 16},
      {"3cm", 0, false, 113},
      {"10mm", 0, false, 37},
      {"2em", 0, false, 2 * fontHeight},
      {"1ex", 0, false, fontHeight},
      {"abc", 5, false, 0},
      {"99999999999999px", 0, false, CPPHtmlDrawer::kMaxExtent},
  };
  for (const auto& c : cases)
    EXPECT_EQ(drawer.ParseLength(c.text, c.base, c.fontSize), c.pixels) << c.text.toStdString();
}

TEST(HtmlParseColour, FormsAndNames) {
  CPPHtmlDrawer drawer;
  // Differs from the literal colours in the table, so a fallback cannot be mistaken for a parsed
  // value.
  constexpr Colorref kDefault = Rgb(1, 2, 3);
  // "#" needs exactly six hex digits, in the order red, green, blue. A plain number is taken as a
  // Colorref, whose lowest byte is red: 255 is red, and 16711680, which is 0xff0000, is blue.
  // Names are matched in lower case only.
  const struct {
    QString text;
    Colorref colour;
  } cases[] = {
      {"", kDefault},
      {"#0000ff", Rgb(0, 0, 255)},
      {"#FF9900", Rgb(255, 153, 0)},
      {"#0000f", kDefault},
      {"#0000fff", kDefault},
      {"#00g0ff", kDefault},
      {"16711680", Rgb(0, 0, 255)},
      {"255", Rgb(255, 0, 0)},
      {"0xff0000", Rgb(0, 0, 255)},
      {"red", Rgb(255, 0, 0)},
      {"Red", kDefault},
      {"grey", kDefault},
      {"lightgray", kDefault},
      {"lightgrey", Rgb(0xD3, 0xD3, 0xD3)},
      {"darkseagreen", Rgb(0x8F, 0xBC, 0x8B)},
      {"buttonface", GetSysColor(COLOR_BTNFACE)},
      {"threedlightshadow", GetSysColor(COLOR_3DLIGHT)},
      {"infobackground", GetSysColor(COLOR_INFOBK)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(drawer.ParseColour(c.text, kDefault), c.colour) << c.text.toStdString();
}

TEST(HtmlColourNames, TheCssKeywordsWithoutGreySpellings) {
  CPPHtmlDrawer drawer;
  const auto& names = drawer.ColourNames();
  // 140 colour names and 28 system colour names.
  EXPECT_EQ(names.size(), 140u + 28u);
  int named = 0;
  for (const auto& [name, colour] : names) {
    if (name.contains(QLatin1String("grey"))) {
      EXPECT_EQ(name, QStringLiteral("lightgrey"));
    }
    // Qt's own table serves as an independent reference for the values.
    const QColor css = QColor::fromString(name);
    if (!css.isValid()) continue;  // a system colour name
    ++named;
    // Here the drawer's value, 8FBC8B, differs from the CSS one, 8FBC8F; the drawer's is checked
    // in the colour test above.
    if (name == QLatin1String("darkseagreen")) continue;
    EXPECT_EQ(colour, FromQColor(css)) << name.toStdString();
  }
  // Qt knows every CSS keyword; the system names it also knows are "background"-like
  // words only when they are CSS names, so at least the 140 are checked.
  EXPECT_GE(named, 140);
}

TEST(HtmlParseDeclarations, PropertiesAndTheirInterplay) {
  CPPHtmlDrawer drawer;
  // One style runs through all the declarations, so each check builds on what the earlier ones
  // left behind. Reordering them changes the expected values.
  DrawerStyle style;
  drawer.ParseDeclarations(QStringLiteral("BORDER-STYLE: dotted"), style);
  EXPECT_EQ(style.borderStyle, kFrameDotted);
  EXPECT_EQ(style.borderWidth, 1);  // a style on a zero width sets width 1
  // A zero width also removes the frame. The next width, 4px, then finds no frame style and sets a
  // solid one.
  drawer.ParseDeclarations(QStringLiteral("border-width:0"), style);
  EXPECT_EQ(style.borderStyle, kFrameNone);
  drawer.ParseDeclarations(QStringLiteral("border-width: 4px"), style);
  EXPECT_EQ(style.borderWidth, 4);
  EXPECT_EQ(style.borderStyle, kFrameSolid);
  drawer.ParseDeclarations(QStringLiteral("border-width:thin"), style);
  EXPECT_EQ(style.borderWidth, 3);

  drawer.ParseDeclarations(QStringLiteral("background-color: Red"), style);
  EXPECT_EQ(style.backgroundMode, 2);
  EXPECT_EQ(style.backgroundColour, Rgb(255, 0, 0));  // lower-cased before the name lookup
  drawer.ParseDeclarations(QStringLiteral("background-color:transparent"), style);
  EXPECT_EQ(style.backgroundMode, 1);

  drawer.ParseDeclarations(
      QStringLiteral("font-family:\"Courier New\"; font-weight:bolder; font-style:oblique"), style);
  // The whole declaration text is lower-cased, quoted values included.
  EXPECT_EQ(style.faceName, QStringLiteral("courier new"));
  EXPECT_EQ(style.weight, 900);
  EXPECT_EQ(style.italic, 1);
  drawer.ParseDeclarations(QStringLiteral("font-weight:650; font-style:sideways; text-align:right"), style);
  EXPECT_EQ(style.weight, 650);
  // The unknown font-style is skipped, so italic keeps the value that "oblique" gave it.
  EXPECT_EQ(style.italic, 1);
  EXPECT_EQ(style.horizontalAlign, 2);

  // Commas and blanks both separate the words, and the three flags are set independently.
  drawer.ParseDeclarations(QStringLiteral("text-decoration:underline,overline line-through"), style);
  EXPECT_EQ(style.underline + style.overline + style.strikeOut, 3);
  // An empty value clears all three decorations.
  drawer.ParseDeclarations(QStringLiteral("text-decoration:"), style);
  EXPECT_EQ(style.underline + style.overline + style.strikeOut, 0);

  drawer.ParseDeclarations(
      QStringLiteral("margin:7px;padding:3px;vertical-align:middle;text-transform:capitalize"), style);
  // Two different numbers keep the pair apart: margin ends up in cellPadding and padding in
  // cellSpacing.
  EXPECT_EQ(style.cellPadding, 7);
  EXPECT_EQ(style.cellSpacing, 3);
  EXPECT_EQ(style.verticalAlign, 1);
  EXPECT_EQ(style.textTransform, 3);
}

TEST(HtmlStyleSheet, DefaultRulesAndReplacement) {
  CPPHtmlDrawer drawer;
  EXPECT_EQ(drawer.StyleSheet().size(), 17u);
  EXPECT_EQ(drawer.StyleSheet().at(QStringLiteral("h2")),
            QStringLiteral("font-size: 13pt; color:#ff9900; font-family:Verdana; font-weight:bold"));
  EXPECT_TRUE(drawer.StyleSheet().count(QStringLiteral(".cpp-comment")));

  // Selectors are stored in lower case, so the second h1 rule replaces the first. "broken" has no
  // braces and makes no rule, which leaves two entries in place of the defaults.
  const QString sheet = QStringLiteral("H1 {color:red}\r\n h1 {color:blue} .Note{font-weight:bold} broken");
  drawer.SetStyleSheet(&sheet);
  ASSERT_EQ(drawer.StyleSheet().size(), 2u);
  EXPECT_EQ(drawer.StyleSheet().at(QStringLiteral("h1")), QStringLiteral("color:blue"));
  EXPECT_EQ(drawer.StyleSheet().at(QStringLiteral(".note")), QStringLiteral("font-weight:bold"));

  DrawerStyle style;
  // The name is lower-cased for the lookup as well, so "H1" finds the rule stored as "h1".
  drawer.ApplyStyleName(QStringLiteral("H1"), style);
  EXPECT_EQ(style.textColour, Rgb(0, 0, 255));
}

TEST(HtmlAttributes, QuotesBlanksAndEmptyValues) {
  // Single and double quotes both work and blanks around "=" are skipped. An attribute without "="
  // gets an empty value, and an unclosed quote takes the rest of the text.
  const std::vector<html::Attribute> attributes = html::ReadAttributes(u"a='x y'  b = \"z\" c d=e f=\"open");
  // Has to stop the test on a mismatch, because the loop below uses this size to index the five
  // expected pairs.
  ASSERT_EQ(attributes.size(), 5u);
  const std::pair<QString, QString> expected[] = {
      {"a", "x y"}, {"b", "z"}, {"c", ""}, {"d", "e"}, {"f", "open"}};
  for (size_t i = 0; i < attributes.size(); ++i) {
    EXPECT_EQ(attributes[i].name, expected[i].first);
    EXPECT_EQ(attributes[i].value, expected[i].second);
  }
  QString name, rest;
  // The name ends at "=", which stays in the rest, while blanks are swallowed. That is how
  // "<br=3>", which carries a repeat count, can be told from "<br 3>", which does not.
  html::SplitTag(u"br=3", &name, &rest);
  EXPECT_EQ(name, QStringLiteral("br"));
  EXPECT_EQ(rest, QStringLiteral("=3"));
  html::SplitTag(u"br   3", &name, &rest);
  EXPECT_EQ(rest, QStringLiteral("3"));
}

TEST(HtmlEscape, DataNeverOpensATag) {
  const QString name = QStringLiteral("<table><a href=\"file:///x\">photo<br>.jpg");
  const QString escaped = QString::fromStdU16String(EscapeHtmlSubset(name.toStdU16String()));
  // Only "<" is doubled. A ">" needs no escape, since without an open tag it is plain text.
  EXPECT_EQ(escaped, QStringLiteral("<<table><<a href=\"file:///x\">photo<<br>.jpg"));
  CPPHtmlDrawer drawer;
  const QSize size = test::MeasureHtml(drawer, escaped);
  EXPECT_TRUE(drawer.TableLayouts().empty());
  EXPECT_EQ(drawer.Lines().size(), 1u);
  // Each "<<" is drawn as one "<", so the width is that of the original name on a single line,
  // with no table and no break.
  EXPECT_EQ(size.width(), QFontMetrics(drawer.CurrentFont()).horizontalAdvance(name) + 1);
}

}  // namespace
}  // namespace qx
