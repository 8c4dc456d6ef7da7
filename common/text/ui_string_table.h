// The program's string table (see ui_strings.h for the lookup with its
// fallback).
#pragma once

#include <cstdint>

namespace qx {

struct UiStringEntry {
  uint32_t id;
  const char16_t* text;
};

// The text with this id, or null when the table has none.
const char16_t* FindUiString(uint32_t id);

}  // namespace qx
