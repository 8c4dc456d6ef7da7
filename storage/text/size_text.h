// Byte counts as text: "%.0f bytes", "%.2f KB", then MB, GB, TB and PB
// printed without decimals when the value is whole, and "too large ^___^"
// from 1024 PB on.
//
// Thread-safe: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qx {

// 1024-based units (file sizes): 1572864 -> "1.50 MB", 1048576 -> "1 MB".
std::u16string FormatSizeText(uint64_t bytes);
// 1000-based units with the same texts (disk and partition sizes).
std::u16string FormatSizeTextDecimal(uint64_t bytes);

// The byte count of a size text such as the size filter's steps: the first
// blank-separated word as a decimal number, times 1024, 1024^2 ... 1024^5
// when the second word is "KB", "MB", "GB", "TB" or "PB" (any other second
// word, or none, leaves the number as it is). No first word, or one that
// does not start with a digit (a sign included), gives 0; a number too large
// for 64 bits saturates instead of wrapping. "1 MB" -> 1048576.
uint64_t ParseSizeText(std::u16string_view text);

// An age in words from the string table: "59 seconds", "1 minute",
// "3 hours", "1 day", "2 weeks", "5 months", "1 year".
std::u16string FormatAgeText(uint64_t seconds);

}  // namespace qx
