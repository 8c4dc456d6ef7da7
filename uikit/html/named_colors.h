// CXNamedColors: the colour parser of the static control's markup ("r,g,b",
// "#rrggbb" of exactly seven characters, or one of 179 names with case
// ignored). A value with the top bit set, 0x80000000 + n, stands for system
// colour n: ResolveNamedColor turns it into the fixed table's colour.
//
// Thread-safe: no shared state.
#pragma once

#include <QString>
#include <cstdint>

#include "uikit/base/colorref.h"

namespace qx {

class CXNamedColors {
 public:
  virtual ~CXNamedColors() = default;
  // The parsed value; 0 (black) when nothing matched.
  uint32_t ParseNamedColor(const QString& text);
  uint32_t Value() const { return value_; }
  static size_t NameCount();

 private:
  static int DecimalPrefixOf(const QString& text);
  uint32_t value_ = 0;
};

Colorref ResolveNamedColor(uint32_t value);

}  // namespace qx
