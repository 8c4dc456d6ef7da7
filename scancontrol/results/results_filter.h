// The results view's filters: kind (extension table), minimum size, name
// search and age. A rebuild of the results list prepares one ResultsFilter
// from the user's choices and asks it about every found file.
//
//   ResultsFilterChoice choice;
//   choice.kind = FileKind::Pictures;
//   choice.sizeStep = 3;                         // "1 MB"
//   ResultsFilter filter(choice, TodayLocalDate());
//   if (filter.Passes(file)) ...
//
// Thread-safe once made: Passes only reads.
#pragma once

#include <cstdint>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "storage/text/file_type_tables.h"

namespace qx {

class CAbstractFile;

// A calendar date of the local time zone; month 1..12.
struct LocalDate {
  int year = 1970;
  int month = 1;
  int day = 1;
};
LocalDate TodayLocalDate();

struct ResultsFilterChoice {
  FileKind kind = FileKind::None;
  size_t sizeStep = 0;  // index into SizeFilterSteps; 0 (or out of range): no size filter
  size_t ageStep = 0;   // index into AgeFilterSteps; 0 (or out of range): no age filter
  std::u16string searchText;

  bool operator==(const ResultsFilterChoice&) const = default;
};

// The text in lower case: ASCII, Latin-1, Greek and Cyrillic capitals are
// mapped, the rest is kept. Fixed rules, independent of the locale.
std::u16string ToLowerText(std::u16string_view text);

// Local midnight of the day `stepText` ("2 weeks", "1 month") reaches back
// from `today`, in seconds since 1970: N days, 7 x N days, N months or N
// years earlier, where N is the text's leading number and the unit is the
// first of the string table's words "day", "days", "week", "weeks",
// "month", "year", "years" found in it. A month or year step that lands on a
// day its month lacks takes that month's last day (31 March - 1 month = the
// last day of February). No unit found: no threshold.
std::optional<int64_t> AgeThreshold(std::u16string_view stepText, LocalDate today);

class ResultsFilter {
 public:
  ResultsFilter(const ResultsFilterChoice& choice, LocalDate today);

  // True when the file is listed. A file left out for its size alone is
  // counted in `belowMinimumSize` (when not null): the listing says in one
  // line how many the size filter hid.
  bool Passes(const CAbstractFile& file, size_t* belowMinimumSize = nullptr) const;
  // Whether any filter is chosen: kind, size, name or age.
  bool Filters() const { return hasKind_ || minimumSize_ != 0 || !search_.empty() || threshold_.has_value(); }

  bool HasKind() const { return hasKind_; }
  uint64_t MinimumSize() const { return minimumSize_; }
  const std::optional<int64_t>& Threshold() const { return threshold_; }

 private:
  bool MatchesKind(std::u16string_view path) const;

  bool hasKind_ = false;
  std::unordered_set<std::u16string> kindSet_;  // lower case
  uint64_t minimumSize_ = 0;
  std::u16string search_;  // lower case
  std::optional<int64_t> threshold_;
};

}  // namespace qx
