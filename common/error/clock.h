// Wall-clock time in the library's unit: milliseconds since 1601-01-01 UTC.
#pragma once

#include <cstdint>

namespace qx {

// Milliseconds between 1601-01-01 and 1970-01-01.
inline constexpr uint64_t kMillisFrom1601To1970 = 11644473600000ull;

// The current system time in milliseconds since 1601-01-01 UTC.
uint64_t readMillis__clock();

// Converts Unix seconds and nanoseconds to milliseconds since 1601.
inline uint64_t unixToMillis1601(int64_t seconds, int64_t nanoseconds) {
  return static_cast<uint64_t>(seconds * 1000 + nanoseconds / 1000000) + kMillisFrom1601To1970;
}

}  // namespace qx
