// The results view's filters: one table of files against filter choices,
// and the age steps' thresholds around month and year ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/text/text_codec.h"
#include "scancontrol/results/results_filter.h"
#include "tests/scancontrol/results/results_harness.h"

namespace qx::test {
namespace {

// Central European time with its summer time rule, pinned for every test
// here: local midnight is 23:00 UTC the day before in winter, 22:00 in summer.
class PinnedTimeZone : public ::testing::Test {
 protected:
  // The old value is copied before setenv, since the pointer from getenv may not stay valid once
  // the environment changes. tzset makes the C library take up the new zone.
  void SetUp() override {
    const char* old = std::getenv("TZ");
    hadZone_ = old != nullptr;
    if (old) oldZone_ = old;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    if (hadZone_)
      setenv("TZ", oldZone_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  // Tells an unset TZ from an empty one, so that TearDown removes the variable instead of setting
  // it to nothing.
  bool hadZone_ = false;
  std::string oldZone_;
};

// Seconds since 1970 of a UTC date and hour (days from the civil calendar).
int64_t UtcSeconds(int year, int month, int day, int hour) {
  // Years are counted from March, which puts the leap day last, so January and February belong to
  // the year before. 1 January 1970 gives year 1969, era 4, yearOfEra 369 and dayOfYear 306;
  // dayOfEra is then 135080, and 4 * 146097 + 135080 - 719468 = 0.
  year -= month <= 2;
  // Integer division truncates toward zero, so negative years are shifted by 399 first to round
  // down.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return (era * 146097 + dayOfEra - 719468) * 86400 + hour * 3600;
}

struct AgeCase {
  LocalDate today;
  // Index into AgeFilterSteps.
  size_t step;
  int64_t threshold;  // UTC seconds of local midnight
};

using AgeThresholdTest = PinnedTimeZone;

TEST_F(AgeThresholdTest, StepsReachBackToLocalMidnightAcrossMonthAndYearEnds) {
  // A day that the target month lacks becomes that month's last day: one year before 29 February
  // 2024 is 28 February 2023, whose local midnight is 27 February 23:00 UTC. The August case alone
  // ends at 22:00, as its threshold lies in summer time.
  const AgeCase cases[] = {
      {{2024, 3, 1}, 1, UtcSeconds(2024, 2, 28, 23)},    // "1 day" into a leap February
      {{2024, 3, 2}, 3, UtcSeconds(2024, 2, 26, 23)},    // "4 days"
      {{2024, 1, 5}, 4, UtcSeconds(2023, 12, 28, 23)},   // "1 week" back over the year's end
      {{2024, 1, 10}, 5, UtcSeconds(2023, 12, 26, 23)},  // "2 weeks"
      {{2024, 3, 31}, 6, UtcSeconds(2024, 2, 28, 23)},   // "1 month": 31 March -> 29 February
      {{2024, 1, 31}, 7, UtcSeconds(2023, 11, 29, 23)},  // "2 months": -> 30 November
      {{2024, 2, 15}, 9, UtcSeconds(2023, 8, 14, 22)},   // "6 months" into summer time
      {{2024, 2, 29}, 10, UtcSeconds(2023, 2, 27, 23)},  // "1 year" from a leap day
      {{2024, 1, 10}, 11, UtcSeconds(2022, 1, 9, 23)},   // "2 years"
      {{2024, 4, 2}, 2, UtcSeconds(2024, 3, 30, 23)},    // "2 days": midnight before the clocks change
  };
  for (const AgeCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(AgeFilterSteps[c.step]) + " from " + std::to_string(c.today.year) + "-" +
                 std::to_string(c.today.month) + "-" + std::to_string(c.today.day));
    EXPECT_EQ(AgeThreshold(AgeFilterSteps[c.step], c.today), c.threshold);
  }
  // Text that is not a known age step gives no threshold at all.
  EXPECT_EQ(AgeThreshold(u"3 fortnights", {2024, 1, 1}), std::nullopt);
}

struct FilterCase {
  const char* name;
  ResultsFilterChoice choice;
  FileSpec file;
  bool listed;
  bool belowMinimumSize = false;  // hidden by the size filter alone, and counted so
};

constexpr LocalDate kToday{2024, 3, 31};
// 31 March less one month is 29 February 2024, whose local midnight is 23:00 UTC the day before.
// UtcSeconds does not consult the time zone, so this can be computed before SetUp pins it.
const int64_t kOneMonthBack = UtcSeconds(2024, 2, 28, 23);

// These helpers each set one choice and leave the rest at None, step 0 or empty text, so that a
// case tries a single filter.
ResultsFilterChoice Kind(FileKind kind) { return {kind, 0, 0, {}}; }
ResultsFilterChoice SizeStep(size_t step) { return {FileKind::None, step, 0, {}}; }
ResultsFilterChoice Search(std::u16string text) { return {FileKind::None, 0, 0, std::move(text)}; }
ResultsFilterChoice AgeStep(size_t step) { return {FileKind::None, 0, step, {}}; }

using ResultsFilterTable = PinnedTimeZone;

TEST_F(ResultsFilterTable, FilesAgainstFilterChoices) {
  // Both limits are inclusive: 1048576 bytes passes the 1 MB step and 1048575 does not, and a time
  // equal to the threshold is listed. 4294967295 is one byte short of 4 GB. A time of 0 counts as
  // unknown and fails an age filter.
  const FilterCase cases[] = {
      {"no filter lists all", {}, {u"\\a\\noext", 0, 0}, true},
      {"picture in capitals", Kind(FileKind::Pictures), {u"\\DCIM\\A.JPG"}, true},
      {"picture without extension", Kind(FileKind::Pictures), {u"\\DCIM\\A"}, false},
      {"dot only in a folder name", Kind(FileKind::Pictures), {u"\\x.jpg\\A"}, false},
      {"not a picture", Kind(FileKind::Pictures), {u"\\DCIM\\notes.txt"}, false},
      {"whole-name entry", Kind(FileKind::Pictures), {u"\\DCIM\\Thumbs.db"}, true},
      {"mixed-case table entry", Kind(FileKind::Documents), {u"\\Mac\\clip.textclipping"}, true},
      {"archive", Kind(FileKind::Archives), {u"\\b\\x.tar.GZ"}, true},
      {"audio", Kind(FileKind::Audio), {u"\\m\\song.Flac"}, true},
      {"video", Kind(FileKind::Video), {u"\\v\\clip.m2ts"}, true},
      {"one byte below 1 MB",
       SizeStep(3),
       {u"\\a\\big.bin", 1048575},
       false,
       true},
      {"exactly 1 MB", SizeStep(3), {u"\\a\\big.bin", 1048576}, true},
      {"4 GB step",
       SizeStep(12),
       {u"\\a\\huge.bin", 4294967295ull},
       false,
       true},
      {"search in other case", Search(u"Holiday"), {u"\\Photos\\HOLIDAY\\a.jpg"}, true},
      {"search in lower case", Search(u"holi"), {u"\\Photos\\Holiday\\a.jpg"}, true},
      {"search in Cyrillic", Search(u"Отпуск"), {u"\\ОТПУСК\\a.jpg"}, true},
      {"search without a match", Search(u"xyz"), {u"\\Photos\\Holiday\\a.jpg"}, false},
      {"age: at the threshold", AgeStep(6), {u"\\a\\new.doc", 1, kOneMonthBack}, true},
      {"age: a second before", AgeStep(6), {u"\\a\\old.doc", 1, kOneMonthBack - 1}, false},
      {"age: unknown time", AgeStep(1), {u"\\a\\none.doc", 1, 0}, false},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ResultsFilter filter(c.choice, kToday);
    const auto file = MakeFoundFile(c.file);
    // A new counter for each case keeps one hidden file out of the next case's count.
    size_t belowMinimumSize = 0;
    EXPECT_EQ(filter.Passes(*file, &belowMinimumSize), c.listed);
    EXPECT_EQ(belowMinimumSize, c.belowMinimumSize ? 1u : 0u);
  }
}

TEST_F(ResultsFilterTable, RebuildListsOnlyWhatTheFiltersLet) {
  ResultsHarness list;
  list.Model().today = kToday;
  list.Model().log = nullptr;
  list.Append({{u"\\p\\a.JPG", 2 << 20, kOneMonthBack},
               {u"\\p\\b.jpg", 10, kOneMonthBack},
               {u"\\p\\c.jpg", 2 << 20, kOneMonthBack - 1},
               {u"\\p\\d.txt", 2 << 20, kOneMonthBack}});
  // Pictures, at least 1 MB, at most one month old, and "A." in the path, all at once. a.JPG
  // passes with 2 MB, a time exactly on the threshold and a match that ignores case.
  list.Model().filter = {FileKind::Pictures, 3, 6, u"A."};
  list.Rebuild();
  // Folder totals cover the listed files alone: 2097152 bytes in 1 file, where all four files
  // would make 6291466.
  EXPECT_EQ(list.Rows(),
            "0 folder 2097152 1 0 \\p\n"
            "1 file 2097152 1 0 \\p\\a.JPG\n");
}

}  // namespace
}  // namespace qx::test
