/*
 * Turns pieces of markup into names, values, numbers and style codes, and finds strings in a text
 * that is walked forward. ReadAttributes accepts the attribute text that SplitTag cuts off behind
 * a tag's name. The number readers share DigitValue and clamp after each digit, so a long row of
 * digits saturates instead of overflowing. The functions keep no state; ForwardSearch does, and
 * TagSearch builds on it.
 */
#include "uikit/html/html_markup.h"

#include <algorithm>
#include <climits>

namespace qx::html {
namespace {

bool IsAttributeStart(QChar c) { return c.isLetterOrNumber() || c == u'.'; }

// Reads the character as a hexadecimal digit first and then holds it against the base, so "8" is 8
// in base 10 but -1 in base 8. Digits of other scripts give -1 and end a number.
int DigitValue(QChar c, int base) {
  const char16_t u = c.unicode();
  int value = -1;
  if (u >= u'0' && u <= u'9') value = u - u'0';
  if (u >= u'a' && u <= u'f') value = 10 + (u - u'a');
  if (u >= u'A' && u <= u'F') value = 10 + (u - u'A');
  return value >= 0 && value < base ? value : -1;
}

}  // namespace

std::vector<Attribute> ReadAttributes(QStringView text) {
  std::vector<Attribute> attributes;
  const qsizetype n = text.size();
  qsizetype pos = 0;
  while (pos < n) {
    while (pos < n && !IsAttributeStart(text[pos])) ++pos;
    if (pos >= n) break;
    // The character here is neither a blank nor "=", so the name has at least one character and
    // each round moves forward.
    const qsizetype nameStart = pos;
    while (pos < n && text[pos] != u' ' && text[pos] != u'=') ++pos;
    Attribute attribute;
    attribute.name = text.mid(nameStart, pos - nameStart).toString();
    while (pos < n && text[pos] == u' ') ++pos;
    if (pos < n && text[pos] == u'=') {
      while (pos < n && (text[pos] == u' ' || text[pos] == u'=')) ++pos;
      if (pos < n && (text[pos] == u'"' || text[pos] == u'\'')) {
        const QChar quote = text[pos++];
        const qsizetype valueStart = pos;
        while (pos < n && text[pos] != quote) ++pos;
        attribute.value = text.mid(valueStart, pos - valueStart).toString();
        // Steps over the closing quote; a value whose quote is never closed runs to the end of the
        // text.
        if (pos < n) ++pos;
      } else {
        const qsizetype valueStart = pos;
        while (pos < n && text[pos] != u' ') ++pos;
        attribute.value = text.mid(valueStart, pos - valueStart).toString();
      }
    }
    attributes.push_back(std::move(attribute));
  }
  return attributes;
}

void SplitTag(QStringView tag, QString* name, QString* attributes) {
  qsizetype split = 0;
  while (split < tag.size() && tag[split] != u' ' && tag[split] != u'=') ++split;
  *name = tag.left(split).toString();
  qsizetype rest = split;
  while (rest < tag.size() && tag[rest] == u' ') ++rest;
  // The "=" of "br=3" stays with the attribute text.
  if (split < tag.size() && tag[split] == u'=') rest = split;
  *attributes = tag.mid(rest).toString();
}

int MulDiv(int64_t a, int64_t b, int64_t c) {
  if (c == 0) return -1;
  // Operands come clamped to 2^32, so the product fits in 64 bits.
  a = std::clamp<int64_t>(a, -(int64_t{1} << 32), int64_t{1} << 32);
  // The tighter bound on b keeps the product within 2^62, which leaves room for the half divisor
  // added below.
  b = std::clamp<int64_t>(b, -(int64_t{1} << 30), int64_t{1} << 30);
  const int64_t product = a * b;
  const bool negative = (product < 0) != (c < 0);
  // Rounds on magnitudes and puts the sign back afterwards: 7 x 1 / 2 gives (7 + 1) / 2 = 4, and
  // -7 x 1 / 2 gives -4.
  const int64_t magnitude = (std::abs(product) + std::abs(c) / 2) / std::abs(c);
  const int64_t result = negative ? -magnitude : magnitude;
  return static_cast<int>(std::clamp<int64_t>(result, INT_MIN, INT_MAX));
}

int64_t DecimalPrefix(QStringView text) {
  int64_t value = 0;
  for (QChar c : text) {
    const int digit = DigitValue(c, 10);
    if (digit < 0) break;
    value = std::min<int64_t>(value * 10 + digit, 1000000000);
  }
  return value;
}

uint32_t ParseCNumber(QStringView text) {
  qsizetype pos = 0;
  int base = 10;
  if (text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
    base = 16;
    pos = 2;
  } else if (!text.isEmpty() && text[0] == u'0') {
    // The leading zero is itself read as a digit: "0" gives 0, "010" gives 8, and "08" stops at
    // the 8 and gives 0.
    base = 8;
  }
  uint64_t value = 0;
  for (; pos < text.size(); ++pos) {
    const int digit = DigitValue(text[pos], base);
    if (digit < 0) break;
    value = std::min<uint64_t>(value * base + digit, UINT32_MAX);
  }
  return static_cast<uint32_t>(value);
}

bool Is(QStringView value, const char* keyword) { return value == QLatin1String(keyword); }

int FontWeightKeyword(QStringView value) {
  if (value.isEmpty() || Is(value, "normal")) return 400;
  if (Is(value, "bold")) return 700;
  if (Is(value, "bolder")) return 900;
  if (Is(value, "lighter")) return 100;
  // A word without leading digits gives 0, and "5000" gives 1000.
  return static_cast<int>(std::min<int64_t>(html::DecimalPrefix(value), 1000));
}

int HorizontalAlignKeyword(QStringView value, int current) {
  if (value.isEmpty() || Is(value, "left")) return 0;
  if (Is(value, "center")) return 1;
  if (Is(value, "right")) return 2;
  return current;
}

int VerticalAlignKeyword(QStringView value, int current) {
  if (value.isEmpty() || Is(value, "baseline")) return 3;
  if (Is(value, "middle") || Is(value, "vcenter")) return 1;
  if (Is(value, "top")) return 0;
  if (Is(value, "bottom")) return 2;
  return current;
}

int BorderStyleKeyword(QStringView value, int current) {
  if (value.isEmpty() || Is(value, "none")) return 0;
  if (Is(value, "solid")) return 1;
  if (Is(value, "dashed")) return 2;
  if (Is(value, "dotted")) return 3;
  if (Is(value, "double")) return 6;
  return current;
}

int ClampExtent(int64_t value, int limit) {
  return static_cast<int>(std::clamp<int64_t>(value, -limit, limit));
}

qsizetype ForwardSearch::From(qsizetype from) {
  // After a search from 0 that found 10, requests for 1 to 10 are answered without scanning, and
  // 11 scans again. A request before searchedFrom_ also scans, because an earlier hit may lie
  // there.
  if (searchedFrom_ >= 0 && from >= searchedFrom_ && (found_ < 0 || found_ >= from)) return found_;
  searchedFrom_ = from;
  found_ = from > text_.size() ? -1 : text_.indexOf(needle_, from);
  return found_;
}

TagSearch::TagSearch(QStringView text, QStringView name)
    : text_(text), pattern_(QStringLiteral("<") + name.toString()), search_(text_, pattern_) {}

qsizetype TagSearch::From(qsizetype from) {
  // In "<<td" the pattern is found at 1, right after another "<", so the search goes on from 2.
  qsizetype at = search_.From(from);
  while (at >= 0 && at > 0 && text_[at - 1] == u'<') at = search_.From(at + 1);
  return at < 0 ? text_.size() : at;
}

}  // namespace qx::html
