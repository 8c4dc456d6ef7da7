// The drawer's markup to style: text preparation, tags and the style stack,
// the style sheet, CSS declarations, lengths, colours and keywords.
#include <algorithm>
#include <climits>

#include "uikit/base/ui_font.h"
#include "uikit/html/html_drawer.h"
#include "uikit/html/html_markup.h"

namespace qx {
namespace {

using html::Attribute;
using html::BorderStyleKeyword;
using html::ClampExtent;
using html::FontWeightKeyword;
using html::HorizontalAlignKeyword;
using html::Is;
using html::MulDiv;
using html::VerticalAlignKeyword;

// When this many fonts are cached, SelectStyleFont empties the cache before it adds the next one.
constexpr size_t kMaxCachedFonts = 256;
// Pixel heights for the font sizes 1 to 7. ParseLength reads entry n - 1, so a size of "3" gives
// 12.
constexpr int kFontSizeSteps[] = {8, 10, 12, 14, 18, 24, 36};

// An empty value counts as "none", while an unknown word keeps the current setting. The result is
// stored in DrawerStyle::textTransform.
int TextTransformKeyword(QStringView value, int current) {
  if (value.isEmpty() || Is(value, "none")) return 0;
  if (Is(value, "uppercase")) return 1;
  if (Is(value, "lowercase")) return 2;
  if (Is(value, "capitalize")) return 3;
  return current;
}

// Follows the same rule as TextTransformKeyword: empty resets, unknown keeps. Oblique is treated
// as italic.
int FontStyleKeyword(QStringView value, int current) {
  if (value.isEmpty() || Is(value, "normal")) return 0;
  if (Is(value, "italic") || Is(value, "oblique")) return 1;
  return current;
}

// Handles a list of words separated by spaces or commas, from left to right. Lines add up with
// those already in the style, and "none" is what clears them: "none underline" leaves just the
// underline, whatever was set before.
void ApplyTextDecoration(QStringView value, DrawerStyle& style) {
  if (value.isEmpty()) value = u"none";
  qsizetype pos = 0;
  while (pos < value.size()) {
    while (pos < value.size() && (value[pos] == u' ' || value[pos] == u',')) ++pos;
    const qsizetype start = pos;
    while (pos < value.size() && value[pos] != u' ' && value[pos] != u',') ++pos;
    const QStringView word = value.mid(start, pos - start);
    if (Is(word, "none")) {
      style.underline = style.strikeOut = style.overline = 0;
    } else if (Is(word, "underline")) {
      style.underline = 1;
    } else if (Is(word, "line-through")) {
      style.strikeOut = 1;
    } else if (Is(word, "overline")) {
      style.overline = 1;
    }
  }
}

// Border width and style keep each other consistent after either changes.
void SettleBorderAfterWidth(DrawerStyle& style) {
  // A width of 0 removes the frame, and a real width with no frame style gets a solid one, so that
  // "border-width:2px" is enough to show a border.
  if (style.borderWidth == 0) {
    style.borderStyle = kFrameNone;
  } else if (style.borderStyle == kFrameNone) {
    style.borderStyle = kFrameSolid;
  }
}
void SettleBorderAfterStyle(DrawerStyle& style) {
  // Choosing a frame style on its own gives it a width of 1. Choosing no frame leaves the width as
  // it is; ApplyTableAttributes clears it later for tables, rows and cells.
  if (style.borderStyle != kFrameNone && style.borderWidth == 0) style.borderWidth = 1;
}

// Tests the ASCII ranges directly, since Qt's own digit test also accepts digits of other scripts,
// which are no part of a "#" colour.
bool IsHexDigit(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

}  // namespace

// Works on preparedText_ in place. The entities come before the line breaks, so the "<br>" and
// "<t>" inserted below are not searched for entities.
void CPPHtmlDrawer::PrepareText() {
  // std::map orders its keys by code unit, which is the order the entities
  // must be replaced in ("&amp;" first, so "&amp;lt;" ends as "<<").
  for (const auto& [entity, replacement] : entities_) preparedText_.replace(entity, replacement);
  // Carriage returns go first, so that "a\r\nb" yields a single "<br>".
  preparedText_.remove(u'\r');
  if (ConvertLineBreaks == 1) {
    preparedText_.replace(u'\n', QStringLiteral("<br>"));
    preparedText_.replace(u'\t', QStringLiteral("<t>"));
  } else {
    // Without conversion, lines are joined with nothing in between: "a\nb" becomes "ab".
    preparedText_.remove(u'\n');
    preparedText_.remove(u'\t');
  }
}

// Both output pointers must be valid. For "/b" it sets closing, returns the id of "b" and gives
// "bold". For an unknown name it returns kTagUnknown with an empty styleName, though closing still
// tells whether there was a slash.
int CPPHtmlDrawer::LookUpTag(const QString& tagText, QString* styleName, bool* closing) const {
  styleName->clear();
  *closing = tagText.startsWith(u'/');
  const QString name = *closing ? tagText.mid(1) : tagText;
  const auto found = tags_.find(name);
  if (found == tags_.end()) return kTagUnknown;
  *styleName = found->second.styleName;
  return found->second.id;
}

// The caller puts the tag's style name into style_.styleName first. Opening saves a copy of the
// style under that name; closing restores the top copy if the names agree, and is otherwise
// ignored. In "<b><i></b></i>" the "</b>" finds "italic" on top and does nothing, "</i>" then
// pops, and the bold stays on.
bool CPPHtmlDrawer::PushOrPopStyle(bool closing) {
  bool changed = false;
  if (!closing) {
    styleStack_.push_back(style_);
    changed = true;
  } else if (!styleStack_.empty() && styleStack_.back().styleName == style_.styleName) {
    style_ = std::move(styleStack_.back());
    styleStack_.pop_back();
    changed = true;
  }
  // The name is needed just for the saved copy and the comparison, so the running style doesn't
  // keep it.
  style_.styleName.clear();
  return changed;
}

int CPPHtmlDrawer::ApplyStyleTag(const QString& tagText) {
  QString name, attributes;
  html::SplitTag(tagText, &name, &attributes);
  return ApplyTag(name, attributes);
}

// Returns the id in every case, so that the caller can act on tags without a style, such as a
// break or a bitmap. An opening tag saves the style before changing it; a closing tag changes
// nothing beyond the restore.
int CPPHtmlDrawer::ApplyTag(const QString& name, const QString& attributes) {
  QString styleName;
  bool closing = false;
  const int id = LookUpTag(name, &styleName, &closing);
  if (id == kTagUnknown || styleName.isEmpty()) return id;
  // At the depth limit an opening tag is neither saved nor applied, which bounds the memory a
  // deeply nested text can take.
  if (!closing && styleStack_.size() >= static_cast<size_t>(kMaxStyleDepth)) return id;
  // Must come before PushOrPopStyle, which saves or compares this name.
  style_.styleName = styleName;
  PushOrPopStyle(closing);
  if (!closing) {
    switch (id) {
      case kTagBold:
        // Relative to the surrounding weight: 400 becomes 800, and a second "<b>" inside stops at
        // 900.
        style_.weight = std::min(style_.weight * 2, 900);
        break;
      case kTagItalic:
        // Toggles, so "<i>" inside italic text turns upright. Underline and strikeout below work
        // the same way.
        style_.italic = style_.italic ? 0 : 1;
        break;
      case kTagUnderline:
        style_.underline = style_.underline ? 0 : 1;
        break;
      case kTagStrikeOut:
        style_.strikeOut = style_.strikeOut ? 0 : 1;
        break;
      case kTagFont:
        ApplyFontAttributes(attributes);
        break;
      case kTagLeft:
      case kTagCenter:
      case kTagRight:
      case kTagJustify:
        // Relies on the four alignment ids being consecutive in the order left, center, right,
        // justify, which gives 0 to 3. DrawTable reads 1 as centred and 2 as right.
        style_.horizontalAlign = id - kTagLeft;
        break;
      case kTagBaseline:
        style_.verticalAlign = 3;
        break;
      case kTagTop:
        style_.verticalAlign = 0;
        break;
      case kTagMiddle:
        style_.verticalAlign = 1;
        break;
      case kTagBottom:
        style_.verticalAlign = 2;
        break;
      case kTagSheet:
        ApplyStyleName(name, style_);
        break;
      // A class value becomes a selector with a dot in front: "cpp-comment" looks up
      // ".cpp-comment". The value is used whole, so two classes in one attribute are searched for
      // as one name.
      case kTagSpan:
        for (const Attribute& attribute : html::ReadAttributes(attributes))
          if (attribute.name == u"class") ApplyStyleName(QStringLiteral(".") + attribute.value, style_);
        break;
      case kTagLink:
        ApplyLinkTag(attributes);
        break;
      default:
        break;
    }
  }
  // Needed after closing as well as opening, so that the font, the metrics and the painter follow
  // the style now in force.
  SelectStyleFont();
  return id;
}

// Attributes take effect in the order written, and those with an empty value are skipped. Sizes
// and colours that refer to a previous value use the style as it stands at that point.
void CPPHtmlDrawer::ApplyFontAttributes(const QString& attributes) {
  for (const Attribute& attribute : html::ReadAttributes(attributes)) {
    if (attribute.value.isEmpty()) continue;
    const QString& value = attribute.value;
    if (attribute.name == u"face") {
      style_.faceName = value;
    } else if (attribute.name == u"size") {
      style_.fontSize = ParseLength(value, style_.fontSize, true);
    } else if (attribute.name == u"color") {
      style_.textColour = ParseColour(value, style_.textColour);
    } else if (attribute.name == u"style") {
      ApplyStyleLetters(value);
    } else if (attribute.name == u"weight") {
      style_.weight = FontWeightKeyword(value);
    } else if (attribute.name == u"bkgnd") {
      // Background mode 1 is transparent and 2 is opaque. A colour that can't be read keeps the
      // old one but still switches to opaque.
      if (value == u"transparent") {
        style_.backgroundMode = 1;
      } else {
        style_.backgroundMode = 2;
        style_.backgroundColour = ParseColour(value, style_.backgroundColour);
      }
    }
  }
}

// A sign holds for the next known letter and then returns to "+": "-bi" switches bold off and
// italic on. Unknown characters are passed over without using up the sign.
void CPPHtmlDrawer::ApplyStyleLetters(QStringView letters) {
  bool set = true;
  for (QChar letter : letters) {
    switch (letter.unicode()) {
      case u'-':
        set = false;
        continue;
      case u'+':
        set = true;
        continue;
      case u'b':
        style_.weight = set ? 700 : 400;
        break;
      case u'i':
        style_.italic = set;
        break;
      case u'u':
        style_.underline = set;
        break;
      case u's':
        style_.strikeOut = set;
        break;
      case u'o':
        style_.overline = set;
        break;
      default:
        continue;
    }
    set = true;
  }
}

// Without a target the link is of kind 2 with an empty target. An "href" makes it kind 1, a "msg"
// kind 2, and the last one with a value decides.
void CPPHtmlDrawer::ApplyLinkTag(const QString& attributes) {
  style_.linkKind = 2;
  style_.linkTarget.clear();
  for (const Attribute& attribute : html::ReadAttributes(attributes)) {
    if (attribute.value.isEmpty()) continue;
    if (attribute.name == u"href") {
      style_.linkKind = 1;
      style_.linkTarget = attribute.value;
    } else if (attribute.name == u"msg") {
      style_.linkKind = 2;
      style_.linkTarget = attribute.value;
    }
  }
  // Links are numbered in the order they are met, and hoveredLink_ refers to that number. Counting
  // stops at INT_MAX because signed overflow is undefined.
  if (linkNumber_ < INT_MAX) ++linkNumber_;
  // One of the two rules is applied, not both, so "a:hover" has to state whatever it shares with
  // "a:link".
  ApplyStyleName(linkNumber_ == hoveredLink_ ? QStringLiteral("a:hover") : QStringLiteral("a:link"), style_);
}

// Goes back to the defaults and lays the "body" rule over them. The style stack and the selected
// font are left alone.
void CPPHtmlDrawer::ResetStyle() {
  style_ = DrawerStyle();
  ApplyStyleName(QStringLiteral("body"), style_);
}

// Turns style_ into font_ and metrics_ and passes the style to the painter. The limits are applied
// to local copies, so style_ keeps the values that relative sizes are calculated from.
void CPPHtmlDrawer::SelectStyleFont() {
  const int size = std::clamp(style_.fontSize, 1, kMaxFontSize);
  const int weight = std::clamp(style_.weight, 0, 1000);
  const QString face = style_.faceName.left(31);
  // The key must hold everything that goes into the font below. A property added to the font but
  // not to the key would bring back a cached font with the wrong setting.
  const QString key = QStringLiteral("%1|%2|%3|%4%5%6")
                          .arg(face)
                          .arg(size)
                          .arg(weight)
                          .arg(style_.italic ? 1 : 0)
                          .arg(style_.underline ? 1 : 0)
                          .arg(style_.strikeOut ? 1 : 0);
  auto cached = fontCache_.find(key);
  if (cached == fontCache_.end()) {
    if (fontCache_.size() >= kMaxCachedFonts) fontCache_.clear();
    QFont font = FontFromLogicalHeight(face, size, weight == 0 ? 400 : weight, style_.italic != 0,
                                       style_.underline != 0, style_.strikeOut != 0);
    // Kerning and hinting would make a piece's width depend on its
    // neighbours; pieces are measured and placed one by one.
    font.setKerning(false);
    cached = fontCache_.emplace(key, font).first;
  }
  font_ = cached->second;
  // ParseLength takes "em" and "ex" from these metrics, so such a length inside a tag refers to
  // the font selected before the tag.
  metrics_ = QFontMetrics(font_);
  // Qt accepts these settings just while the painter is active. Without one, the font and metrics
  // are still set, which is enough to measure.
  if (TargetDC != nullptr && TargetDC->isActive()) {
    TargetDC->setFont(font_);
    TargetDC->setPen(ToQColor(style_.textColour));
    TargetDC->setBackgroundMode(style_.backgroundMode == 2 ? Qt::OpaqueMode : Qt::TransparentMode);
    TargetDC->setBackground(ToQColor(style_.backgroundColour));
  }
}

// A selector with no rule leaves the style unchanged.
void CPPHtmlDrawer::ApplyStyleName(const QString& selector, DrawerStyle& style) {
  const auto found = styleSheet_.find(selector.toLower());
  if (found == styleSheet_.end()) return;
  ParseDeclarations(found->second, style);
}

// Applies "name: value" pairs to the style in order, so that a later one can build on an earlier
// one. Unknown names are skipped. The whole text is lowered first, quoted font names included,
// which lets keywords and colour names match.
void CPPHtmlDrawer::ParseDeclarations(const QString& declarations, DrawerStyle& style) {
  const QString text = declarations.toLower();
  const qsizetype n = text.size();
  qsizetype pos = 0;
  while (pos < n) {
    while (pos < n && !(text[pos].isLetterOrNumber() || text[pos] == u'.')) ++pos;
    if (pos >= n) break;
    const qsizetype nameStart = pos;
    while (pos < n && text[pos] != u' ' && text[pos] != u':') ++pos;
    const QStringView property = QStringView(text).mid(nameStart, pos - nameStart);
    while (pos < n && text[pos] == u' ') ++pos;
    QStringView value;
    if (pos < n && text[pos] == u':') {
      ++pos;
      while (pos < n && (text[pos] == u' ' || text[pos] == u';')) ++pos;
      // In quotes a value may contain a semicolon. A missing closing quote lets it run to the end
      // of the text.
      if (pos < n && text[pos] == u'"') {
        const qsizetype start = ++pos;
        while (pos < n && text[pos] != u'"') ++pos;
        value = QStringView(text).mid(start, pos - start);
        if (pos < n) ++pos;
      } else {
        const qsizetype start = pos;
        while (pos < n && text[pos] != u';') ++pos;
        value = QStringView(text).mid(start, pos - start);
      }
    }
    if (Is(property, "font-size")) {
      // Percentages refer to the size in the style so far: with "body" at 10pt, which is 13 pixels
      // at 96 dpi, "sub" with 65% gets 8.
      style.fontSize = ParseLength(value, style.fontSize, true);
    } else if (Is(property, "font-family")) {
      if (!value.isEmpty()) style.faceName = value.toString();
    } else if (Is(property, "font-style")) {
      style.italic = FontStyleKeyword(value, style.italic);
    } else if (Is(property, "font-weight")) {
      style.weight = FontWeightKeyword(value);
    } else if (Is(property, "text-align")) {
      style.horizontalAlign = HorizontalAlignKeyword(value, style.horizontalAlign);
    } else if (Is(property, "text-transform")) {
      style.textTransform = TextTransformKeyword(value, style.textTransform);
    } else if (Is(property, "color")) {
      style.textColour = ParseColour(value, style.textColour);
    } else if (Is(property, "background-color")) {
      if (value.isEmpty() || Is(value, "transparent")) {
        style.backgroundMode = 1;
      } else {
        style.backgroundMode = 2;
        style.backgroundColour = ParseColour(value, style.backgroundColour);
      }
    } else if (Is(property, "text-decoration")) {
      ApplyTextDecoration(value, style);
    } else if (Is(property, "vertical-align")) {
      style.verticalAlign = VerticalAlignKeyword(value, style.verticalAlign);
    } else if (Is(property, "border-color")) {
      style.borderLightColour = style.borderDarkColour = ParseColour(value, style.borderLightColour);
    } else if (Is(property, "border-width") || Is(property, "size")) {
      // "thin" and "thick" scale the current width, so 4 becomes 3 or 5, and "medium" keeps it.
      if (Is(value, "thin")) {
        style.borderWidth = MulDiv(style.borderWidth, 75, 100);
      } else if (Is(value, "thick")) {
        style.borderWidth = MulDiv(style.borderWidth, 125, 100);
      } else if (!Is(value, "medium")) {
        style.borderWidth = ParseLength(value, style.borderWidth, false);
      }
      SettleBorderAfterWidth(style);
    } else if (Is(property, "border-style")) {
      style.borderStyle = BorderStyleKeyword(value, style.borderStyle);
      SettleBorderAfterStyle(style);
    } else if (Is(property, "margin")) {
      style.cellPadding = ParseLength(value, style.cellPadding, false);
    } else if (Is(property, "padding")) {
      style.cellSpacing = ParseLength(value, style.cellSpacing, false);
    }
  }
}

// Returns pixels, limited by kMaxExtent. The base is used for an empty text and for percentages:
// "150%" of 10 is 15. With fontSize set, a plain 1 to 7 is a step in kFontSizeSteps.
int CPPHtmlDrawer::ParseLength(QStringView text, int base, bool fontSize) const {
  if (text.isEmpty()) return base;
  if (text.endsWith(u'%')) {
    QStringView number = text.chopped(1);
    const bool negative = number.startsWith(u'-');
    if (negative || number.startsWith(u'+')) number = number.mid(1);
    const int64_t percent = html::DecimalPrefix(number);
    return ClampExtent(MulDiv(base, negative ? -percent : percent, 100), kMaxExtent);
  }
  if (text.startsWith(u'+') || text.startsWith(u'-')) text = text.mid(1);
  const int64_t number = html::DecimalPrefix(text);
  const QStringView unit = text.size() > 1 ? text.right(2) : QStringView();
  // The resolution comes from the painter's device, or is 96 without one. Measuring and painting
  // against devices of different resolution would therefore give different lengths.
  const int64_t dpi =
      TargetDC != nullptr && TargetDC->device() != nullptr ? TargetDC->device()->logicalDpiY() : 96;
  int64_t pixels = 0;
  if (Is(unit, "px")) {
    pixels = number;
  } else if (Is(unit, "ex") || Is(unit, "em")) {
    pixels = number * metrics_.height();
  } else if (Is(unit, "in")) {
    pixels = number * dpi;
  } else if (Is(unit, "cm")) {
    // The fraction is cut off: 1cm at 96 dpi is 37.8 and gives 37.
    pixels = static_cast<int64_t>(static_cast<double>(number * dpi) / 2.54);
  } else if (Is(unit, "mm")) {
    pixels = static_cast<int64_t>(static_cast<double>(number * dpi) / 25.4);
  } else if (Is(unit, "pt")) {
    // Integer division after multiplying: 9pt at 96 dpi is 864 / 72 = 12.
    pixels = number * dpi / 72;
  } else if (Is(unit, "pc")) {
    pixels = number * dpi / 6;
  } else {
    // No known unit. The step table is reached just here, so "3" as a font size gives 12 while
    // "3px" stays 3.
    pixels = html::ParseCNumber(text);
    if (fontSize && pixels >= 1 && pixels <= 7) pixels = kFontSizeSteps[pixels - 1];
  }
  return ClampExtent(pixels, kMaxExtent);
}

// Takes "#rrggbb", a number or a name, and returns the fallback for an empty text, a malformed "#"
// form or an unknown name. The short form with three digits is not read.
Colorref CPPHtmlDrawer::ParseColour(QStringView text, Colorref fallback) const {
  if (text.isEmpty()) return fallback;
  if (text[0] == u'#') {
    if (text.size() != 7) return fallback;
    for (qsizetype i = 1; i < 7; ++i)
      if (!IsHexDigit(text[i])) return fallback;
    const uint32_t rgb = html::ParseCNumber(QString(QStringLiteral("0x") + text.mid(1).toString()));
    return Rgb(static_cast<int>(rgb >> 16), static_cast<int>(rgb >> 8), static_cast<int>(rgb));
  }
  // A number is used as a Colorref just as it stands, without the reordering of the "#" form
  // above. The limit of 128 keeps out digits of other scripts, which isDigit accepts.
  if (text[0].isDigit() && text[0].unicode() < 128) return html::ParseCNumber(text);
  const auto found = colourNames_.find(text.toString());
  return found == colourNames_.end() ? fallback : found->second;
}

}  // namespace qx
