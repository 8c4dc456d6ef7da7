// The content check: which bytes it covers, that pieces given in any order
// (chunks of a copy, holes as zeros) give the one value, and that a byte
// changed at either end, or a different size, changes it.
#include "common/content/content_check.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace qx {
namespace {

std::vector<uint8_t> Random(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

uint64_t Whole(const std::vector<uint8_t>& bytes) {
  ContentCheckBuilder builder(bytes.size());
  builder.Add(0, bytes.data(), bytes.size());
  EXPECT_TRUE(builder.Complete());
  return builder.Value();
}

TEST(ContentCheck, CoversBothEndsWithoutOverlap) {
  struct Case {
    uint64_t size, headEnd, tailStart;
  } const cases[] = {
      {0, 0, 0}, {1, 1, 1}, {4096, 4096, 4096}, {4097, 4096, 4096}, {8191, 4096, 4096},
      {8192, 4096, 4096}, {8193, 4096, 4097}, {UINT64_MAX, 4096, UINT64_MAX - 4096},
  };
  for (const Case& c : cases) {
    const ContentCheckRanges ranges = ContentCheckRangesOf(c.size);
    EXPECT_EQ(ranges.headEnd, c.headEnd) << c.size;
    EXPECT_EQ(ranges.tailStart, c.tailStart) << c.size;
  }
}

TEST(ContentCheck, PiecesInAnyOrderGiveTheWholeValue) {
  for (const size_t size : {size_t{0}, size_t{1}, size_t{5000}, size_t{8192}, size_t{100000}}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> bytes = Random(size, 7);
    std::fill(bytes.begin(), bytes.begin() + std::min<size_t>(size, 100), 0);  // a hole at the start
    ContentCheckBuilder builder(size);
    // Back to front, in odd chunks, the hole given as null.
    const size_t chunk = 1000;
    for (size_t end = size; end > 0;) {
      const size_t begin = end > chunk ? end - chunk : 0;
      if (begin >= 100 || size < 100)
        builder.Add(begin, bytes.data() + begin, end - begin);
      else {
        builder.Add(100, bytes.data() + 100, end - 100);
        builder.Add(0, nullptr, 100);
      }
      EXPECT_EQ(builder.Complete(), begin == 0);
      end = begin;
    }
    ASSERT_TRUE(builder.Complete());
    EXPECT_EQ(builder.Value(), Whole(bytes));
  }
}

TEST(ContentCheck, AByteChangedAtEitherEndOrAnotherSizeChangesIt) {
  const std::vector<uint8_t> bytes = Random(50000, 3);
  const uint64_t value = Whole(bytes);
  for (const size_t at : {size_t{0}, size_t{4095}, size_t{50000 - 4096}, size_t{49999}}) {
    std::vector<uint8_t> changed = bytes;
    changed[at] ^= 1;
    EXPECT_NE(Whole(changed), value) << at;
  }
  std::vector<uint8_t> middle = bytes;
  middle[20000] ^= 1;
  EXPECT_EQ(Whole(middle), value) << "the middle is not covered";
  const std::vector<uint8_t> zeros4096(4096), zeros4097(4097);
  EXPECT_NE(Whole(zeros4096), Whole(zeros4097)) << "the size is covered";
}

}  // namespace
}  // namespace qx
