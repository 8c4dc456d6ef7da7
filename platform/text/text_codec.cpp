/*
 * Converts names and text between UTF-16 and UTF-8, Windows-1252, CP866 and ASCII. No conversion
 * reports an error: malformed UTF input becomes U+FFFD, and characters a code page lacks become
 * the caller's replacement. The two code pages share one decoder and one encoder and differ only
 * in their table of upper halves, from which the encoder's reverse map is built on first use.
 */
#include "platform/text/text_codec.h"

#include <array>
#include <cstdint>
#include <unordered_map>

namespace qx {
namespace {

// Used by the UTF-8 and UTF-16 conversions only; the code page encoders take their replacement
// from the caller.
constexpr char16_t kReplacement = 0xFFFD;

// Upper halves (0x80..0xFF) of the single-byte code pages.
constexpr std::array<char16_t, 128> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152,
    0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
    0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, 0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0,
    0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD,
    0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA,
    0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4,
    0x00F5, 0x00F6, 0x00F7, 0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF};

// Position is meaning: entry i stands for byte 0x80 + i. The encoder's map is derived from the
// same table, so a shifted entry would break both directions.
constexpr std::array<char16_t, 128> kCp866High = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C,
    0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429,
    0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436,
    0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407,
    0x0457, 0x040E, 0x045E, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0};

// One byte gives exactly one UTF-16 unit. In Windows-1252, byte 0x85 reads entry 5, which is
// 0x2026.
std::u16string DecodeSingleByte(std::string_view bytes, const std::array<char16_t, 128>& high) {
  std::u16string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    // char may be signed; without the cast, bytes from 0x80 up would be negative, pass the ASCII
    // test and never reach the table.
    auto b = static_cast<unsigned char>(c);
    out.push_back(b < 0x80 ? char16_t(b) : high[b - 0x80]);
  }
  return out;
}

using ReverseTable = std::unordered_map<char16_t, char>;

// emplace keeps the first entry for a repeated character, so the lowest byte would win.
ReverseTable MakeReverse(const std::array<char16_t, 128>& high) {
  ReverseTable table;
  for (unsigned i = 0; i < high.size(); ++i) table.emplace(high[i], static_cast<char>(0x80 + i));
  return table;
}

// Works unit by unit, so a character outside the BMP, being a surrogate pair, yields two
// replacements.
std::string EncodeSingleByte(std::u16string_view text, const ReverseTable& reverse, char replacement) {
  std::string out;
  out.reserve(text.size());
  for (char16_t unit : text) {
    if (unit < 0x80) {
      out.push_back(static_cast<char>(unit));
      continue;
    }
    auto found = reverse.find(unit);
    out.push_back(found == reverse.end() ? replacement : found->second);
  }
  return out;
}

// Expects a valid code point up to U+10FFFF. Above the BMP it writes a pair: U+1F600 less 0x10000
// is 0xF600, whose upper bits 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00.
void AppendCodePoint(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // Most names are ASCII: one exact allocation and a plain widening copy.
  bool ascii = true;
  for (char c : utf8) ascii &= static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    out.resize(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) out[i] = static_cast<unsigned char>(utf8[i]);
    return out;
  }
  // Enough without regrowth: sequences of one to three bytes give one unit, four bytes give two,
  // and an invalid part of at least one byte gives one.
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int extra;
    char32_t cp;
    // The valid range of the second byte depends on the first (Unicode table 3-7);
    // checking it here rejects overlong forms, surrogates and values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms. Like stray
    // continuation bytes and 0xF5 and above, they fall to the last branch and are replaced singly.
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      // For ED A0 80, an encoded surrogate, A0 exceeds 0x9F. ED is replaced alone, then A0 and 80
      // are each replaced as stray bytes: three U+FFFD in all.
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    // j is the first byte not yet consumed. A byte that fails the check is left for the next
    // round, so E2 82 41 gives one U+FFFD and then "A".
    size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < extra; ++k, ++j) {
      if (j >= n) {
        ok = false;
        break;
      }
      unsigned char c = s[j];
      unsigned char min = k == 0 ? lo : 0x80, max = k == 0 ? hi : 0xBF;
      if (c < min || c > max) {
        ok = false;
        break;
      }
      // Adds six bits per continuation byte: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) {
      // The maximal invalid subpart (the bytes consumed so far) becomes one U+FFFD.
      out.push_back(kReplacement);
      i = j;
      continue;
    }
    AppendCodePoint(out, cp);
    i = j;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  // Only a lower bound, since a unit may need up to three bytes; the string grows when necessary.
  out.reserve(utf16.size());
  const size_t n = utf16.size();
  for (size_t i = 0; i < n; ++i) {
    char32_t cp = utf16[i];
    // A high surrogate counts only with a low one right after it; the i + 1 < n test keeps a
    // trailing one from reading past the end. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // An unpaired surrogate has no UTF-8 form, so it becomes U+FFFD and does not survive a round
      // trip.
      cp = kReplacement;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      // U+1F600 is split into 3, 6, 6 and 6 bits and becomes F0 9F 98 80.
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::u16string Windows1252ToUtf16(std::string_view bytes) {
  return DecodeSingleByte(bytes, kWindows1252High);
}

std::string Utf16ToWindows1252(std::u16string_view text, char replacement) {
  // Built once, on the first call; C++ guarantees that concurrent first calls initialise a local
  // static only once.
  static const ReverseTable reverse = MakeReverse(kWindows1252High);
  return EncodeSingleByte(text, reverse, replacement);
}

std::u16string Cp866ToUtf16(std::string_view bytes) { return DecodeSingleByte(bytes, kCp866High); }

std::string Utf16ToCp866(std::u16string_view text, char replacement) {
  static const ReverseTable reverse = MakeReverse(kCp866High);
  return EncodeSingleByte(text, reverse, replacement);
}

// The input is not checked: a byte from 0x80 up becomes the unit of the same number, so 0xE9 gives
// U+00E9. The cast prevents sign extension to 0xFFE9.
std::u16string AsciiToUtf16(std::string_view ascii) {
  std::u16string out;
  out.reserve(ascii.size());
  for (char c : ascii) out.push_back(static_cast<unsigned char>(c));
  return out;
}

}  // namespace qx
