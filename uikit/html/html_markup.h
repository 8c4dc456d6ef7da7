// Small pieces of the drawer's markup reading, shared by its passes: tag
// splitting, the attribute reader, numbers in C notation and GDI's MulDiv.
// Every function takes any text and answers in bounded time and range.
//
// Thread-safe: pure functions.
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <vector>

namespace qx::html {

struct Attribute {
  QString name;
  QString value;
};

// Reads "name=value" pairs one after another: skip to a letter, digit or
// "."; the name runs to a blank or "="; blanks, then "=" and blanks, then a
// value in single or double quotes (quotes dropped) or up to the next blank.
// A name without "=" has an empty value.
std::vector<Attribute> ReadAttributes(QStringView text);

// Splits a tag's text at its first blank or "=" into the name and the
// attribute text with leading blanks removed.
void SplitTag(QStringView tag, QString* name, QString* attributes);

// (a x b) / c rounded half away from zero, clamped to the int range; -1 when
// c is 0 (as GDI answers).
int MulDiv(int64_t a, int64_t b, int64_t c);

// The decimal digits at the start of the text (no sign), clamped to 10^9.
int64_t DecimalPrefix(QStringView text);

// The whole text as an unsigned number in C notation ("0x" hexadecimal,
// leading-zero octal, else decimal), read up to the first character that
// does not belong; 0 when there is none. Clamped to 2^32 - 1.
uint32_t ParseCNumber(QStringView text);

// Keyword readers: the value of a keyword, `current` for an unknown one.
bool Is(QStringView value, const char* keyword);
int FontWeightKeyword(QStringView value);  // an unknown one: its decimal prefix
int HorizontalAlignKeyword(QStringView value, int current);
int VerticalAlignKeyword(QStringView value, int current);
int BorderStyleKeyword(QStringView value, int current);

// Clamps a length or position to +-limit.
int ClampExtent(int64_t value, int limit);

// Index of the next `needle` at or after `from`, remembered in `cache` so that
// a forward walk that asks again and again scans each character once. The
// cache holds the answer of the last search (-1: none after that point).
class ForwardSearch {
 public:
  ForwardSearch(QStringView text, QStringView needle) : text_(text), needle_(needle) {}
  qsizetype From(qsizetype from);

 private:
  QStringView text_;
  QStringView needle_;
  qsizetype searchedFrom_ = -1;
  qsizetype found_ = -1;
};

// A forward search for a table tag "<name" whose "<" is not itself preceded
// by "<" (an escaped one); the name matches as a prefix.
class TagSearch {
 public:
  TagSearch(QStringView text, QStringView name);
  TagSearch(const TagSearch&) = delete;  // the search holds a view of pattern_
  TagSearch& operator=(const TagSearch&) = delete;
  // Position of the "<", or the text's size when there is none.
  qsizetype From(qsizetype from);

 private:
  QStringView text_;
  QString pattern_;
  ForwardSearch search_;
};

}  // namespace qx::html
