// Byte counts as text: "%.0f bytes", "%.2f KB", then MB, GB, TB and PB
// printed without decimals when the value is whole, and "too large ^___^"
// from 1024 PB on.
//
// Thread-safe: pure functions.
#pragma once

#include <cstdint>
#include <string>

namespace qx {

// 1024-based units (file sizes): 1572864 -> "1.50 MB", 1048576 -> "1 MB".
std::u16string FormatSizeText(uint64_t bytes);
// 1000-based units with the same texts (disk and partition sizes).
std::u16string FormatSizeTextDecimal(uint64_t bytes);

}  // namespace qx
