// Texts of the user interface by numeric id. Every text the program shows
// comes from the string table; an id without an entry (or with an empty
// one) is shown as its decimal number, so a missing text is visible but
// never fatal.
//
// Thread-safe: the table is constant.
#pragma once

#include <cstdint>
#include <string>

namespace qx {

std::u16string LoadUiString(uint32_t id);
// The same text with every line break replaced by a blank.
std::u16string LoadUiStringOneLine(uint32_t id);

}  // namespace qx
