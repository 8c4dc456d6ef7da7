// Data formatted into the program's message markup (a file name, a
// partition label, an error text) must show as text: every "<" is doubled,
// so it never opens a tag, a table or a link. An "&" before an entity name
// cannot be escaped in this markup (its entities are replaced one after
// another, "&amp;" first), so a data text "&lt;" shows as "<".
//
// Thread-safe: a pure function.
#pragma once

#include <string>
#include <string_view>

namespace qx {

std::u16string EscapeHtmlSubset(std::u16string_view text);

}  // namespace qx
