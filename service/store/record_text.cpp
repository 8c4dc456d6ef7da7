/*
 * Converts names between UTF-16 and the records' UTF-8, and time stamps to the seconds the records
 * store. Each function stands alone and keeps no state. Bad input never fails a conversion: a
 * malformed name yields question marks, and a time out of range wraps.
 */
#include "service/store/record_text.h"

namespace qx::service {

// The surrogate pair D83D DE00 becomes ED A0 BD ED B8 80, six bytes where ordinary UTF-8 uses
// four. An unpaired surrogate therefore survives the round trip.
std::string Utf16ToRecordUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (char16_t unit : text) {
    const uint32_t u = unit;
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return out;
}

std::u16string RecordUtf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  auto continuation = [&](size_t at) { return at < n && (p[at] & 0xC0) == 0x80; };
  while (i < n) {
    const unsigned char lead = p[i];
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    size_t length = 0;
    uint32_t code = 0;
    uint32_t minimum = 0;
    // C0 and C1 could only begin overlong forms, so they match no branch and length stays 0.
    if (lead >= 0xC2 && lead < 0xE0) {
      length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF5) {
      length = 4, code = lead & 0x07, minimum = 0x10000;
    }
    bool ok = length != 0;
    for (size_t k = 1; ok && k < length; ++k) {
      ok = continuation(i + k);
      if (ok) code = (code << 6) | (p[i + k] & 0x3F);
    }
    // The minimum rejects overlong forms such as E0 80 80. The bytes E2 82 41 give one '?' and
    // then 'A', since the skip stops at the first byte that is no continuation.
    if (!ok || code < minimum || code > 0x10FFFF) {
      out.push_back(u'?');
      // Skip the lead and whatever continuation bytes follow it.
      ++i;
      while (i < n && (p[i] & 0xC0) == 0x80) ++i;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 | (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 | (code & 0x3FF)));
    } else {
      // Surrogate halves in their 3-byte form come back as the units they were.
      out.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return out;
}

// The first division leaves milliseconds: 116444736015000000 becomes 1500 after the subtraction,
// then 1 second.
uint32_t RecordTimeFromFileTime(uint64_t file_time) {
  return static_cast<uint32_t>((file_time / 10000 - 11644473600000ull) / 1000);
}

uint64_t FileTimeFromTimespec(const timespec& time) {
  const int64_t ticks = (static_cast<int64_t>(time.tv_sec) + 11644473600LL) * 10000000LL + time.tv_nsec / 100;
  return static_cast<uint64_t>(ticks);
}

}  // namespace qx::service
