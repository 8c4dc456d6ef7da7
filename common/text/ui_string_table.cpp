// The program's string table: every text the program shows, by its numeric
// id. The entries are generated at build time from ui_strings.tsv (see
// make_ui_string_table.py); ids not listed there are shown as their decimal
// number (see LoadUiString).
#include "common/text/ui_string_table.h"

#include <algorithm>
#include <iterator>

namespace qx {
namespace {

constexpr UiStringEntry kUiStrings[] = {
#include "quarnex/ui_string_entries.inc"
};

constexpr bool SortedAndUnique() {
  for (size_t i = 1; i < std::size(kUiStrings); ++i)
    if (kUiStrings[i - 1].id >= kUiStrings[i].id) return false;
  return true;
}
// The lookup below is a binary search.
static_assert(SortedAndUnique(), "the string table must be sorted by id without duplicates");

}  // namespace

const char16_t* FindUiString(uint32_t id) {
  const auto* end = std::end(kUiStrings);
  const auto* found = std::lower_bound(std::begin(kUiStrings), end, id,
                                       [](const UiStringEntry& e, uint32_t wanted) { return e.id < wanted; });
  return (found != end && found->id == id) ? found->text : nullptr;
}

}  // namespace qx
