// What a dead record can hold on its volume: runs inside it, sizes the runs
// can hold; one flipped bit in a stored number makes a record that cannot be
// true.
#include "service/store/record_bounds.h"

#include <gtest/gtest.h>

namespace qx::service {
namespace {

TEST(RecordBounds, ARecordMustFitItsVolume) {
  constexpr uint64_t kUnits = 8192;  // a 32 MiB volume of 4 KiB blocks
  struct Case {
    const char* what;
    DeadRecord record;
    uint64_t units;
    bool fits;
  } const cases[] = {
      {"inside", {"/", "a", 10000, 1, {{100, 3}}}, kUnits, true},
      {"ends at the volume's end", {"/", "a", 4096, 1, {{kUnits - 1, 1}}}, kUnits, true},
      {"a hole and a run", {"/", "a", 3 << 12, 1, {{kHoleStart, 2}, {7, 1}}}, kUnits, true},
      {"size less than the runs hold (preallocated)", {"/", "a", 1, 1, {{7, 9}}}, kUnits, true},
      {"volume size unknown", {"/", "a", 4096, 1, {{1ull << 40, 1}}}, 0, true},
      {"one bit flipped: 2^34 blocks past", {"/", "a", 10000, 1, {{100 + (1ull << 34), 3}}}, kUnits, false},
      {"runs past the end", {"/", "a", 10000, 1, {{kUnits - 1, 3}}}, kUnits, false},
      {"second run past the end", {"/", "a", 10000, 1, {{1, 1}, {kUnits, 2}}}, kUnits, false},
      {"start plus length overflows", {"/", "a", 4096, 1, {{UINT64_MAX - 1, 2}}}, 0, false},
      {"size more than the runs hold", {"/", "a", 3 * 4096 + 1, 1, {{100, 3}}}, kUnits, false},
      {"size bit flipped", {"/", "a", 10000 | (1ull << 40), 1, {{100, 3}}}, kUnits, false},
      {"an empty run", {"/", "a", 4096, 1, {{100, 0}, {5, 1}}}, kUnits, false},
      {"no runs", {"/", "a", 0, 1, {}}, kUnits, false},
      {"lengths summing past 2^64", {"/", "a", UINT64_MAX, 1, {{kHoleStart, UINT64_MAX}, {kHoleStart, 5}}}, 0, true},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(DeadRecordFitsVolume(c.record, c.units, 4096, &why), c.fits) << c.what << ": " << why;
    EXPECT_EQ(why.empty(), c.fits) << c.what;
  }
}

}  // namespace
}  // namespace qx::service
