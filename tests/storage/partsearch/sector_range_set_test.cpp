// The probe windows of the lost-partition search: lookup, merging inserts
// and the windows around a sector.
#include <gtest/gtest.h>

#include "storage/partsearch/sector_range_set.h"

namespace qx {
namespace {

using Windows = std::vector<SectorWindow>;

// Builds through Insert, so the starting sets in the tests depend on the merging too.
SectorRangeSet Of(const Windows& windows) {
  SectorRangeSet set;
  for (const SectorWindow& w : windows) set.Insert(w.first, w.last);
  return set;
}

// Both ends of a window belong to it, so 81920 is found and 81921 is not. On a miss the index is
// where a new window would go: 25 lies between the first two windows and gives 1.
TEST(SectorRangeSet, FindAnswersTheWindowOrTheInsertionPoint) {
  SectorRangeSet empty;
  EXPECT_FALSE(empty.Find(5).found);
  EXPECT_EQ(empty.Find(5).index, 0u);

  SectorRangeSet one = Of({{0, 81920}});
  EXPECT_TRUE(one.Find(81920).found);
  EXPECT_EQ(one.Find(81920).index, 0u);
  EXPECT_FALSE(one.Find(81921).found);
  EXPECT_EQ(one.Find(81921).index, 1u);

  SectorRangeSet three = Of({{10, 20}, {30, 40}, {50, 60}});
  EXPECT_EQ(three.Find(25).index, 1u);
  EXPECT_TRUE(three.Find(50).found);
  EXPECT_EQ(three.Find(50).index, 2u);
  EXPECT_EQ(three.Find(5).index, 0u);
}

TEST(SectorRangeSet, InsertMergesOverlappingAndTouchingWindows) {
  struct Case {
    Windows before;
    SectorWindow insert;
    Windows after;
  };
  // Ends are inclusive, so 0..10 and 11..20 touch and become one, and 11..19 closes the gap
  // between two windows. The reversed 9..3 must change nothing, although 9 touches 5..8.
  const Case cases[] = {
      {{{0, 10}}, {11, 20}, {{0, 20}}},
      {{{11, 20}}, {0, 10}, {{0, 20}}},
      {{{0, 10}, {20, 25}, {40, 50}}, {5, 30}, {{0, 30}, {40, 50}}},
      {{{0, 10}, {40, 50}}, {20, 30}, {{0, 10}, {20, 30}, {40, 50}}},
      {{{0, 10}, {20, 25}, {40, 50}}, {0, 100}, {{0, 100}}},
      {{{0, 10}, {20, 25}}, {11, 19}, {{0, 25}}},
      {{{5, 8}}, {6, 7}, {{5, 8}}},
      {{{5, 8}}, {9, 3}, {{5, 8}}},
  };
  for (const Case& c : cases) {
    SectorRangeSet set = Of(c.before);
    set.Insert(c.insert.first, c.insert.last);
    EXPECT_EQ(set.Windows(), c.after) << c.insert.first << ".." << c.insert.last;
  }
}

TEST(SectorRangeSet, WindowsAroundTheUsualStartsMakeThreeWindows) {
  SectorRangeSet set;
  for (uint64_t sector : {0, 1, 4, 34, 40, 237, 63, 64, 2048, 206848, 409640}) set.AddWindowAround(sector);
  // A window reaches 40960 sectors to both sides: 206848 gives 165888..247808. Near the start it
  // is moved up to keep its length, so sector 0 gives 0..81920.
  EXPECT_EQ(set.Windows(), (Windows{{0, 81920}, {165888, 247808}, {368680, 450600}}));
  set.Clear();
  EXPECT_EQ(set.count(), 0u);
}

}  // namespace
}  // namespace qx
