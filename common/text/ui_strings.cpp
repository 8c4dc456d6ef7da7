/*
 * Looks an id up in the constant table and copies the text into a string of the caller's own,
 * which the one-line variant can then alter.
 */
#include "common/text/ui_strings.h"

#include <algorithm>

#include "common/text/ui_string_table.h"
#include "platform/text/text_codec.h"

namespace qx {

std::u16string LoadUiString(uint32_t id) {
  const char16_t* text = FindUiString(id);
  if (text && *text) return text;
  return AsciiToUtf16(std::to_string(id));
}

std::u16string LoadUiStringOneLine(uint32_t id) {
  std::u16string text = LoadUiString(id);
  std::replace(text.begin(), text.end(), u'\n', u' ');
  return text;
}

}  // namespace qx
