#include "deepscan/embedded_text.h"

namespace qx {

namespace {

char16_t LowerCase(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  if (c < 0xC0) return c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<char16_t>(c + 32);
  if (c >= 0x100 && c <= 0x17F) {
    // Latin Extended-A pairs upper/lower case on even/odd code points, except
    // in the ranges 0x139-0x148 and 0x179-0x17E where the upper case is odd.
    const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    if (oddUpper) return (c & 1) ? static_cast<char16_t>(c + 1) : c;
    return (c & 1) ? c : static_cast<char16_t>(c + 1);
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return static_cast<char16_t>(c + 32);
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 32);
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
  return c;
}

void Append(std::u16string& out, uint32_t codePoint) {
  if (codePoint >= 0x10000) {
    codePoint -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
  } else {
    out.push_back(LowerCase(static_cast<char16_t>(codePoint)));
  }
}

}  // namespace

std::u16string LowerCaseUtf8Text(const uint8_t* bytes, size_t length) {
  size_t end = 0;
  while (end < length && bytes[end] != 0) ++end;
  std::u16string out;
  size_t i = 0;
  while (i < end) {
    const uint8_t lead = bytes[i];
    uint32_t codePoint = 0;
    size_t extra = 0;
    if (lead < 0x80) {
      Append(out, lead);
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      codePoint = lead & 0x1F;
      extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      codePoint = lead & 0x0F;
      extra = 2;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      codePoint = lead & 0x07;
      extra = 3;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    size_t j = 1;
    for (; j <= extra && i + j < end; ++j) {
      if ((bytes[i + j] & 0xC0) != 0x80) break;
      codePoint = (codePoint << 6) | (bytes[i + j] & 0x3F);
    }
    const bool complete = j == extra + 1;
    const bool overlong = (extra == 2 && codePoint < 0x800) || (extra == 3 && codePoint < 0x10000);
    const bool invalid = codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF);
    if (!complete || overlong || invalid) {
      out.push_back(0xFFFD);
      i += complete ? j : (j == 0 ? 1 : j);
      continue;
    }
    Append(out, codePoint);
    i += j;
  }
  return out;
}

}  // namespace qx
