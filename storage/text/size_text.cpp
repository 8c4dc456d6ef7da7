#include "storage/text/size_text.h"

#include <cstdio>

#include "platform/text/text_codec.h"

namespace qx {
namespace {

std::u16string Print(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return AsciiToUtf16(buffer);
}

// MB and above drop the decimals when the value is whole (compared after
// truncation to a 32-bit integer, as the format always has).
std::u16string Scaled(double value, const char* unit) {
  const bool whole = value == static_cast<double>(static_cast<int32_t>(value));
  return Print(whole ? "%.0f " : "%.2f ", value) + AsciiToUtf16(unit);
}

std::u16string FormatWithBase(uint64_t bytes, double base) {
  const double v = static_cast<double>(bytes);
  const double k = v / base;
  if (k < 1) return Print("%.0f bytes", v);
  const double m = k / base;
  if (m < 1) return Print("%.2f KB", k);
  const double g = m / base;
  if (g < 1) return Scaled(m, "MB");
  const double t = g / base;
  if (t < 1) return Scaled(g, "GB");
  const double p = t / base;
  if (p < 1) return Scaled(t, "TB");
  if (p / base < 1) return Scaled(p, "PB");
  return u"too large ^___^";
}

}  // namespace

std::u16string FormatSizeText(uint64_t bytes) { return FormatWithBase(bytes, 1024); }
std::u16string FormatSizeTextDecimal(uint64_t bytes) { return FormatWithBase(bytes, 1000); }

}  // namespace qx
