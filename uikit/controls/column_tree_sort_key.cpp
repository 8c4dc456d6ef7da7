#include "uikit/controls/column_tree_sort_key.h"

namespace qx {

uint64_t TextSortKey(std::u16string_view text) {
  constexpr int kKeyBits = 64;
  constexpr char16_t kFirstEscaped = 0x7E;
  constexpr uint64_t kEscape = 0x7F;
  uint64_t key = 0;
  int used = 0;
  // Appends the low `bits` bits of `value`, as many of them as still fit.
  auto append = [&](uint64_t value, int bits) {
    const int room = kKeyBits - used;
    if (bits > room) {
      value >>= bits - room;
      bits = room;
    }
    if (bits <= 0) return;
    key |= value << (room - bits);
    used += bits;
  };
  for (const char16_t unit : text) {
    if (used >= kKeyBits) break;
    if (unit < kFirstEscaped) {
      append(uint64_t{unit} + 1, 7);
    } else {
      append(kEscape, 7);
      append(unit, 16);
    }
  }
  return key;
}

}  // namespace qx
