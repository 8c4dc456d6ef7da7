/*
 * Supplies the protection screen's default fonts, fill pictures and bar colours, and the
 * arithmetic that turns free bytes and partition size into a picture level and a used percentage.
 */
#include "protection/ui/protect_screen_host.h"

#include <algorithm>

#include "uikit/base/skin_registry.h"
#include "uikit/base/ui_font.h"

namespace qx {

QFont ProtectScreenHost::ListFont() const { return CreateUiFont(QStringLiteral("Segoe WP N Semibold"), 10); }
QFont ProtectScreenHost::StatusFont() const { return CreateUiFont(QStringLiteral("Segoe WP N Semibold"), 10); }
QFont ProtectScreenHost::NameFont() const { return CreateUiFont(QStringLiteral("Segoe WP N"), 16); }
QFont ProtectScreenHost::DetailFont() const { return CreateUiFont(QStringLiteral("Segoe WP N Semibold"), 11); }

QImage ProtectScreenHost::PartitionIcon(const CPart&) const { return QImage(); }

QImage ProtectScreenHost::FillImage(int level) const {
  // Clamping keeps the image id within 350 to 359, so a level of 12 draws image 359.
  return SkinRegistry::Shared().Png(350 + std::clamp(level, 0, 9));
}

QColor ProtectScreenHost::BarBackground() const { return QColor(229, 228, 227); }

QColor ProtectScreenHost::BarColour(int usedPercent) const {
  if (usedPercent > 66) return QColor(218, 49, 16);
  if (usedPercent > 34) return QColor(218, 192, 16);
  return QColor(0, 218, 0);
}

int ProtectScreenHost::FillLevel(uint64_t freeBytes, uint64_t size) {
  if (size == 0) return 0;
  freeBytes = std::min(freeBytes, size);
  // The 128-bit product cannot overflow. 55 bytes free of 100 give 5; an empty partition gives 10,
  // which the cap below makes 9.
  const auto tenths = static_cast<unsigned __int128>(freeBytes) * 10 / size;
  return static_cast<int>(std::min<unsigned __int128>(tenths, 9));
}

int ProtectScreenHost::UsedPercent(uint64_t freeBytes, uint64_t size) {
  if (size == 0) return 0;
  const uint64_t used = size - std::min(freeBytes, size);
  // The division rounds down: 2 used of 3 give 66, which BarColour still shows yellow.
  return static_cast<int>(static_cast<unsigned __int128>(used) * 100 / size);
}

}  // namespace qx
