#include "common/bplist/bplist_emit.h"

namespace qx::bplist_emit {

namespace {

bool isAscii(const char* text, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  return true;
}

// UTF-8 to UTF-16. A 4-byte sequence becomes a surrogate pair; a sequence cut
// short by the end of the text becomes "?"; a byte that cannot start or
// continue a sequence becomes U+FFFD and only that byte is consumed, so a bad
// byte never swallows the character after it.
void utf8ToUtf16(const char* text, uint32_t length, std::vector<uint16_t>& units) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  uint32_t i = 0;
  auto continuation = [&](uint32_t at) { return (bytes[at] & 0xC0) == 0x80; };
  while (i < length) {
    unsigned char b0 = bytes[i];
    if (b0 < 0x80) {
      units.push_back(b0);
      ++i;
      continue;
    }
    uint32_t need = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    if (b0 < 0xC0 || b0 >= 0xF8) {
      units.push_back(0xFFFD);
      ++i;
      continue;
    }
    if (i + need > length) {
      // Cut short by the end of the text, as long as what is there is valid.
      bool valid = true;
      for (uint32_t k = i + 1; k < length; ++k) valid = valid && continuation(k);
      if (valid) {
        units.push_back(u'?');
        break;
      }
      units.push_back(0xFFFD);
      ++i;
      continue;
    }
    bool valid = true;
    for (uint32_t k = 1; k < need; ++k) valid = valid && continuation(i + k);
    if (!valid) {
      units.push_back(0xFFFD);
      ++i;
      continue;
    }
    if (need == 2) {
      units.push_back(static_cast<uint16_t>(((b0 & 0x1F) << 6) | (bytes[i + 1] & 0x3F)));
    } else if (need == 3) {
      units.push_back(
          static_cast<uint16_t>((b0 << 12) | ((bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F)));
    } else {
      uint32_t point = (uint32_t{b0 & 0x07u} << 18) | (uint32_t{bytes[i + 1] & 0x3Fu} << 12) |
                       (uint32_t{bytes[i + 2] & 0x3Fu} << 6) | (bytes[i + 3] & 0x3Fu);
      if (point < 0x10000 || point > 0x10FFFF) {
        units.push_back(0xFFFD);
      } else {
        point -= 0x10000;
        units.push_back(static_cast<uint16_t>(0xD800 + (point >> 10)));
        units.push_back(static_cast<uint16_t>(0xDC00 + (point & 0x3FF)));
      }
    }
    i += need;
  }
}

}  // namespace

void Emitter::string(const char* text, uint32_t length, std::vector<uint16_t>& units) {
  if (isAscii(text, length)) {
    marker(0x50, length);
    bytes(text, length);
    return;
  }
  units.clear();
  utf8ToUtf16(text, length, units);
  marker(0x60, units.size());
  for (uint16_t unit : units) bigEndian(unit, 2);
}

void Emitter::trailer(const std::vector<uint32_t>& offsets, int refSize) {
  const uint32_t tableOffset = position();
  const int offsetSize = sizeClass(tableOffset);
  for (uint32_t offset : offsets) bigEndian(offset, offsetSize);
  const uint8_t zeros[6] = {};
  bytes(zeros, sizeof zeros);
  byte(static_cast<uint8_t>(offsetSize));
  byte(static_cast<uint8_t>(refSize));
  bigEndian(offsets.size(), 8);
  bigEndian(0, 8);
  bigEndian(tableOffset, 8);
}

}  // namespace qx::bplist_emit
