// The carved files' checks: what the content check covers, that it comes out
// the same however the copy cuts the file, that it cannot be made past
// bytes the copy lacks, and that it tells apart two files of one format
// sharing their first kilobytes, which the first-block check cannot.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "storage/model/abstract_file.h"
#include "storage/model/carved_content_check.h"
#include "storage/model/first_block_check.h"

namespace qx::test {
namespace {

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

// The check of `bytes` fed in pieces of `piece` bytes.
uint64_t CheckInPieces(const std::vector<uint8_t>& bytes, size_t piece) {
  CarvedCheckHasher hasher(bytes.size());
  for (size_t at = 0; at < bytes.size(); at += piece)
    hasher.Add(at, bytes.data() + at, std::min(piece, bytes.size() - at));
  EXPECT_TRUE(hasher.Complete());
  return hasher.Value();
}

TEST(CarvedContentCheck, ASmallFileIsCoveredWholeALargeOneAtBothEndsAndSpreadSamples) {
  struct Case {
    uint64_t size;
    std::vector<CarvedCheckRange> ranges;
  };
  const uint64_t block = kCarvedCheckBlock;
  const uint64_t wholeLimit = (kCarvedCheckSamples + 1) * block;
  const Case cases[] = {
      {0, {}},
      {1, {{0, 1}}},
      {2232, {{0, 2232}}},
      {wholeLimit, {{0, wholeLimit}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(CarvedCheckRangesOf(c.size), c.ranges);
  }
  // A file of 100 MiB and a few bytes: its first and its last (short) block
  // and every 17th of the file between them, none touching another.
  const uint64_t size = (100u << 20) + 5;
  const std::vector<CarvedCheckRange> ranges = CarvedCheckRangesOf(size);
  ASSERT_EQ(ranges.size(), kCarvedCheckSamples + 2);
  EXPECT_EQ(ranges.front(), (CarvedCheckRange{0, block}));
  EXPECT_EQ(ranges.back(), (CarvedCheckRange{size - 5, size}));
  const uint64_t blocks = size / block + 1;
  for (uint64_t k = 1; k <= kCarvedCheckSamples; ++k) {
    const uint64_t start = k * blocks / (kCarvedCheckSamples + 1) * block;
    EXPECT_EQ(ranges[k], (CarvedCheckRange{start, start + block}));
  }
}

// The check is part of the saved scan's form: its value for a known file is
// fixed (worked out by hand from the definition in carved_content_check.h).
TEST(CarvedContentCheck, TheValueOfAKnownFileIsFixed) {
  const std::string text = "0123456789";
  CarvedCheckHasher hasher(text.size());
  hasher.Add(0, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  ASSERT_TRUE(hasher.Complete());
  EXPECT_EQ(hasher.Value(), 0xa130bbc4afec2be1ull);
}

TEST(CarvedContentCheck, TheCheckIsTheSameHoweverTheCopyCutsTheFileAndNoneWithoutEveryCoveredByte) {
  for (const size_t size : {size_t{3000}, size_t{70000}, size_t{1} << 20}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> bytes = RandomBytes(size, static_cast<uint32_t>(size));
    const uint64_t whole = CheckInPieces(bytes, bytes.size());
    for (const size_t piece : {size_t{1}, size_t{511}, size_t{4096}, size_t{65536}})
      EXPECT_EQ(CheckInPieces(bytes, piece), whole) << piece;
    // Another byte anywhere in a small file, in a sample of a large one.
    std::vector<uint8_t> other = bytes;
    other[size - 1] ^= 1;
    EXPECT_NE(CheckInPieces(other, 4096), whole);

    // A covered byte the copy lacks (not located, unreadable), or bytes out
    // of order: no check.
    CarvedCheckHasher lacking(size);
    lacking.Add(0, bytes.data(), size - 1);
    lacking.Lose(size - 1, 1);
    EXPECT_FALSE(lacking.Complete());
    CarvedCheckHasher outOfOrder(size);
    outOfOrder.Add(1, bytes.data() + 1, size - 1);
    EXPECT_FALSE(outOfOrder.Complete());
  }
  // Bytes no stretch covers may be lacking; a hole hashes as zeros.
  const std::vector<CarvedCheckRange> ranges = CarvedCheckRangesOf(1u << 20);
  std::vector<uint8_t> bytes = RandomBytes(1u << 20, 7);
  std::memset(bytes.data() + ranges[1].begin, 0, ranges[1].end - ranges[1].begin);
  CarvedCheckHasher gaps(bytes.size());
  uint64_t given = 0;
  for (size_t r = 0; r < ranges.size(); ++r) {
    gaps.Lose(given, ranges[r].begin - given);
    gaps.Add(ranges[r].begin, r == 1 ? nullptr : bytes.data() + ranges[r].begin,
             ranges[r].end - ranges[r].begin);
    given = ranges[r].end;
  }
  ASSERT_TRUE(gaps.Complete());
  EXPECT_EQ(gaps.Value(), CheckInPieces(bytes, 65536));
}

// Two documents of one format at one place: the same first 6 KiB (their
// archive's common first entry), other bytes after it.
TEST(CarvedContentCheck, FilesSharingTheirFirstKilobytesHaveOneFirstBlockCheckAndTwoContentChecks) {
  for (const size_t size : {size_t{40000}, size_t{3} << 20}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> common = RandomBytes(6144, 1);
    std::vector<uint8_t> first = RandomBytes(size, 2), second = RandomBytes(size, 3);
    std::memcpy(first.data(), common.data(), common.size());
    std::memcpy(second.data(), common.data(), common.size());
    CAbstractFile a, b;
    a.size = b.size = size;
    auto reader = [](const std::vector<uint8_t>& bytes) {
      return [&bytes](uint64_t offset, uint8_t* into, size_t length) {
        if (offset + length > bytes.size()) return false;
        std::memcpy(into, bytes.data() + offset, length);
        return true;
      };
    };
    ASSERT_TRUE(TakeFoundFileChecks(a, reader(first)));
    ASSERT_TRUE(TakeFoundFileChecks(b, reader(second)));
    // The first-block check covers at least 4 KiB whatever the scan's block.
    EXPECT_EQ(a.firstBlockBytes, kMaxFirstBlockCheckBytes);
    EXPECT_EQ(a.firstBlockHash, b.firstBlockHash);
    EXPECT_EQ(a.contentCheckTaken, 1u);
    EXPECT_NE(a.contentCheck, b.contentCheck);
    EXPECT_EQ(a.contentCheck, CheckInPieces(first, 65536));

    // Bytes that cannot be read leave the file without checks.
    CAbstractFile unread;
    unread.size = size;
    EXPECT_FALSE(TakeFoundFileChecks(unread, [](uint64_t, uint8_t*, size_t) { return false; }));
    EXPECT_FALSE(HasFoundFileCheck(unread));
  }
}

}  // namespace
}  // namespace qx::test
