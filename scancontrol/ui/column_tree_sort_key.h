// Compact sort keys of the results tree's rows: 64 bits kept beside each
// row's place, so that sorting and merging compare keys in one array and
// only reach the rows' nodes, files and names when two keys are equal.
//
// A key orders the way its values do, and an ordered pair of keys gives the
// order of the values: a < b whenever Key(a) < Key(b). Equal keys say
// nothing (text keys hold only a prefix); sizes and dates fit whole, so for
// them equal keys mean equal values.
#pragma once

#include <cstdint>
#include <string_view>

namespace qx {

// The leading code units of a text, compared unit by unit as unsigned 16-bit
// values, a text sorting before every longer text it begins: each unit
// becomes a word of an order-keeping prefix code (digits 5 bits, letters 7,
// so a key holds "IMG_1234567"), and the first 64 bits are kept.
uint64_t TextSortKey(std::u16string_view text);

// Sizes compare as unsigned values, dates as signed ones.
constexpr uint64_t SizeSortKey(uint64_t size) { return size; }
constexpr uint64_t DateSortKey(int64_t time) { return static_cast<uint64_t>(time) ^ (uint64_t{1} << 63); }

}  // namespace qx
