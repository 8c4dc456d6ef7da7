/*
 * Tests files against a chosen kind, size, search text and age. The constructor turns the choice
 * into ready values, with extensions and search text in lower case, and Passes then applies those
 * that are set. Age steps are read from their own wording: a leading number and a unit word,
 * counted back from the given date to a local midnight.
 */
#include "scancontrol/results/results_filter.h"

#include <algorithm>
#include <ctime>

#include "common/text/ui_strings.h"
#include "platform/text/text_codec.h"
#include "storage/model/abstract_file.h"
#include "storage/text/path_helpers.h"
#include "storage/text/size_text.h"

namespace qx {
namespace {

// Maps one unit to one unit without the locale, for ASCII and ranges of Latin-1, Greek and
// Cyrillic; other letters stay as they are. 0xD7 is the multiplication sign and 0x3A2 is
// unassigned, so neither is shifted.
char16_t ToLowerChar(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? c + 32 : c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x410 && c <= 0x42F) ||
      (c >= 0x391 && c <= 0x3AB && c != 0x3A2))
    return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;  // Ѐ..Џ
  return c;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

int64_t LocalMidnight(int year, int month, int day) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;  // may be 0 or negative: mktime carries into earlier months
  // A negative value has mktime work out whether summer time applies on that day.
  parts.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&parts));
}

enum class AgeUnit { Day, Week, Month, Year };

std::optional<AgeUnit> FindAgeUnit(std::u16string_view text) {
  struct Word {
    uint32_t id;
    AgeUnit unit;
  };
  static constexpr Word kWords[] = {{10559, AgeUnit::Day},  {10630, AgeUnit::Day},   {10751, AgeUnit::Week},
                                    {10817, AgeUnit::Week}, {10882, AgeUnit::Month}, {10243, AgeUnit::Year},
                                    {10312, AgeUnit::Year}};
  // The first listed word found in the text decides. An empty name is skipped because it would be
  // found in every text.
  for (const Word& word : kWords) {
    const std::u16string name = LoadUiString(word.id);
    if (!name.empty() && text.find(name) != std::u16string_view::npos) return word.unit;
  }
  return std::nullopt;
}

}  // namespace

LocalDate TodayLocalDate() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

std::u16string ToLowerText(std::u16string_view text) {
  std::u16string lower(text);
  for (char16_t& c : lower) c = ToLowerChar(c);
  return lower;
}

std::optional<int64_t> AgeThreshold(std::u16string_view stepText, LocalDate today) {
  const std::optional<AgeUnit> unit = FindAgeUnit(stepText);
  if (!unit) return std::nullopt;
  int count = 0;
  // Text without leading digits counts 0; the bound keeps `count` below 1000000, so seven times it
  // fits an int.
  for (size_t i = 0; i < stepText.size() && stepText[i] >= u'0' && stepText[i] <= u'9' && count < 100000; ++i)
    count = count * 10 + (stepText[i] - u'0');
  switch (*unit) {
    case AgeUnit::Day:
      return LocalMidnight(today.year, today.month, today.day - count);
    case AgeUnit::Week:
      return LocalMidnight(today.year, today.month, today.day - 7 * count);
    case AgeUnit::Month: {
      // Counting months from year 0 lets years carry: January 2024 less 2 is 24286, which is
      // November 2023. The day is cut to the month's length: 31 March 2024 less 1 month is 29
      // February.
      const int monthIndex = today.year * 12 + (today.month - 1) - count;
      const int year = monthIndex / 12;
      const int month = monthIndex % 12 + 1;
      return LocalMidnight(year, month, std::min(today.day, DaysInMonth(year, month)));
    }
    case AgeUnit::Year: {
      const int year = today.year - count;
      return LocalMidnight(year, today.month, std::min(today.day, DaysInMonth(year, today.month)));
    }
  }
  return std::nullopt;
}

ResultsFilter::ResultsFilter(const ResultsFilterChoice& choice, LocalDate today) {
  const auto kindTable = ExtensionsOfKind(choice.kind);
  hasKind_ = !kindTable.empty();
  // Lower case on both sides: "textClipping" and "olk15Message" must match
  // their files as well as "JPG" matches "jpg".
  for (std::u16string_view extension : kindTable) kindSet_.insert(ToLowerText(extension));
  if (choice.sizeStep > 0 && choice.sizeStep < SizeFilterSteps.size())
    minimumSize_ = ParseSizeText(SizeFilterSteps[choice.sizeStep]);
  search_ = ToLowerText(choice.searchText);
  if (choice.ageStep > 0 && choice.ageStep < AgeFilterSteps.size())
    threshold_ = AgeThreshold(AgeFilterSteps[choice.ageStep], today);
}

// The text after the last dot is tried first: "a.tar.gz" is looked up as "gz". A name without a
// dot matches no kind.
bool ResultsFilter::MatchesKind(std::u16string_view path) const {
  const std::u16string_view name = FindFileName(path);
  const size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos) return false;
  if (kindSet_.count(ToLowerText(name.substr(dot + 1)))) return true;
  // Entries that are whole names ("Thumbs.db") match the whole name.
  return kindSet_.count(ToLowerText(name)) != 0;
}

// Sizes and times equal to the limit pass. The counter, which may be null, takes files of the
// chosen kind that are too small, before search and age are looked at.
bool ResultsFilter::Passes(const CAbstractFile& file, size_t* belowMinimumSize) const {
  const std::u16string& path = file.GetPath();
  if (hasKind_ && !MatchesKind(path)) return false;
  if (minimumSize_ && file.size < minimumSize_) {
    if (belowMinimumSize) ++*belowMinimumSize;
    return false;
  }
  if (!search_.empty() && ToLowerText(path).find(search_) == std::u16string::npos) return false;
  if (threshold_ && file.time < *threshold_) return false;
  return true;
}

}  // namespace qx
