// Colours as the toolkit's callers give them: 0x00BBGGRR values (red in the
// low byte), converted to QColor only where Qt paints; and the fixed table of
// system colours 0-30 that the drawers name. The system colours are chosen
// once here rather than read from the desktop palette, so every render is the
// same on every machine.
//
// Thread-safe: pure functions and constants.
#pragma once

#include <QColor>
#include <cstdint>

namespace qx {

using Colorref = uint32_t;

constexpr Colorref Rgb(int red, int green, int blue) {
  return static_cast<Colorref>((red & 0xFF) | ((green & 0xFF) << 8) | ((blue & 0xFF) << 16));
}
constexpr int RedOf(Colorref colour) { return colour & 0xFF; }
constexpr int GreenOf(Colorref colour) { return (colour >> 8) & 0xFF; }
constexpr int BlueOf(Colorref colour) { return (colour >> 16) & 0xFF; }
// The 0x00RRGGBB form of 32-bit pixels.
constexpr uint32_t ToPixelRgb(Colorref colour) {
  return (static_cast<uint32_t>(RedOf(colour)) << 16) | (static_cast<uint32_t>(GreenOf(colour)) << 8) |
         static_cast<uint32_t>(BlueOf(colour));
}

inline QColor ToQColor(Colorref colour) { return QColor(RedOf(colour), GreenOf(colour), BlueOf(colour)); }
inline Colorref FromQColor(const QColor& colour) {
  const QColor rgb = colour.toRgb();
  return Rgb(rgb.red(), rgb.green(), rgb.blue());
}

// The skin's own colours, shared by every window.
inline constexpr Colorref kSkinBackground = Rgb(253, 252, 250);
inline constexpr Colorref kSkinGrayText = Rgb(108, 108, 108);
inline constexpr Colorref kSkinButtonText = Rgb(114, 114, 114);
inline constexpr Colorref kSkinSeparator = Rgb(144, 143, 140);

// System colour numbers as the drawers' colour names use them.
enum SystemColor : int {
  COLOR_SCROLLBAR = 0,
  COLOR_BACKGROUND = 1,
  COLOR_ACTIVECAPTION = 2,
  COLOR_INACTIVECAPTION = 3,
  COLOR_MENU = 4,
  COLOR_WINDOW = 5,
  COLOR_WINDOWFRAME = 6,
  COLOR_MENUTEXT = 7,
  COLOR_WINDOWTEXT = 8,
  COLOR_CAPTIONTEXT = 9,
  COLOR_ACTIVEBORDER = 10,
  COLOR_INACTIVEBORDER = 11,
  COLOR_APPWORKSPACE = 12,
  COLOR_HIGHLIGHT = 13,
  COLOR_HIGHLIGHTTEXT = 14,
  COLOR_BTNFACE = 15,
  COLOR_BTNSHADOW = 16,
  COLOR_GRAYTEXT = 17,
  COLOR_BTNTEXT = 18,
  COLOR_INACTIVECAPTIONTEXT = 19,
  COLOR_BTNHIGHLIGHT = 20,
  COLOR_3DDKSHADOW = 21,
  COLOR_3DLIGHT = 22,
  COLOR_INFOTEXT = 23,
  COLOR_INFOBK = 24,
  COLOR_HOTLIGHT = 26,
  COLOR_GRADIENTACTIVECAPTION = 27,
  COLOR_GRADIENTINACTIVECAPTION = 28,
  COLOR_MENUHILIGHT = 29,
  COLOR_MENUBAR = 30,
};
inline constexpr int kSystemColorCount = 31;

// The fixed value of a system colour; 0 (black) for a number outside 0-30.
Colorref GetSysColor(int index);

}  // namespace qx
