// The results model's set of listed files: every address once, also while a
// grown table is still taking the entries of the smaller one.
#include "scancontrol/results/pointer_set.h"

#include <gtest/gtest.h>

#include <vector>

namespace qx {
namespace {

TEST(PointerSet, EachAddressOnceAcrossGrowthAndWhileEntriesMove) {
  // Addresses as allocations give them: aligned, close together.
  std::vector<uint64_t> objects(300000);
  auto at = [&](size_t i) { return static_cast<const void*>(&objects[i]); };
  PointerSet set;
  EXPECT_FALSE(set.Insert(nullptr));
  size_t seenMoving = 0;
  for (size_t i = 0; i < objects.size(); ++i) {
    ASSERT_TRUE(set.Insert(at(i))) << i;
    if (set.Moving()) {
      ++seenMoving;
      // Entries both already moved and still waiting are found.
      ASSERT_FALSE(set.Insert(at(0))) << i;
      ASSERT_FALSE(set.Insert(at(i / 2))) << i;
      ASSERT_FALSE(set.Insert(at(i))) << i;
    }
  }
  EXPECT_GT(seenMoving, 1000u);
  EXPECT_EQ(set.Size(), objects.size());
  for (size_t i = 0; i < objects.size(); i += 7) ASSERT_FALSE(set.Insert(at(i))) << i;
  EXPECT_TRUE(set.Contains(at(objects.size() - 1)));
  EXPECT_FALSE(set.Contains(&seenMoving));
  EXPECT_EQ(set.Size(), objects.size());
  set.Clear();
  EXPECT_EQ(set.Size(), 0u);
  EXPECT_FALSE(set.Contains(at(5)));
  EXPECT_TRUE(set.Insert(at(5)));
}

}  // namespace
}  // namespace qx
