// The age words of the date filter.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "storage/text/size_text.h"

namespace qx {
namespace {

// Pairs ages in seconds with the words FormatAgeText must give, mostly on both sides of a change
// of unit. Amounts are cut, not rounded: 119 seconds is 1 minute, and 30 days is 4 weeks.
struct AgeCase {
  uint64_t seconds;
  const char16_t* text;
};

TEST(FormatAgeText, StepsThroughTheUnits) {
  constexpr uint64_t kDay = 86400;
  const AgeCase cases[] = {
      {0, u"0 seconds"},          {59, u"59 seconds"},
      {60, u"1 minute"},          {119, u"1 minute"},
      {120, u"2 minutes"},        {3599, u"59 minutes"},
      {3600, u"1 hour"},          {7200, u"2 hours"},
      {kDay - 1, u"23 hours"},    {kDay, u"1 day"},
      {2 * kDay, u"2 days"},      {6 * kDay, u"6 days"},
      {7 * kDay, u"1 week"},      {8 * kDay, u"1 week"},
      {14 * kDay, u"2 weeks"},    {30 * kDay, u"4 weeks"},
      {31 * kDay, u"1 month"},    {90 * kDay, u"3 months"},
      {360 * kDay, u"12 months"}, {400 * kDay, u"1 year"},  // 13.3 months x 30 / 365
      {800 * kDay, u"2 years"},   {std::numeric_limits<uint64_t>::max(), u"2147483647 years"},
  };
  for (const auto& c : cases) {
    // The largest input shows the cap: years stop at 2147483647, the largest signed 32-bit value,
    // instead of wrapping.
    EXPECT_EQ(FormatAgeText(c.seconds), std::u16string(c.text)) << c.seconds;
  }
}

}  // namespace
}  // namespace qx
