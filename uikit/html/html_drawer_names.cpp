// The drawer's tables of names (tags, entities, colours) and its default
// style sheet, filled at construction.
#include <array>

#include "uikit/html/html_drawer.h"

namespace qx {
namespace {

// One spelling of a tag. LookUpTag finds the entry by name and hands id and styleName to ApplyTag,
// which switches on the id and stores styleName with the saved style, so that a closing tag can be
// matched with its opening one. An empty styleName marks a tag that leaves the style stack alone:
// ApplyTag returns its id and does nothing more.
struct TagRow {
  const char* name;
  int id;
  // Tags with the same styleName close one another: "em" and "i" are both "italic", so "</i>" ends
  // an "<em>".
  const char* styleName;
};

// In the kTagSheet rows the name is also the selector: ApplyTag passes it to ApplyStyleName, so
// "h1" takes the sheet's "h1" rule. Such a tag changes nothing when the sheet has no rule of that
// name.
constexpr TagRow kTags[] = {
    {"b", kTagBold, "bold"},
    {"i", kTagItalic, "italic"},
    {"em", kTagItalic, "italic"},
    {"u", kTagUnderline, "underline"},
    {"s", kTagStrikeOut, "strikeout"},
    {"strike", kTagStrikeOut, "strikeout"},
    {"font", kTagFont, "font"},
    {"hr", kTagRule, ""},
    {"br", kTagBreak, ""},
    {"\n", kTagBreak, ""},
    {"t", kTagTab, ""},
    {"\t", kTagTab, ""},
    {"left", kTagLeft, "left"},
    {"center", kTagCenter, "center"},
    {"right", kTagRight, "right"},
    {"justify", kTagJustify, "justify"},
    {"baseline", kTagBaseline, "baseline"},
    {"top", kTagTop, "top"},
    {"vcenter", kTagMiddle, "vcenter"},
    {"middle", kTagMiddle, "vcenter"},
    {"bottom", kTagBottom, "bottom"},
    {"bmp", kTagBitmap, ""},
    {"icon", kTagIcon, ""},
    {"ilst", kTagImageStrip, ""},
    {"string", kTagString, ""},
    {"body", kTagSheet, "body"},
    {"h1", kTagSheet, "h1"},
    {"h2", kTagSheet, "h2"},
    {"h3", kTagSheet, "h3"},
    {"h4", kTagSheet, "h4"},
    {"h5", kTagSheet, "h5"},
    {"h6", kTagSheet, "h6"},
    {"code", kTagSheet, "code"},
    {"pre", kTagSheet, "pre"},
    {"big", kTagSheet, "big"},
    {"small", kTagSheet, "small"},
    {"sub", kTagSheet, "sub"},
    {"sup", kTagSheet, "sup"},
    {"span", kTagSpan, "span"},
    {"a", kTagLink, "link"},
};

// The name includes the "&" and the ";", because PrepareText does a plain search and replace over
// the whole text.
struct EntityRow {
  const char* name;
  // UTF-16, because replacements such as U+20AC lie outside Latin-1, the encoding the names are
  // read in.
  const char16_t* replacement;
};

// In ascending order of the names: PrepareText replaces them in this order.
constexpr EntityRow kEntities[] = {
    {"&amp;", u"&"},        {"&bull;", u"\u2022"},   {"&copy;", u"\u00A9"}, {"&euro;", u"\u20AC"},
    {"&gt;", u">"},         {"&iquest;", u"\u00BF"}, {"&lt;", u"<<"},       {"&nbsp;", u" "},
    {"&para;", u"\u00B6"},  {"&pound;", u"\u00A3"},  {"&quot;", u"\""},     {"&reg;", u"\u00AE"},
    {"&trade;", u"\u2122"},
};

// Red is in the high byte here, so the value can't be stored as a Colorref directly; the
// constructor takes it apart and passes the components to Rgb.
struct ColourRow {
  const char* name;
  uint32_t rgb;  // 0xRRGGBB as written in CSS
};

// The CSS colour keywords without the "grey" spellings (the light gray is
// only "lightgrey"); darkseagreen is the program's #8FBC8B.
constexpr ColourRow kNamedColours[] = {
    {"aliceblue", 0xF0F8FF},
    {"antiquewhite", 0xFAEBD7},
    {"aqua", 0x00FFFF},
    {"aquamarine", 0x7FFFD4},
    {"azure", 0xF0FFFF},
    {"beige", 0xF5F5DC},
    {"bisque", 0xFFE4C4},
    {"black", 0x000000},
    {"blanchedalmond", 0xFFEBCD},
    {"blue", 0x0000FF},
    {"blueviolet", 0x8A2BE2},
    {"brown", 0xA52A2A},
    {"burlywood", 0xDEB887},
    {"cadetblue", 0x5F9EA0},
    {"chartreuse", 0x7FFF00},
    {"chocolate", 0xD2691E},
    {"coral", 0xFF7F50},
    {"cornflowerblue", 0x6495ED},
    {"cornsilk", 0xFFF8DC},
    {"crimson", 0xDC143C},
    {"cyan", 0x00FFFF},
    {"darkblue", 0x00008B},
    {"darkcyan", 0x008B8B},
    {"darkgoldenrod", 0xB8860B},
    {"darkgray", 0xA9A9A9},
    {"darkgreen", 0x006400},
    {"darkkhaki", 0xBDB76B},
    {"darkmagenta", 0x8B008B},
    {"darkolivegreen", 0x556B2F},
    {"darkorange", 0xFF8C00},
    {"darkorchid", 0x9932CC},
    {"darkred", 0x8B0000},
    {"darksalmon", 0xE9967A},
    {"darkseagreen", 0x8FBC8B},
    {"darkslateblue", 0x483D8B},
    {"darkslategray", 0x2F4F4F},
    {"darkturquoise", 0x00CED1},
    {"darkviolet", 0x9400D3},
    {"deeppink", 0xFF1493},
    {"deepskyblue", 0x00BFFF},
    {"dimgray", 0x696969},
    {"dodgerblue", 0x1E90FF},
    {"firebrick", 0xB22222},
    {"floralwhite", 0xFFFAF0},
    {"forestgreen", 0x228B22},
    {"fuchsia", 0xFF00FF},
    {"gainsboro", 0xDCDCDC},
    {"ghostwhite", 0xF8F8FF},
    {"gold", 0xFFD700},
    {"goldenrod", 0xDAA520},
    {"gray", 0x808080},
    {"green", 0x008000},
    {"greenyellow", 0xADFF2F},
    {"honeydew", 0xF0FFF0},
    {"hotpink", 0xFF69B4},
    {"indianred", 0xCD5C5C},
    {"indigo", 0x4B0082},
    {"ivory", 0xFFFFF0},
    {"khaki", 0xF0E68C},
    {"lavender", 0xE6E6FA},
    {"lavenderblush", 0xFFF0F5},
    {"lawngreen", 0x7CFC00},
    {"lemonchiffon", 0xFFFACD},
    {"lightblue", 0xADD8E6},
    {"lightcoral", 0xF08080},
    {"lightcyan", 0xE0FFFF},
    {"lightgoldenrodyellow", 0xFAFAD2},
    {"lightgreen", 0x90EE90},
    {"lightgrey", 0xD3D3D3},
    {"lightpink", 0xFFB6C1},
    {"lightsalmon", 0xFFA07A},
    {"lightseagreen", 0x20B2AA},
    {"lightskyblue", 0x87CEFA},
    {"lightslategray", 0x778899},
    {"lightsteelblue", 0xB0C4DE},
    {"lightyellow", 0xFFFFE0},
    {"lime", 0x00FF00},
    {"limegreen", 0x32CD32},
    {"linen", 0xFAF0E6},
    {"magenta", 0xFF00FF},
    {"maroon", 0x800000},
    {"mediumaquamarine", 0x66CDAA},
    {"mediumblue", 0x0000CD},
    {"mediumorchid", 0xBA55D3},
    {"mediumpurple", 0x9370DB},
    {"mediumseagreen", 0x3CB371},
    {"mediumslateblue", 0x7B68EE},
    {"mediumspringgreen", 0x00FA9A},
    {"mediumturquoise", 0x48D1CC},
    {"mediumvioletred", 0xC71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xF5FFFA},
    {"mistyrose", 0xFFE4E1},
    {"moccasin", 0xFFE4B5},
    {"navajowhite", 0xFFDEAD},
    {"navy", 0x000080},
    {"oldlace", 0xFDF5E6},
    {"olive", 0x808000},
    {"olivedrab", 0x6B8E23},
    {"orange", 0xFFA500},
    {"orangered", 0xFF4500},
    {"orchid", 0xDA70D6},
    {"palegoldenrod", 0xEEE8AA},
    {"palegreen", 0x98FB98},
    {"paleturquoise", 0xAFEEEE},
    {"palevioletred", 0xDB7093},
    {"papayawhip", 0xFFEFD5},
    {"peachpuff", 0xFFDAB9},
    {"peru", 0xCD853F},
    {"pink", 0xFFC0CB},
    {"plum", 0xDDA0DD},
    {"powderblue", 0xB0E0E6},
    {"purple", 0x800080},
    {"red", 0xFF0000},
    {"rosybrown", 0xBC8F8F},
    {"royalblue", 0x4169E1},
    {"saddlebrown", 0x8B4513},
    {"salmon", 0xFA8072},
    {"sandybrown", 0xF4A460},
    {"seagreen", 0x2E8B57},
    {"seashell", 0xFFF5EE},
    {"sienna", 0xA0522D},
    {"silver", 0xC0C0C0},
    {"skyblue", 0x87CEEB},
    {"slateblue", 0x6A5ACD},
    {"slategray", 0x708090},
    {"snow", 0xFFFAFA},
    {"springgreen", 0x00FF7F},
    {"steelblue", 0x4682B4},
    {"tan", 0xD2B48C},
    {"teal", 0x008080},
    {"thistle", 0xD8BFD8},
    {"tomato", 0xFF6347},
    {"turquoise", 0x40E0D0},
    {"violet", 0xEE82EE},
    {"wheat", 0xF5DEB3},
    {"white", 0xFFFFFF},
    {"whitesmoke", 0xF5F5F5},
    {"yellow", 0xFFFF00},
    {"yellowgreen", 0x9ACD32},
};

// A colour name whose value comes from the system: the index is passed to GetSysColor when the
// drawer is built.
struct SystemColourRow {
  const char* name;
  int index;
};

// The names must stay in lower case, as in the table above: ParseDeclarations lowers the sheet's
// text and ParseColour then looks for an exact match. Two names may share an index, as
// "buttonface" and "threedface" do.
constexpr SystemColourRow kSystemColours[] = {
    {"activeborder", COLOR_ACTIVEBORDER},
    {"activecaption", COLOR_ACTIVECAPTION},
    {"appworkspace", COLOR_APPWORKSPACE},
    {"background", COLOR_BACKGROUND},
    {"buttonface", COLOR_BTNFACE},
    {"buttonhighlight", COLOR_BTNHIGHLIGHT},
    {"buttonshadow", COLOR_BTNSHADOW},
    {"buttontext", COLOR_BTNTEXT},
    {"captiontext", COLOR_CAPTIONTEXT},
    {"graytext", COLOR_GRAYTEXT},
    {"highlight", COLOR_HIGHLIGHT},
    {"highlighttext", COLOR_HIGHLIGHTTEXT},
    {"inactiveborder", COLOR_INACTIVEBORDER},
    {"inactivecaption", COLOR_INACTIVECAPTION},
    {"inactivecaptiontext", COLOR_INACTIVECAPTIONTEXT},
    {"infobackground", COLOR_INFOBK},
    {"infotext", COLOR_INFOTEXT},
    {"menu", COLOR_MENU},
    {"menutext", COLOR_MENUTEXT},
    {"scrollbar", COLOR_SCROLLBAR},
    {"threeddarkshadow", COLOR_3DDKSHADOW},
    {"threedface", COLOR_BTNFACE},
    {"threedhighlight", COLOR_BTNHIGHLIGHT},
    {"threedlightshadow", COLOR_3DLIGHT},
    {"threedshadow", COLOR_BTNSHADOW},
    {"window", COLOR_WINDOW},
    {"windowframe", COLOR_WINDOWFRAME},
    {"windowtext", COLOR_WINDOWTEXT},
};

// Seventeen rules, as stored: "p" has no tag, so its rule is never applied.
constexpr char kDefaultStyleSheet[] =
    "body {font-size: 10pt; color:black; font-family:Verdana}\r\n"
    "p {font-size: 10pt; color:black; font-family:Verdana; font-weight:bold}\r\n"
    "h1 {font-size: 14pt; color:black; font-family:Verdana; font-weight:bold}\r\n"
    "h2 {font-size: 13pt; color:#ff9900; font-family:Verdana; font-weight:bold}\r\n"
    "h3 {font-size: 12pt; color:#ff9900; font-family:Arial; font-weight:bold}\r\n"
    "h4 {font-size: 10pt; color:black; font-family:Verdana; font-weight:bold}\r\n"
    "h5 {font-size: 9pt; color:#ff9900; font-family:Verdana; font-weight:bold}\r\n"
    "h6 {font-size: 65%; color:#626262; font-family:Verdana; font-weight:normal}\r\n"
    "pre {font-size: 9pt; font-family:\"Courier\"; background-color:#fbedbb}\r\n"
    "code {color:#990000; font-family:Arial}\r\n"
    "a:link {text-decoration:none; color:blue}\r\n"
    "a:hover {text-decoration:underline; color:blue}\r\n"
    "sub {font-size:65%; vertical-align:bottom}\r\n"
    "sup {font-size:65%; vertical-align:top}\r\n"
    "big {font-size:125%}\r\n"
    "small {font-size:75%}\r\n"
    ".cpp-comment {color:green; font-style:italic}";

}  // namespace

// The order matters: ResetStyle applies the "body" rule, which needs the sheet from SetStyleSheet,
// and that rule's "color:black" is resolved through colourNames_, which must be filled by then.
CPPHtmlDrawer::CPPHtmlDrawer() {
  for (const TagRow& row : kTags)
    tags_.emplace(QString::fromLatin1(row.name), TagEntry{row.id, QString::fromLatin1(row.styleName)});
  // The row order has no effect on the result, since the map sorts its keys itself.
  for (const EntityRow& row : kEntities)
    entities_.emplace(QString::fromLatin1(row.name), QString::fromUtf16(row.replacement));
  // The shifts leave the wanted component in the low byte of each argument. For orange, 0xFFA500,
  // they give 0xFF, 0xFFA5 and 0xFFA500, whose low bytes are FF, A5 and 00.
  for (const ColourRow& row : kNamedColours)
    colourNames_.emplace(
        QString::fromLatin1(row.name),
        Rgb(static_cast<int>(row.rgb >> 16), static_cast<int>(row.rgb >> 8), static_cast<int>(row.rgb)));
  // GetSysColor already returns red in the low byte, so nothing is reordered here. The value is
  // read once, and a later change of the system colours doesn't alter the entry. As emplace keeps
  // an existing key, a CSS keyword would win over a system colour of the same name.
  for (const SystemColourRow& row : kSystemColours)
    colourNames_.emplace(QString::fromLatin1(row.name), GetSysColor(row.index));
  // Null selects the default sheet.
  SetStyleSheet(nullptr);
  ResetStyle();
}

CPPHtmlDrawer::~CPPHtmlDrawer() = default;

// Replaces the whole sheet. Null brings back the default one, while an empty string leaves no
// rules at all. Declarations are stored as raw text and parsed by ParseDeclarations at each use,
// so percentages and font-relative lengths follow the style they are applied to. The current
// style_ is not recalculated.
void CPPHtmlDrawer::SetStyleSheet(const QString* sheet) {
  styleSheet_.clear();
  const QString text = sheet != nullptr ? *sheet : QString::fromLatin1(kDefaultStyleSheet);
  const qsizetype n = text.size();
  // Characters that can't begin a selector are skipped, which covers the line ends between rules.
  // The dot is accepted so that class rules such as ".cpp-comment" keep it.
  auto isStart = [](QChar c) { return c.isLetterOrNumber() || c == u'.'; };
  qsizetype pos = 0;
  while (pos < n) {
    while (pos < n && !isStart(text[pos])) ++pos;
    if (pos >= n) break;
    const qsizetype selectorStart = pos;
    while (pos < n && text[pos] != u' ' && text[pos] != u'{') ++pos;
    // The selector ends at the first space or "{". A colon doesn't end it, so "a:link" and
    // "a:hover" stay whole. It is lowered because ApplyStyleName searches with a lowered key.
    const QString selector = text.mid(selectorStart, pos - selectorStart).toLower();
    const qsizetype open = text.indexOf(u'{', pos);
    // A rule without its opening or closing brace ends the parsing; the rules stored before it
    // remain.
    if (open < 0) break;
    const qsizetype close = text.indexOf(u'}', open + 1);
    if (close < 0) break;
    // Assignment, not emplace: when a selector occurs twice, the later declarations replace the
    // earlier ones and are not merged with them.
    styleSheet_[selector] = text.mid(open + 1, close - open - 1);
    pos = close + 1;
  }
}

}  // namespace qx
