// The content check of each kind: which bytes it covers, that pieces given
// in any order (chunks of a copy, holes as zeros) give the one value, and
// that a covered byte changed, a stretch of other bytes, or a different size
// changes it.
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

constexpr uint32_t kKind2 = kWholeTo256KiBContentCheckKind;
constexpr uint32_t kKind3 = kContentCheckKind;

uint64_t Whole(const std::vector<uint8_t>& bytes, uint32_t kind = kKind3) {
  ContentCheckBuilder builder(bytes.size(), kind);
  builder.Add(0, bytes.data(), bytes.size());
  EXPECT_TRUE(builder.Complete());
  return builder.Value();
}

using R = std::vector<ContentCheckRange>;

// The stretches of a file sampled by either kind: its first and last blocks
// and 64 blocks spread evenly between, aligned to the block in the file,
// with no gap longer than a 65th of the file and a block.
void ExpectSampled(const R& ranges, uint64_t size) {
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
  ASSERT_FALSE(ranges.empty());
  EXPECT_EQ(ranges.front().begin, 0u);
  EXPECT_EQ(ranges.back().end, size);
  EXPECT_EQ(blocks, 66u);
  EXPECT_LE(covered, 66u * 4096);
  for (size_t i = 1; i < ranges.size(); ++i) EXPECT_LE(ranges[i].begin - ranges[i - 1].end, size / 65 + 4096);
}

// Kind 2 (what earlier builds stored): files of up to 256 KiB whole, larger
// ones by samples; these stretches are its format and never change.
TEST(ContentCheck, KindTwoCoversFilesOfUpTo256KiBWholeAndLargerOnesBySpreadBlocks) {
  EXPECT_EQ(ContentCheckWholeLimitOf(kKind2), 256u * 1024);
  EXPECT_EQ(ContentCheckRangesOf(0, kKind2), R{});
  EXPECT_EQ(ContentCheckRangesOf(1, kKind2), (R{{0, 1}}));
  EXPECT_EQ(ContentCheckRangesOf(256 * 1024, kKind2), (R{{0, 256 * 1024}}));
  // 65 blocks, the last of one byte: every block is chosen, one stretch.
  EXPECT_EQ(ContentCheckRangesOf(256 * 1024 + 1, kKind2), (R{{0, 256 * 1024 + 1}}));
  // 130 blocks: every second one, the last two neighbours.
  const R even = ContentCheckRangesOf(130 * 4096, kKind2);
  ASSERT_EQ(even.size(), 65u);
  for (size_t i = 0; i < 64; ++i)
    EXPECT_EQ(even[i], (ContentCheckRange{2 * i * 4096, (2 * i + 1) * 4096})) << i;
  EXPECT_EQ(even.back(), (ContentCheckRange{128 * 4096, 130 * 4096}));

  for (const uint64_t size : {uint64_t{300000}, uint64_t{600} * 1024, uint64_t{1} << 20,
                              (uint64_t{1} << 30) + 17, uint64_t{1} << 50, UINT64_MAX}) {
    SCOPED_TRACE(size);
    ExpectSampled(ContentCheckRangesOf(size, kKind2), size);
  }
}

// Kind 3 (what new records get): every byte of a file of up to 1 MiB, a
// larger one sampled exactly as kind 2 samples it.
TEST(ContentCheck, KindThreeCoversFilesOfUpTo1MiBWholeAndSamplesLargerOnesAsKindTwo) {
  EXPECT_EQ(kContentCheckKind, 3u);
  EXPECT_EQ(ContentCheckWholeLimitOf(kKind3), 1024u * 1024);
  EXPECT_EQ(ContentCheckRangesOf(0, kKind3), R{});
  for (const uint64_t size : {uint64_t{1}, uint64_t{256} * 1024, uint64_t{256} * 1024 + 4097,
                              uint64_t{600} * 1024, uint64_t{1} << 20}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(ContentCheckRangesOf(size, kKind3), (R{{0, size}}));
  }
  for (const uint64_t size : {(uint64_t{1} << 20) + 1, uint64_t{3} << 20, (uint64_t{1} << 30) + 17,
                              uint64_t{1} << 50, UINT64_MAX}) {
    SCOPED_TRACE(size);
    const R ranges = ContentCheckRangesOf(size, kKind3);
    ExpectSampled(ranges, size);
    EXPECT_EQ(ranges, ContentCheckRangesOf(size, kKind2));
  }
}

TEST(ContentCheck, OnlyKindsTwoAndThreeAreKnown) {
  for (const uint32_t kind : {0u, kEndsOnlyContentCheckKind, 4u, 0x03000000u, UINT32_MAX})
    EXPECT_FALSE(IsKnownContentCheckKind(kind)) << kind;
  EXPECT_TRUE(IsKnownContentCheckKind(kKind2));
  EXPECT_TRUE(IsKnownContentCheckKind(kKind3));
}

TEST(ContentCheck, PiecesInAnyOrderGiveTheWholeValue) {
  for (const auto& [size, kind] :
       {std::pair{size_t{0}, kKind3}, std::pair{size_t{1}, kKind3}, std::pair{size_t{5000}, kKind3},
        std::pair{size_t{100000}, kKind3}, std::pair{size_t{1} << 20, kKind3},
        std::pair{size_t{1} << 20, kKind2}, std::pair{size_t{3} << 20, kKind3}}) {
    SCOPED_TRACE(testing::Message() << size << " kind " << kind);
    std::vector<uint8_t> bytes = Random(size, 7);
    std::fill(bytes.begin(), bytes.begin() + std::min<size_t>(size, 100), 0);  // a hole at the start
    ContentCheckBuilder builder(size, kind);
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
    EXPECT_EQ(builder.Value(), Whole(bytes, kind));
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
  for (const ContentCheckRange& range : ContentCheckRangesOf(large.size(), kKind3)) {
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

// A 600 KiB file with a stretch between two of kind 2's samples changed:
// kind 2 does not see it, kind 3, which reads every byte, does; and the two
// kinds' values of one file differ, so neither can pass for the other.
TEST(ContentCheck, AStretchBetweenKindTwoSamplesOfA600KiBFileChangesOnlyKindThree) {
  const std::vector<uint8_t> file = Random(600 * 1024, 5);
  const R samples = ContentCheckRangesOf(file.size(), kKind2);
  ASSERT_GE(samples.size(), 2u);
  std::vector<uint8_t> changed = file;
  for (uint64_t i = samples[4].end; i < samples[5].begin; ++i) changed[i] ^= 0x5A;
  ASSERT_LT(samples[4].end, samples[5].begin) << "a gap between two samples";
  EXPECT_EQ(Whole(changed, kKind2), Whole(file, kKind2));
  EXPECT_NE(Whole(changed, kKind3), Whole(file, kKind3));
  EXPECT_NE(Whole(file, kKind2), Whole(file, kKind3));
}

// The value is the format: a stored check of each kind must keep meaning
// the same bytes. Kind 2's values are those earlier builds stored.
TEST(ContentCheck, ValuesOfKnownFilesStayTheSame) {
  std::vector<uint8_t> counting(300000);
  for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
  std::vector<uint8_t> countingLarge(1200000);
  for (size_t i = 0; i < countingLarge.size(); ++i)
    countingLarge[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
  EXPECT_EQ(Whole({}, kKind2), 0xa8c7f832281a39c5ull);
  EXPECT_EQ(Whole({'a', 'b', 'c'}, kKind2), 0xc11ab6d2519bc2b2ull);
  EXPECT_EQ(Whole(counting, kKind2), 0x133ba61b650e2c40ull) << "first, last and 64 blocks between";
  // Kind 3: the same where both cover the whole file or sample it alike.
  EXPECT_EQ(Whole({}, kKind3), 0xa8c7f832281a39c5ull);
  EXPECT_EQ(Whole({'a', 'b', 'c'}, kKind3), 0xc11ab6d2519bc2b2ull);
  EXPECT_EQ(Whole(counting, kKind3), 0xe1ae0980496c6c40ull) << "every byte";
  EXPECT_EQ(Whole(countingLarge, kKind3), Whole(countingLarge, kKind2));
  EXPECT_EQ(Whole(countingLarge, kKind3), 0x60e105f14b064d92ull) << "first, last and 64 blocks between";
}

}  // namespace
}  // namespace qx
