/*
 * Turns byte counts and ages into short display texts and reads size texts back into bytes. Both
 * size formatters share FormatWithBase, which divides until the value falls below one step of the
 * base, 1024 or 1000. ParseSizeText always counts in powers of 1024 and reads whole numbers only,
 * so it is no exact inverse: "1.50 KB" comes back as 1024.
 */
#include "storage/text/size_text.h"

#include <cstdio>
#include <limits>

#include "common/text/ui_strings.h"
#include "platform/text/text_codec.h"
#include "storage/text/format_string.h"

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
  // The callers pass values below 1024, so the cast stays in range. 2097152 bytes give "2 MB", but
  // one byte more gives "2.00 MB".
  const bool whole = value == static_cast<double>(static_cast<int32_t>(value));
  return Print(whole ? "%.0f " : "%.2f ", value) + AsciiToUtf16(unit);
}

// Each unit is chosen before rounding, so 1048575 bytes still print as "1024.00 KB". KB keeps its
// decimals even when whole: 1024 gives "1.00 KB".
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
  // With base 1024 the last text is reached from 2^60 bytes on, which a uint64_t can hold.
  if (p / base < 1) return Scaled(p, "PB");
  return u"too large ^___^";
}

std::u16string CountWithWord(int count, uint32_t singularId, uint32_t pluralId) {
  return FormatString(u"%d %s", count, LoadUiString(count == 1 ? singularId : pluralId));
}

}  // namespace

// Counts are truncated, not rounded: 119 seconds give "1 minute", and 13 days give one week.
std::u16string FormatAgeText(uint64_t seconds) {
  const double x = static_cast<double>(seconds);
  if (x < 60) return FormatString(u"%d seconds", static_cast<int>(seconds));
  const double minutes = x / 60;
  if (minutes < 60) {
    const int n = static_cast<int>(minutes);
    return FormatString(n == 1 ? u"%d minute" : u"%d minutes", n);
  }
  const double hours = minutes / 60;
  if (hours < 24) {
    const int n = static_cast<int>(hours);
    return FormatString(n == 1 ? u"%d hour" : u"%d hours", n);
  }
  const double days = hours / 24;
  if (days < 7) return CountWithWord(static_cast<int>(days), 10559, 10630);
  if (days <= 30) return CountWithWord(static_cast<int>(days / 7), 10751, 10817);
  // Only ages over 30 days get here, so the month count is at least 1; 45 days give 1.
  const double months = days / 30;
  if (months <= 12) return CountWithWord(static_cast<int>(months), 10882, 10944);
  // Ages beyond what an int holds only come from a damaged clock; keep the count bounded.
  const double years = months * 30 / 365;
  return CountWithWord(years < 2147483647.0 ? static_cast<int>(years) : 2147483647, 10243, 10312);
}

std::u16string FormatSizeText(uint64_t bytes) { return FormatWithBase(bytes, 1024); }
std::u16string FormatSizeTextDecimal(uint64_t bytes) { return FormatWithBase(bytes, 1000); }

// The unit must be a separate word in capitals. "128KB" and "128 kb" both return 128, because no
// unit is recognised.
uint64_t ParseSizeText(std::u16string_view text) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  auto isBlank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  size_t at = 0;
  while (at < text.size() && isBlank(text[at])) ++at;
  uint64_t number = 0;
  for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
    const uint64_t digit = text[at] - u'0';
    // Once at the maximum, the number stays there through all further digits.
    number = number > (kMax - digit) / 10 ? kMax : number * 10 + digit;
  }
  // The rest of the first word is ignored, as a decimal read stops there.
  while (at < text.size() && !isBlank(text[at])) ++at;
  while (at < text.size() && isBlank(text[at])) ++at;
  size_t unitEnd = at;
  while (unitEnd < text.size() && !isBlank(text[unitEnd])) ++unitEnd;
  const std::u16string_view unit = text.substr(at, unitEnd - at);
  constexpr std::u16string_view kUnits[] = {u"KB", u"MB", u"GB", u"TB", u"PB"};
  int shift = 0;
  for (int i = 0; i < 5; ++i)
    if (unit == kUnits[i]) shift = 10 * (i + 1);
  if (shift == 0 || number == 0) return number;
  // Tests before shifting, which would lose the high bits: "16384 PB" needs 2^64 and returns the
  // maximum.
  return number > (kMax >> shift) ? kMax : number << shift;
}

}  // namespace qx
