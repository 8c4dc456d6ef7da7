/*
 * Copies the text unit by unit: "a<b" becomes "a<<b". The reserve is only a size estimate.
 */
#include "storage/text/html_escape.h"

namespace qx {

std::u16string EscapeHtmlSubset(std::u16string_view text) {
  std::u16string escaped;
  escaped.reserve(text.size() + text.size() / 8);
  for (char16_t c : text) {
    escaped.push_back(c);
    if (c == u'<') escaped.push_back(u'<');
  }
  return escaped;
}

}  // namespace qx
