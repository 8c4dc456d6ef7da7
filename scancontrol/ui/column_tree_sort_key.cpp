#include "scancontrol/ui/column_tree_sort_key.h"

#include <array>

namespace qx {
namespace {

// An alphabetic prefix code of the 16-bit units: each unit's code word sorts
// after the words of all smaller units and none is the start of another, so
// the concatenated words of two texts compare as the texts do. Found files'
// names are mostly digits, letters and a few signs: digits take 5 bits,
// letters, blank, '-', '.' and '_' 7 bits, other signs 12 to 14 bits and
// units from '{' on 24 bits.
constexpr int kWordBits = 24;
constexpr char16_t kFirstWide = 0x7B;  // '{': this and all above take 24 bits

constexpr int LengthOf(char16_t unit) {
  if (unit < 0x20) return 14;
  if (unit == u' ' || unit == u'-' || unit == u'.' || unit == u'_') return 7;
  if (unit >= u'0' && unit <= u'9') return 5;
  if ((unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z')) return 7;
  return 12;
}

struct Word {
  uint32_t bits = 0;
  int length = 0;
};

struct CodeTable {
  std::array<Word, kFirstWide> narrow;
  uint32_t wideBase = 0;  // the word of kFirstWide; the next units follow it
};

// Words handed out in unit order, each at the next free multiple of its own
// size in [0, 2^24): the first is all zeros, like the padding after a text
// (so a trailing NUL unit ties, and nothing sorts before the end of a text).
constexpr CodeTable MakeTable() {
  CodeTable table;
  uint64_t next = 0;  // in units of 2^-24
  for (char16_t unit = 0; unit < kFirstWide; ++unit) {
    const int length = LengthOf(unit);
    const uint64_t step = uint64_t{1} << (kWordBits - length);
    const uint64_t start = (next + step - 1) / step * step;
    table.narrow[unit] = Word{static_cast<uint32_t>(start >> (kWordBits - length)), length};
    next = start + step;
  }
  table.wideBase = static_cast<uint32_t>(next);
  return table;
}

constexpr CodeTable kCode = MakeTable();
static_assert(kCode.wideBase + (0x10000 - kFirstWide) <= (uint64_t{1} << kWordBits),
              "the words fit in 24 bits");

}  // namespace

uint64_t TextSortKey(std::u16string_view text) {
  constexpr int kKeyBits = 64;
  uint64_t key = 0;
  int used = 0;
  for (const char16_t unit : text) {
    Word word =
        unit < kFirstWide ? kCode.narrow[unit] : Word{kCode.wideBase + (unit - kFirstWide), kWordBits};
    const int room = kKeyBits - used;
    if (word.length >= room) {
      // The word's leading bits end the key.
      key |= uint64_t{word.bits} >> (word.length - room);
      break;
    }
    key |= uint64_t{word.bits} << (room - word.length);
    used += word.length;
  }
  return key;
}

}  // namespace qx
