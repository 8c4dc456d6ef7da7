// The content check: which bytes it covers, that pieces given in any order
// (chunks of a copy, holes as zeros) give the one value, and that a covered
// byte changed, a stretch of other bytes, or a different size changes it.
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

// Small files whole; larger ones by their first and last blocks and 64
// blocks spread evenly between, aligned to the block in the file.
TEST(ContentCheck, CoversSmallFilesWholeAndLargeOnesBySpreadBlocks) {
  using R = std::vector<ContentCheckRange>;
  EXPECT_EQ(ContentCheckRangesOf(0), R{});
  EXPECT_EQ(ContentCheckRangesOf(1), (R{{0, 1}}));
  EXPECT_EQ(ContentCheckRangesOf(256 * 1024), (R{{0, 256 * 1024}}));
  // 65 blocks, the last of one byte: every block is chosen, one stretch.
  EXPECT_EQ(ContentCheckRangesOf(256 * 1024 + 1), (R{{0, 256 * 1024 + 1}}));
  // 130 blocks: every second one, the last two neighbours.
  const R even = ContentCheckRangesOf(130 * 4096);
  ASSERT_EQ(even.size(), 65u);
  for (size_t i = 0; i < 64; ++i)
    EXPECT_EQ(even[i], (ContentCheckRange{2 * i * 4096, (2 * i + 1) * 4096})) << i;
  EXPECT_EQ(even.back(), (ContentCheckRange{128 * 4096, 130 * 4096}));

  for (const uint64_t size :
       {uint64_t{300000}, uint64_t{1} << 20, (uint64_t{1} << 30) + 17, uint64_t{1} << 50, UINT64_MAX}) {
    SCOPED_TRACE(size);
    const R ranges = ContentCheckRangesOf(size);
    uint64_t covered = 0, blocks = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_LT(ranges[i].begin, ranges[i].end);
      EXPECT_EQ(ranges[i].begin % 4096, 0u);
      if (i > 0) {
        EXPECT_GT(ranges[i].begin, ranges[i - 1].end) << "stretches neither touch nor overlap";
      }
      covered += ranges[i].end - ranges[i].begin;
      blocks += (ranges[i].end - ranges[i].begin + 4095) / 4096;
    }
    EXPECT_EQ(ranges.front().begin, 0u);
    EXPECT_EQ(ranges.back().end, size);
    EXPECT_EQ(blocks, 66u);
    EXPECT_LE(covered, 66u * 4096);
    // No gap between samples longer than a 65th of the file and a block.
    for (size_t i = 1; i < ranges.size(); ++i)
      EXPECT_LE(ranges[i].begin - ranges[i - 1].end, size / 65 + 4096);
  }
}

TEST(ContentCheck, PiecesInAnyOrderGiveTheWholeValue) {
  for (const size_t size : {size_t{0}, size_t{1}, size_t{5000}, size_t{100000}, size_t{1} << 20}) {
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

// Every byte of a small file counts; in a large one, any sampled byte and
// any stretch longer than the gap between samples.
TEST(ContentCheck, AChangedCoveredByteOrStretchOrAnotherSizeChangesIt) {
  const std::vector<uint8_t> small = Random(200000, 3);
  const uint64_t smallValue = Whole(small);
  for (const size_t at : {size_t{0}, size_t{4096}, size_t{100000}, size_t{150001}, size_t{199999}}) {
    std::vector<uint8_t> changed = small;
    changed[at] ^= 1;
    EXPECT_NE(Whole(changed), smallValue) << at;
  }

  const std::vector<uint8_t> large = Random(3 << 20, 4);
  const uint64_t largeValue = Whole(large);
  for (const ContentCheckRange& range : ContentCheckRangesOf(large.size())) {
    std::vector<uint8_t> changed = large;
    changed[(range.begin + range.end) / 2] ^= 0x80;
    EXPECT_NE(Whole(changed), largeValue) << range.begin;
  }
  // A stretch of other bytes as long as a 65th of the file, anywhere.
  const size_t stretch = large.size() / 65 + 4096;
  for (size_t start = 0; start + stretch <= large.size(); start += large.size() / 7) {
    std::vector<uint8_t> changed = large;
    for (size_t i = start; i < start + stretch; ++i) changed[i] = static_cast<uint8_t>(~changed[i]);
    EXPECT_NE(Whole(changed), largeValue) << start;
  }

  const std::vector<uint8_t> zeros4096(4096), zeros4097(4097);
  EXPECT_NE(Whole(zeros4096), Whole(zeros4097)) << "the size is covered";
}

// The value is the format: a stored check of this kind must keep meaning
// the same bytes.
TEST(ContentCheck, ValuesOfKnownFilesStayTheSame) {
  std::vector<uint8_t> counting(300000);
  for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
  EXPECT_EQ(Whole({}), 0xa8c7f832281a39c5ull);
  EXPECT_EQ(Whole({'a', 'b', 'c'}), 0xc11ab6d2519bc2b2ull);
  EXPECT_EQ(Whole(counting), 0x133ba61b650e2c40ull) << "first, last and 64 blocks between";
}

}  // namespace
}  // namespace qx
