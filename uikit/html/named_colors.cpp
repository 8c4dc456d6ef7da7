// The static control's colour names: the web colours (three of them with
// the program's own values: BlanchedAlmond, Gray, YellowGreen) and the
// system colour names, searched in this order with case ignored.
#include "uikit/html/named_colors.h"

#include <QStringList>

namespace qx {
namespace {

// Rows come in two forms told apart by the top bit of value. Colour rows keep the top byte zero,
// so 0xFF7F50 reads as red 0xFF, green 0x7F, blue 0x50; system rows set the top bit and carry a
// small index in the low byte.
struct NamedColorRow {
  const char* name;
  uint32_t value;  // 0xRRGGBB, or 0x80000000 + a system colour number
};

// There is no end marker: the search loop and NameCount both take the length from the array, so a
// row can be added without touching either. Several names may share a value, as Aqua and Cyan do.
// A name is matched in full, so spelling counts: LightGrey and DarkGray are each listed in one
// spelling.
constexpr NamedColorRow kNamedColorRows[] = {
    {"AliceBlue", 0xF0F8FF},
    {"AntiqueWhite", 0xFAEBD7},
    {"Aqua", 0x00FFFF},
    {"Aquamarine", 0x7FFFD4},
    {"Azure", 0xF0FFFF},
    {"Beige", 0xF5F5DC},
    {"Bisque", 0xFFE4C4},
    {"Black", 0x000000},
    {"BlanchedAlmond", 0xFFFFCD},
    {"Blue", 0x0000FF},
    {"BlueViolet", 0x8A2BE2},
    {"Brown", 0xA52A2A},
    {"Burlywood", 0xDEB887},
    {"CadetBlue", 0x5F9EA0},
    {"Chartreuse", 0x7FFF00},
    {"Chocolate", 0xD2691E},
    {"Coral", 0xFF7F50},
    {"CornflowerBlue", 0x6495ED},
    {"Cornsilk", 0xFFF8DC},
    {"Crimson", 0xDC143C},
    {"Cyan", 0x00FFFF},
    {"DarkBlue", 0x00008B},
    {"DarkCyan", 0x008B8B},
    {"DarkGoldenRod", 0xB8860B},
    {"DarkGray", 0xA9A9A9},
    {"DarkGreen", 0x006400},
    {"DarkKhaki", 0xBDB76B},
    {"DarkMagenta", 0x8B008B},
    {"DarkOliveGreen", 0x556B2F},
    {"DarkOrange", 0xFF8C00},
    {"DarkOrchid", 0x9932CC},
    {"DarkRed", 0x8B0000},
    {"DarkSalmon", 0xE9967A},
    {"DarkSeaGreen", 0x8FBC8F},
    {"DarkSlateBlue", 0x483D8B},
    {"DarkSlateGray", 0x2F4F4F},
    {"DarkTurquoise", 0x00CED1},
    {"DarkViolet", 0x9400D3},
    {"DeepPink", 0xFF1493},
    {"DeepSkyBlue", 0x00BFFF},
    {"DimGray", 0x696969},
    {"DodgerBlue", 0x1E90FF},
    {"FireBrick", 0xB22222},
    {"FloralWhite", 0xFFFAF0},
    {"ForestGreen", 0x228B22},
    {"Fuchsia", 0xFF00FF},
    {"Gainsboro", 0xDCDCDC},
    {"GhostWhite", 0xF8F8FF},
    {"Gold", 0xFFD700},
    {"GoldenRod", 0xDAA520},
    {"Gray", 0x7F7F7F},
    {"Green", 0x008000},
    {"GreenYellow", 0xADFF2F},
    {"HoneyDew", 0xF0FFF0},
    {"HotPink", 0xFF69B4},
    {"IndianRed", 0xCD5C5C},
    {"Indigo", 0x4B0082},
    {"Ivory", 0xFFFFF0},
    {"Khaki", 0xF0E68C},
    {"Lavender", 0xE6E6FA},
    {"LavenderBlush", 0xFFF0F5},
    {"Lawngreen", 0x7CFC00},
    {"LemonChiffon", 0xFFFACD},
    {"LightBlue", 0xADD8E6},
    {"LightCoral", 0xF08080},
    {"LightCyan", 0xE0FFFF},
    {"LightGoldenRodYellow", 0xFAFAD2},
    {"LightGreen", 0x90EE90},
    {"LightGrey", 0xD3D3D3},
    {"LightPink", 0xFFB6C1},
    {"LightSalmon", 0xFFA07A},
    {"LightSeaGreen", 0x20B2AA},
    {"LightSkyBlue", 0x87CEFA},
    {"LightSlateGray", 0x778899},
    {"LightSteelBlue", 0xB0C4DE},
    {"LightYellow", 0xFFFFE0},
    {"Lime", 0x00FF00},
    {"LimeGreen", 0x32CD32},
    {"Linen", 0xFAF0E6},
    {"Magenta", 0xFF00FF},
    {"Maroon", 0x800000},
    {"MediumAquamarine", 0x66CDAA},
    {"MediumBlue", 0x0000CD},
    {"MediumOrchid", 0xBA55D3},
    {"MediumPurple", 0x9370DB},
    {"MediumSeaGreen", 0x3CB371},
    {"MediumSlateBlue", 0x7B68EE},
    {"MediumSpringGreen", 0x00FA9A},
    {"MediumTurquoise", 0x48D1CC},
    {"MediumVioletRed", 0xC71585},
    {"MidnightBlue", 0x191970},
    {"MintCream", 0xF5FFFA},
    {"MistyRose", 0xFFE4E1},
    {"Moccasin", 0xFFE4B5},
    {"NavajoWhite", 0xFFDEAD},
    {"Navy", 0x000080},
    {"OldLace", 0xFDF5E6},
    {"Olive", 0x808000},
    {"OliveDrab", 0x6B8E23},
    {"Orange", 0xFFA500},
    {"OrangeRed", 0xFF4500},
    {"Orchid", 0xDA70D6},
    {"PaleGoldenRod", 0xEEE8AA},
    {"PaleGreen", 0x98FB98},
    {"PaleTurquoise", 0xAFEEEE},
    {"PaleVioletRed", 0xDB7093},
    {"PapayaWhip", 0xFFEFD5},
    {"PeachPuff", 0xFFDAB9},
    {"Peru", 0xCD853F},
    {"Pink", 0xFFC0CB},
    {"Plum", 0xDDA0DD},
    {"PowderBlue", 0xB0E0E6},
    {"Purple", 0x800080},
    {"Red", 0xFF0000},
    {"RosyBrown", 0xBC8F8F},
    {"RoyalBlue", 0x4169E1},
    {"SaddleBrown", 0x8B4513},
    {"Salmon", 0xFA8072},
    {"SandyBrown", 0xF4A460},
    {"SeaGreen", 0x2E8B57},
    {"SeaShell", 0xFFF5EE},
    {"Sienna", 0xA0522D},
    {"Silver", 0xC0C0C0},
    {"SkyBlue", 0x87CEEB},
    {"SlateBlue", 0x6A5ACD},
    {"SlateGray", 0x708090},
    {"Snow", 0xFFFAFA},
    {"SpringGreen", 0x00FF7F},
    {"SteelBlue", 0x4682B4},
    {"Tan", 0xD2B48C},
    {"Teal", 0x008080},
    {"Thistle", 0xD8BFD8},
    {"Tomato", 0xFF6347},
    {"Turquoise", 0x40E0D0},
    {"Violet", 0xEE82EE},
    {"Wheat", 0xF5DEB3},
    {"White", 0xFFFFFF},
    {"WhiteSmoke", 0xF5F5F5},
    {"Yellow", 0xFFFF00},
    {"YellowGreen", 0x8BCD32},
    {"ActiveBorder", 0x80000000u + 10},
    {"ActiveCaption", 0x80000000u + 2},
    {"ActiveCaptionText", 0x80000000u + 9},
    {"AppWorkspace", 0x80000000u + 12},
    {"Background", 0x80000000u + 1},
    {"BtnFace", 0x80000000u + 15},
    {"BtnHighlight", 0x80000000u + 20},
    {"BtnHilight", 0x80000000u + 20},
    {"BtnShadow", 0x80000000u + 16},
    {"BtnText", 0x80000000u + 18},
    {"CaptionText", 0x80000000u + 9},
    {"Control", 0x80000000u + 15},
    {"ControlDark", 0x80000000u + 16},
    {"ControlDarkDark", 0x80000000u + 21},
    {"ControlLight", 0x80000000u + 20},
    {"ControlLightLight", 0x80000000u + 20},
    {"ControlText", 0x80000000u + 18},
    {"Desktop", 0x80000000u + 1},
    {"GradientActiveCaption", 0x80000000u + 27},
    {"GradientInactiveCaption", 0x80000000u + 28},
    {"GrayText", 0x80000000u + 17},
    {"Highlight", 0x80000000u + 13},
    {"HighlightText", 0x80000000u + 14},
    {"HotLight", 0x80000000u + 26},
    {"HotTrack", 0x80000000u + 26},
    {"InactiveBorder", 0x80000000u + 11},
    {"InactiveCaption", 0x80000000u + 3},
    {"InactiveCaptionText", 0x80000000u + 19},
    {"Info", 0x80000000u + 24},
    {"InfoBk", 0x80000000u + 24},
    {"InfoText", 0x80000000u + 23},
    {"Menu", 0x80000000u + 4},
    {"MenuBar", 0x80000000u + 30},
    {"MenuHilight", 0x80000000u + 29},
    {"MenuText", 0x80000000u + 7},
    {"ScrollBar", 0x80000000u + 0},
    {"Window", 0x80000000u + 5},
    {"WindowFrame", 0x80000000u + 6},
    {"WindowText", 0x80000000u + 8},
};

// The arguments are shifted but not masked: for 0xFF7F50 they are 0xFF, 0xFF7F and 0xFF7F50, so
// the result relies on Rgb keeping the low byte of each. Going through Rgb also leaves the channel
// order of a Colorref to that one function.
Colorref FromRgbValue(uint32_t rgb) {
  return Rgb(static_cast<int>(rgb >> 16), static_cast<int>(rgb >> 8), static_cast<int>(rgb));
}

}  // namespace

// Counts rows, so aliases and system colour names are included.
size_t CXNamedColors::NameCount() { return sizeof kNamedColorRows / sizeof kNamedColorRows[0]; }

// The characters in the text choose the form: a comma means decimal channels, otherwise a '#'
// means hex, otherwise the text is looked up as a name. Clearing value_ first keeps a failed parse
// from leaving the previous colour behind in Value(). The result may still be a system colour
// marker, so it has to pass through ResolveNamedColor before it is used as a colour.
uint32_t CXNamedColors::ParseNamedColor(const QString& text) {
  value_ = 0;
  // The comma is tested before '#', so "#12,5" is read as decimal: its first part stops at the '#'
  // and gives 0, the second gives 5.
  if (text.contains(u',')) {
    const QStringList parts = text.split(u',');
    int channels[3] = {0, 0, 0};
    // Missing parts stay 0 and parts after the third are ignored. Values wrap instead of being
    // clamped: "300,5" gives 300 & 0xFF = 44, then 5, then 0.
    for (int i = 0; i < 3 && i < parts.size(); ++i) channels[i] = DecimalPrefixOf(parts[i]) & 0xFF;
    value_ = Rgb(channels[0], channels[1], channels[2]);
  } else if (text.contains(u'#')) {
    // A '#' text of another length, or with the '#' elsewhere, stays 0; it is not tried as a name
    // afterwards.
    if (text.size() == 7 && text[0] == u'#') {
      int channels[3] = {0, 0, 0};
      for (int i = 0; i < 3; ++i) {
        bool ok = false;
        // The pairs start at positions 1, 3 and 5, so "#FF7F50" gives 255, 127 and 80. A pair that
        // toInt rejects zeroes just its own channel: "#GG7F50" gives 0, 127 and 80.
        const int channel = text.mid(1 + 2 * i, 2).toInt(&ok, 16);
        channels[i] = ok ? channel : 0;
      }
      value_ = Rgb(channels[0], channels[1], channels[2]);
    }
  } else {
    for (const NamedColorRow& row : kNamedColorRows) {
      // The name is compared untrimmed, so " Red" finds nothing, while spaces around decimal parts
      // are accepted.
      if (text.compare(QLatin1String(row.name), Qt::CaseInsensitive) != 0) continue;
      // A system colour keeps its marker, because Rgb takes three channels and has no place for
      // the top bit; the lookup is left to ResolveNamedColor.
      value_ = (row.value & 0x80000000u) ? row.value : FromRgbValue(row.value);
      break;
    }
  }
  return value_;
}

// Reads the leading digits and stops at the first other character: " 12px" gives 12, while "-5"
// and an empty part give 0.
int CXNamedColors::DecimalPrefixOf(const QString& text) {
  const QString trimmed = text.trimmed();
  int value = 0;
  for (QChar c : trimmed) {
    // QChar::isDigit also accepts digits of other scripts, for which subtracting u'0' would give a
    // wrong number; the limit of 127 keeps ASCII digits alone.
    if (!c.isDigit() || c.unicode() > 127) break;
    // The mask keeps a long digit string from overflowing: the largest intermediate value is 65535
    // * 10 + 9 = 655359. It leaves the low eight bits right, the part the caller keeps.
    value = (value * 10 + (c.unicode() - u'0')) & 0xFFFF;
  }
  return value;
}

// Example: 0x8000000F, the value of BtnFace, becomes GetSysColor(15). A value without the top bit
// is already a Colorref and comes back unchanged.
Colorref ResolveNamedColor(uint32_t value) {
  return (value & 0x80000000u) ? GetSysColor(static_cast<int>(value & 0xFF)) : value;
}

}  // namespace qx
