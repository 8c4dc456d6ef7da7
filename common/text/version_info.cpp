/*
 * Answers a version name by scanning a small compile-time table, widening the narrow value to
 * UTF-16 only on a match.
 */
#include "common/text/version_info.h"

#include "platform/text/text_codec.h"
#include "quarnex/version.h"

namespace qx {

std::u16string GetVersionInfoString(std::u16string_view name) {
  struct Entry {
    std::u16string_view name;
    const char* value;
  };
  static constexpr Entry kValues[] = {
      {u"ProductName", "Quarnex"},
      {u"CompanyName", "Zentavo"},
      {u"FileVersion", QUARNEX_VERSION_TEXT},
      {u"ProductVersion", QUARNEX_VERSION_TEXT},
      {u"FileDescription", "Quarnex data recovery"},
      {u"LegalCopyright", "Copyright Zentavo"},
      {u"InternalName", "qx"},
      {u"OriginalFilename", "qx"},
  };
  // Names must match exactly, case included: "productname" finds nothing and falls through to the
  // empty string.
  for (const Entry& entry : kValues)
    if (entry.name == name) return AsciiToUtf16(entry.value);
  return {};
}

}  // namespace qx
