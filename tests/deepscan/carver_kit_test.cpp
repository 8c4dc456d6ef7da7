// The carver kit's helpers, one table of cases each: the end-pattern search
// and its look-behind limit, a header gathered across any split, sizes from
// size fields with checked sums, the element walk's endings whatever the
// split and its offset after a load, the bounds of a structure walk, and the
// permission sets of the carvers of several kinds.
#include "deepscan/carver_kit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "deepscan/carver_table.h"
#include "deepscan/carvers/element_walk.h"
#include "deepscan/deep_abstract.h"
#include "deepscan/deep_scanner.h"
#include "storage/archive/archive.h"
#include "storage/archive/byte_stream.h"
#include "tests/deepscan/scan_harness.h"

namespace qx::test {
namespace {

using Bytes = std::vector<uint8_t>;

struct EndPatternCase {
  const char* name;
  std::string before;  // the look-behind bytes (the end of the previous block)
  std::string fed;     // the bytes fed now
  uint64_t carvedBefore;
  std::string pattern;
  std::optional<uint64_t> expected;
};

TEST(CarverKit, EndPatternSearchLooksBackOnlyIntoTheFile) {
  const EndPatternCase cases[] = {
      {"inside the fed bytes", "xxxx", "abENDcd", 100, "END", 102},
      {"at the first fed byte", "xxxx", "ENDabc", 100, "END", 100},
      {"split across the boundary", "xxEN", "Dabc", 100, "END", 98},
      {"split, one byte back", "xxxE", "NDabc", 100, "END", 99},
      {"split, but before the file's first byte", "xxEN", "Dabc", 1, "END", std::nullopt},
      {"split, exactly the counted bytes", "xxEN", "Dabc", 2, "END", 0},
      {"first occurrence wins", "xxEN", "DabEND", 100, "END", 98},
      {"pattern whole in the look-behind is not found again", "ENDx", "abcd", 100, "END", std::nullopt},
      {"absent", "xxxx", "abcdef", 100, "END", std::nullopt},
      {"nothing fed", "xxEN", "", 100, "END", std::nullopt},
      {"one-byte pattern never looks back", "xxx\0", std::string("abc\0", 4), 100, std::string("\0", 1), 103},
      {"empty pattern", "xxxx", "abc", 100, "", std::nullopt},
  };
  for (const EndPatternCase& c : cases) {
    const std::string joined = c.before + c.fed;
    const auto* fed = reinterpret_cast<const uint8_t*>(joined.data()) + c.before.size();
    const std::optional<uint64_t> found =
        FindEndPattern(fed, c.fed.size(), c.carvedBefore, reinterpret_cast<const uint8_t*>(c.pattern.data()),
                       c.pattern.size(), 512);
    EXPECT_EQ(found, c.expected) << c.name;
  }
}

TEST(CarverKit, EndPatternLookBehindStopsAtItsLimit) {
  // A 6-byte pattern with 5 bytes behind the block, but a limit of 2.
  const std::string joined = "ABCDEF" + std::string("gh");
  const auto* fed = reinterpret_cast<const uint8_t*>(joined.data()) + 5;
  const auto* pattern = reinterpret_cast<const uint8_t*>("ABCDEF");
  EXPECT_EQ(FindEndPattern(fed, 3, 1000, pattern, 6, 512), std::optional<uint64_t>(995));
  EXPECT_EQ(FindEndPattern(fed, 3, 1000, pattern, 6, 2), std::nullopt);
}

TEST(CarverKit, EveryEndPatternFromAnOffsetOn) {
  // "ENEN" behind a carve of 100 bytes, then "ENENxEN" fed: occurrences of
  // "EN" that may begin one byte back, overlapping ones of "NEN" too.
  const std::string joined = "ENEN" + std::string("ENxEN");
  const auto* fed = reinterpret_cast<const uint8_t*>(joined.data()) + 4;
  const auto* en = reinterpret_cast<const uint8_t*>("EN");
  const auto* nen = reinterpret_cast<const uint8_t*>("NEN");
  EXPECT_EQ(FindEndPatterns(fed, 5, 100, en, 2, 512), (std::vector<uint64_t>{100, 103}));
  EXPECT_EQ(FindEndPatterns(fed, 5, 100, nen, 3, 512), (std::vector<uint64_t>{99}));
  EXPECT_EQ(FindEndPatterns(fed, 5, 100, en, 2, 512, 101), (std::vector<uint64_t>{103}));
  EXPECT_EQ(FindEndPattern(fed, 5, 100, en, 2, 512, 101), std::optional<uint64_t>(103));
  EXPECT_EQ(FindEndPattern(fed, 5, 100, en, 2, 512, 104), std::nullopt);
  EXPECT_EQ(FindEndPattern(fed, 5, 100, en, 2, 512, 500), std::nullopt);  // past the fed bytes
  // The look-behind's limit holds: one byte back still finds "NEN" at 99,
  // none back finds nothing.
  EXPECT_EQ(FindEndPatterns(fed, 5, 100, nen, 3, 1), (std::vector<uint64_t>{99}));
  EXPECT_EQ(FindEndPatterns(fed, 5, 100, nen, 3, 0), (std::vector<uint64_t>{}));
}

// Feeds `stream` to GatherHeader in pieces of the given sizes and collects
// the start (in stream positions) and bytes of every header of a walk that
// reads a 4-byte header, then skips by the header's last byte.
std::vector<std::pair<uint64_t, Bytes>> WalkInPieces(const Bytes& stream, const std::vector<size_t>& pieces) {
  std::vector<std::pair<uint64_t, Bytes>> headers;
  uint8_t header[4];
  int64_t next = 0;
  uint64_t pieceStart = 0;
  for (size_t piece : pieces) {
    piece = std::min(piece, stream.size() - pieceStart);
    const uint8_t* p = stream.data() + pieceStart;
    int64_t n = static_cast<int64_t>(piece);
    while (true) {
      const GatheredHeader got = GatherHeader(header, 4, next, p, n);
      if (got.status != GatheredHeader::kComplete) break;
      const uint64_t at = static_cast<uint64_t>(static_cast<int64_t>(p - stream.data()) + got.start);
      headers.push_back({at, Bytes(header, header + 4)});
      const std::optional<int64_t> moved = AdvanceWalk(got.start, header[3], n, next);
      if (!moved) break;
      p += *moved;
      n -= *moved;
    }
    pieceStart += piece;
  }
  return headers;
}

TEST(CarverKit, HeaderGatheredAcrossBlocksIsTheSameWhateverTheSplit) {
  // Headers of 4 bytes whose last byte is the step to the next one.
  Bytes stream;
  for (uint8_t step : {4, 9, 5, 4, 30, 6, 4}) {
    const size_t at = stream.size();
    stream.resize(at + step, 0xEE);
    stream[at] = 0xA0;
    stream[at + 1] = static_cast<uint8_t>(at);
    stream[at + 2] = 0xA2;
    stream[at + 3] = step;
  }
  const auto whole = WalkInPieces(stream, {stream.size()});
  ASSERT_EQ(whole.size(), 7u);
  const std::vector<std::vector<size_t>> splits = {
      std::vector<size_t>(stream.size(), 1),  // one byte at a time
      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 100},
      {3, 0, 3, 0, 100},  // empty blocks change nothing
      {5, 13, 2, 100},
  };
  for (const auto& split : splits) EXPECT_EQ(WalkInPieces(stream, split), whole) << split.size() << " pieces";
}

TEST(CarverKit, HeaderGatherRefusesToHoldMoreThanItsSize) {
  uint8_t header[4] = {1, 2, 3, 4};
  const uint8_t bytes[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  for (int64_t next : {int64_t{-5}, int64_t{-1000}, INT64_MIN}) {
    int64_t state = next;
    EXPECT_EQ(GatherHeader(header, 4, state, bytes, 8).status, GatheredHeader::kDropped) << next;
    EXPECT_EQ(state, next);
    EXPECT_EQ(header[0], 1);  // nothing copied
  }
  // Held exactly the whole header: complete at once, from its held bytes.
  int64_t full = -4;
  const GatheredHeader got = GatherHeader(header, 4, full, bytes, 8);
  EXPECT_EQ(got.status, GatheredHeader::kComplete);
  EXPECT_EQ(got.start, -4);
}

TEST(CarverKit, AdvanceWalkCarriesFarStepsWithoutOverflow) {
  int64_t next = 0;
  EXPECT_EQ(AdvanceWalk(10, 5, 100, next), std::optional<int64_t>(15));
  EXPECT_EQ(next, 0);
  EXPECT_EQ(AdvanceWalk(10, 90, 100, next), std::nullopt);
  EXPECT_EQ(next, 0);  // exactly at the next block's first byte
  EXPECT_EQ(AdvanceWalk(-3, 103, 100, next), std::nullopt);
  EXPECT_EQ(next, 0);
  EXPECT_EQ(AdvanceWalk(10, UINT64_MAX, 100, next), std::nullopt);
  EXPECT_EQ(next, INT64_MAX);
}

// A walk fed a stream in pieces (each piece's look-behind is the stream
// before it): how it stopped, its size, and for a walk that left, the stream
// offset it left at.
struct WalkOutcome {
  WalkState state = WalkState::kWaiting;
  uint64_t size = 0;
  int64_t leftAt = 0;
  bool operator==(const WalkOutcome&) const = default;
};

// Headers of 4 bytes: a kind ('N' next, 'L' last, 'V' leave, 'E' end,
// anything else drop) and, in the last byte, the element's length.
WalkOutcome WalkStreamInPieces(const Bytes& stream, const std::vector<size_t>& pieces,
                               uint64_t maxSize = UINT64_MAX) {
  uint8_t header[4] = {};
  int64_t next = 0;
  uint64_t size = 0;
  size_t pieceStart = 0;
  for (size_t piece : pieces) {
    piece = std::min(piece, stream.size() - pieceStart);
    const WalkState state =
        WalkElements(header, sizeof header, next, stream.data() + pieceStart, static_cast<int64_t>(piece),
                     size, maxSize, [&](const uint8_t* h, const ElementPlace& place) {
                       // `size` is the header's offset; the bytes after it, where the
                       // piece holds them, are the stream's.
                       if (const uint8_t* after = place.Holds(4, 1)) {
                         EXPECT_EQ(*after, stream[size + 4]);
                       }
                       const int64_t length = h[3];
                       switch (h[0]) {
                         case 'N':
                           return ElementStep{ElementStep::kNext, length};
                         case 'L':
                           return ElementStep{ElementStep::kLast, length};
                         case 'V':
                           return ElementStep{ElementStep::kLeave, length};
                         case 'E':
                           return ElementStep{ElementStep::kEnd};
                         default:
                           return ElementStep{ElementStep::kDrop};
                       }
                     });
    if (state != WalkState::kWaiting) {
      return {state, size, state == WalkState::kLeft ? static_cast<int64_t>(pieceStart) + next : 0};
    }
    pieceStart += piece;
  }
  return {WalkState::kWaiting, size, 0};
}

// Elements of 1 or 2 bytes are shorter than their header: the next header
// starts among its bytes (writing only bytes the header leaves free).
Bytes ElementStream(std::initializer_list<std::pair<char, uint8_t>> elements) {
  Bytes stream;
  size_t at = 0;
  for (const auto& [kind, length] : elements) {
    if (stream.size() < at + 4) stream.resize(at + 4, static_cast<uint8_t>(0x30 + at % 64));
    stream[at] = static_cast<uint8_t>(kind);
    stream[at + 3] = length;
    at += length;
  }
  stream.resize(std::max(stream.size(), at) + 64, 0x77);  // what follows the file
  return stream;
}

TEST(CarverKit, WalkEndingsAreTheSameWhateverTheSplit) {
  struct Case {
    const char* name;
    Bytes stream;
    uint64_t maxSize;
    WalkOutcome expected;
  };
  const Case cases[] = {
      // Elements shorter than a header move the walk back among bytes gathered.
      {"last element",
       ElementStream({{'N', 6}, {'N', 2}, {'N', 9}, {'L', 7}}),
       UINT64_MAX,
       {WalkState::kEnded, 6 + 2 + 9 + 7, 0}},
      {"end at a header",
       ElementStream({{'N', 6}, {'N', 9}, {'E', 4}}),
       UINT64_MAX,
       {WalkState::kEnded, 15, 0}},
      {"leave after an element",
       ElementStream({{'N', 6}, {'N', 1}, {'V', 11}}),
       UINT64_MAX,
       {WalkState::kLeft, 6 + 1 + 11, 6 + 1 + 11}},
      {"leave at a header",
       ElementStream({{'N', 6}, {'N', 2}, {'V', 0}}),
       UINT64_MAX,
       {WalkState::kLeft, 8, 8}},
      {"leave past the fed bytes",
       ElementStream({{'N', 5}, {'V', 200}}),
       UINT64_MAX,
       {WalkState::kLeft, 205, 205}},
      {"last element past the largest file",
       ElementStream({{'N', 6}, {'L', 7}}),
       12,
       {WalkState::kDropped, 6, 0}},
      {"drop", ElementStream({{'N', 6}, {'X', 7}}), UINT64_MAX, {WalkState::kDropped, 6, 0}},
  };
  for (const Case& c : cases) {
    const std::vector<std::vector<size_t>> splits = {
        {c.stream.size(), 1000},
        std::vector<size_t>(c.stream.size() + 200, 1),  // one byte at a time
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 1000},
        {3, 0, 3, 0, 1000},
        {7, 13, 2, 1000},
    };
    for (const auto& split : splits) {
      EXPECT_EQ(WalkStreamInPieces(c.stream, split, c.maxSize), c.expected)
          << c.name << ", " << split.size() << " pieces";
    }
  }
}

TEST(CarverKit, OffsetAndHeaderBytesAfterALoadComeFromTheSize) {
  Bytes image(8 * 512);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  MemoryVolumeReader volume(image, 512);
  CDeepScanner scanner(&volume, nullptr);
  CDeepAbstract carve(&scanner, 1);
  uint8_t header[8] = {};
  struct Case {
    uint64_t size;
    uint64_t block;
    bool taken;
    int64_t next;
  };
  const Case cases[] = {
      {2 * 512 + 40, 3, true, 40},  // the header lies ahead in the block
      {2 * 512 - 3, 3, true, -3},   // three header bytes lie before it: read again
      {2 * 512 - 7, 3, true, -7},   // all but one
      {2 * 512 - 8, 3, false, 0},   // a whole header before the block: no saved walk makes that
      {2 * 512, 0, false, 0},       // a block before the carve
  };
  for (const Case& c : cases) {
    carve.size = c.size;
    std::fill(std::begin(header), std::end(header), 0);
    bool pending = true;
    int64_t next = 12345;
    EXPECT_EQ(TakeOffsetAndHeaderFromSize(carve, pending, next, c.block, 512, header, sizeof header), c.taken)
        << c.size;
    EXPECT_FALSE(pending);
    if (!c.taken) continue;
    EXPECT_EQ(next, c.next) << c.size;
    for (int64_t i = 0; i < -c.next; ++i) EXPECT_EQ(header[i], image[512 + c.size + i]) << c.size << " " << i;
  }
  // Without a load pending nothing changes.
  bool pending = false;
  int64_t next = 99;
  EXPECT_TRUE(TakeOffsetAndHeaderFromSize(carve, pending, next, 3, 512, header, sizeof header));
  EXPECT_EQ(next, 99);
}

struct SizeFieldCase {
  const char* name;
  Bytes field;
  SizeField shape;
  std::optional<uint64_t> expected;
};

SizeField Shape(uint32_t width, bool bigEndian, int64_t adjustment, uint64_t minimum = 1,
                uint64_t maximum = UINT64_MAX) {
  SizeField shape;
  shape.width = width;
  shape.bigEndian = bigEndian;
  shape.adjustment = adjustment;
  shape.minimum = minimum;
  shape.maximum = maximum;
  return shape;
}

TEST(CarverKit, SizeFromFieldChecksEverySum) {
  const SizeFieldCase cases[] = {
      {"u32 little-endian", {0x10, 0x02, 0, 0}, Shape(4, false, 0), 0x210},
      {"u32 big-endian", {0, 0, 0x02, 0x10}, Shape(4, true, 0), 0x210},
      {"u16 plus header", {0x00, 0x01}, Shape(2, false, 8), 264},
      {"u24 big-endian", {0x01, 0x00, 0x00}, Shape(3, true, 0), 0x10000},
      {"u8", {200}, Shape(1, false, -100), 100},
      {"u64", {1, 0, 0, 0, 0, 0, 0, 1}, Shape(8, false, 0), 0x0100000000000001ull},
      {"zero field is no file", {0, 0, 0, 0}, Shape(4, false, 8), std::nullopt},
      {"adjustment past 2^64",
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       Shape(8, false, 1),
       std::nullopt},
      {"adjustment below 0", {4, 0}, Shape(2, false, -5), std::nullopt},
      {"adjustment to exactly 0", {5, 0}, Shape(2, false, -5), std::nullopt},
      {"most negative adjustment", {5, 0}, Shape(2, false, INT64_MIN), std::nullopt},
      {"below the minimum", {10, 0}, Shape(2, false, 0, 11), std::nullopt},
      {"above the maximum", {10, 0}, Shape(2, false, 0, 1, 9), std::nullopt},
      {"at both bounds", {10, 0}, Shape(2, false, 0, 10, 10), 10},
      {"unknown width", {1, 0, 0, 0, 0}, Shape(5, false, 0), std::nullopt},
  };
  for (const SizeFieldCase& c : cases) {
    Bytes field = c.field;
    field.resize(8, 0);
    EXPECT_EQ(SizeFromField(c.shape, field.data()), c.expected) << c.name;
  }
}

TEST(CarverKit, CheckedSumsRefuseToWrap) {
  EXPECT_EQ(CheckedAdd(UINT64_MAX, 0), std::optional<uint64_t>(UINT64_MAX));
  EXPECT_EQ(CheckedAdd(UINT64_MAX, 1), std::nullopt);
  EXPECT_EQ(CheckedAdjust(10, -10), std::optional<uint64_t>(0));
  EXPECT_EQ(CheckedAdjust(10, -11), std::nullopt);
  EXPECT_EQ(CheckedAdjust(UINT64_MAX, INT64_MIN), std::optional<uint64_t>(UINT64_MAX - (uint64_t{1} << 63)));
}

TEST(CarverKit, ChainWalkMovesOnlyForwardWithinItsBudget) {
  struct Case {
    const char* name;
    std::vector<uint64_t> positions;  // each names the next
    uint32_t budget;
    size_t steps;  // steps allowed before the walk ends
  };
  const Case cases[] = {
      {"forward chain", {0, 10, 20, 30}, 10, 3},
      {"a step of 0 ends it", {0, 10, 10, 30}, 10, 1},
      {"a step backwards ends it", {0, 10, 5, 30}, 10, 1},
      {"the budget ends it", {0, 1, 2, 3, 4, 5}, 3, 3},
  };
  for (const Case& c : cases) {
    BoundedWalk walk(c.budget);
    size_t steps = 0;
    for (size_t i = 0; i + 1 < c.positions.size() && walk.Step(c.positions[i], c.positions[i + 1]); ++i)
      ++steps;
    EXPECT_EQ(steps, c.steps) << c.name;
  }
}

TEST(CarverKit, GraphWalkVisitsEachNodeOnceWithinBudgetAndDepth) {
  BoundedWalk walk(3, 2);
  EXPECT_TRUE(walk.Visit(8));
  EXPECT_FALSE(walk.Visit(8));  // a loop back
  EXPECT_TRUE(walk.Descend());
  EXPECT_TRUE(walk.Descend());
  EXPECT_FALSE(walk.Descend());
  EXPECT_EQ(walk.Depth(), 2u);
  walk.Ascend();
  EXPECT_TRUE(walk.Descend());
  EXPECT_TRUE(walk.Visit(100));
  EXPECT_TRUE(walk.Visit(200));
  EXPECT_FALSE(walk.Visit(300));  // budget spent
  EXPECT_EQ(walk.BudgetLeft(), 0u);
}

TEST(FirstBytesIndex, NamesCandidatesInCallOrderAndKeepsAlwaysCalledCarvers) {
  std::vector<FirstBytes> declarations(5);
  declarations[0].Add(0, {0xFF, 0xD8});
  // declarations[1] declares nothing: always called.
  declarations[2].Add(510, {0x55, 0xAA});
  declarations[3].Add(0, {'I', 'I', '*', 0});
  declarations[3].Add(0, {'M', 'M', 0, '*'});
  declarations[4].Add(0, {0xFF, 0xD8, 0xFF});  // a longer pattern with the same first byte
  FirstBytesIndex index;
  index.Build(declarations);

  auto candidates = [&](Bytes block) {
    std::vector<uint32_t> out;
    index.Candidates(block.data(), block.size(), out);
    return out;
  };
  Bytes block(512, 0);
  EXPECT_EQ(candidates(block), (std::vector<uint32_t>{1}));
  block[0] = 0xFF;
  block[1] = 0xD8;
  EXPECT_EQ(candidates(block), (std::vector<uint32_t>{1, 0}));
  block[2] = 0xFF;
  block[510] = 0x55;
  block[511] = 0xAA;
  EXPECT_EQ(candidates(block), (std::vector<uint32_t>{4, 2, 1, 0}));
  Bytes tiff = {'M', 'M', 0, '*'};
  tiff.resize(512);
  EXPECT_EQ(candidates(tiff), (std::vector<uint32_t>{3, 1}));
  // A signature that does not fit in a short block is not matched.
  EXPECT_EQ(candidates(Bytes{0x55}), (std::vector<uint32_t>{1}));
}

// The candidates by the plain rule: every carver one of whose signatures
// stands whole in the block, with the always-called ones, last first.
std::vector<uint32_t> CandidatesByHand(const std::vector<FirstBytes>& declarations, const Bytes& block) {
  std::vector<uint32_t> out;
  for (uint32_t c = static_cast<uint32_t>(declarations.size()); c-- > 0;) {
    if (declarations[c].Empty() || declarations[c].Matches(block.data(), block.size())) out.push_back(c);
  }
  return out;
}

// The index's filters (a bit per byte pair where many signatures share an
// offset, word probes where few do, starts shorter than a word read as the
// end of one) let through every block the plain rule names a carver for:
// random declarations of one to six bytes at offsets up to the block's end,
// blocks of several sizes (one shorter than the farthest signature), random
// or holding one of the signatures, or one of them less its last byte.
TEST(FirstBytesIndex, NamesTheSameCandidatesAsThePlainRule) {
  std::mt19937 random(55);
  const auto byte = [&] { return static_cast<uint8_t>(random() % 6 == 0 ? random() % 4 : random()); };
  for (uint32_t round = 0; round < 40; ++round) {
    std::vector<FirstBytes> declarations(20 + random() % 30);
    const uint32_t blockSize = round % 3 == 0 ? 4096 : 512;
    for (FirstBytes& declaration : declarations) {
      if (random() % 8 == 0) continue;  // always called
      for (uint32_t alternative = 1 + random() % 3; alternative-- > 0;) {
        Bytes pattern(1 + random() % 6);
        for (uint8_t& b : pattern) b = byte();
        // Most at a few shared offsets (one of them with enough signatures
        // to take a bit table), some near or at the block's end.
        const uint32_t choice = random() % 10;
        const uint32_t offset = choice < 6   ? 0
                                : choice < 8 ? 4 + 4 * (random() % 3)
                                             : blockSize - static_cast<uint32_t>(pattern.size()) - random() % 3;
        declaration.Add(offset, pattern.data(), pattern.size());
      }
    }
    FirstBytesIndex index;
    index.Build(declarations);
    for (uint32_t trial = 0; trial < 400; ++trial) {
      const size_t length = trial % 50 == 0 ? blockSize - 1 - random() % 8 : blockSize;
      Bytes block(length);
      for (uint8_t& b : block) b = byte();
      const FirstBytes& chosen = declarations[random() % declarations.size()];
      if (!chosen.Empty() && trial % 2 == 0) {
        const FirstBytes::Signature& signature = chosen.Signatures()[random() % chosen.Signatures().size()];
        const size_t keep = trial % 4 == 0 ? signature.bytes.size() - 1 : signature.bytes.size();
        for (size_t b = 0; b < keep && signature.offset + b < length; ++b) block[signature.offset + b] = signature.bytes[b];
      }
      std::vector<uint32_t> candidates;
      index.Candidates(block.data(), block.size(), candidates);
      ASSERT_EQ(candidates, CandidatesByHand(declarations, block)) << "round " << round << " trial " << trial;
    }
  }
}

// The plain rule for a block whose block before lies before it in memory:
// a signature stands whole in it, or a declared pair starts at one of the
// block before's starts, checked start by start.
std::vector<uint32_t> CandidatesByHandAfter(const std::vector<FirstBytes>& declarations, const uint8_t* block,
                                            size_t length) {
  std::vector<uint32_t> out;
  for (uint32_t c = static_cast<uint32_t>(declarations.size()); c-- > 0;) {
    bool matches = declarations[c].Empty() || declarations[c].Matches(block, length);
    const uint8_t* before = block - length;
    for (const auto& pair : declarations[c].PairsBefore()) {
      for (size_t start = 0; start < length && !matches; ++start)
        matches = before[start] == pair[0] && before[start + 1] == pair[1];
    }
    if (matches) out.push_back(c);
  }
  return out;
}

// The buffer-wide dispatch (marks, then the candidates of marked blocks) and
// the single-block one with the block before name what the plain rule names:
// random declarations with pairs before among their alternatives, some
// signatures past the block's end or ending at its last byte (whose filters
// cannot be read in the block), buffers of random blocks with signatures
// planted whole or less a byte, and pairs planted at random starts, at the
// block before's first start and at its last (ending on the block's first
// byte). A block left unmarked has only the always-called carvers.
TEST(FirstBytesIndex, BufferMarksAndPairsBeforeNameTheSameCandidatesAsThePlainRule) {
  std::mt19937 random(5555);
  const auto byte = [&] { return static_cast<uint8_t>(random() % 6 == 0 ? random() % 4 : random()); };
  size_t marked = 0;
  size_t pairMatches = 0;
  for (uint32_t round = 0; round < 60; ++round) {
    const uint32_t blockSize = round % 3 == 0 ? 4096 : 512;
    std::vector<FirstBytes> declarations(10 + random() % 30);
    std::vector<std::array<uint8_t, 2>> pairs;
    for (FirstBytes& declaration : declarations) {
      if (random() % 8 == 0) continue;  // always called
      for (uint32_t alternative = 1 + random() % 3; alternative-- > 0;) {
        if (random() % 5 == 0) {
          const std::array<uint8_t, 2> pair{byte(), byte()};
          declaration.AddPairBefore(pair[0], pair[1]);
          pairs.push_back(pair);
          continue;
        }
        Bytes pattern(1 + random() % 6);
        for (uint8_t& b : pattern) b = byte();
        const uint32_t choice = random() % 12;
        const uint32_t offset = choice < 6    ? 0
                                : choice < 8  ? 4 + 4 * (random() % 3)
                                : choice < 10 ? blockSize - static_cast<uint32_t>(pattern.size()) - random() % 3
                                : choice < 11 ? blockSize - 1
                                              : blockSize + static_cast<uint32_t>(random() % 1000);
        declaration.Add(offset, pattern.data(), pattern.size());
      }
    }
    FirstBytesIndex index;
    index.Build(declarations);
    const size_t blocks = 1 + random() % 12;
    std::vector<uint64_t> marks;
    for (uint32_t trial = 0; trial < 20; ++trial) {
      Bytes buffer((blocks + 1) * blockSize);
      for (uint8_t& b : buffer) b = byte();
      for (size_t b = 0; b < blocks; ++b) {
        uint8_t* block = buffer.data() + (b + 1) * blockSize;
        const FirstBytes& chosen = declarations[random() % declarations.size()];
        if (!chosen.Signatures().empty() && random() % 2 == 0) {
          const FirstBytes::Signature& signature = chosen.Signatures()[random() % chosen.Signatures().size()];
          const size_t keep = random() % 3 == 0 ? signature.bytes.size() - 1 : signature.bytes.size();
          for (size_t i = 0; i < keep && signature.offset + i < blockSize; ++i)
            block[signature.offset + i] = signature.bytes[i];
        }
        if (!pairs.empty() && random() % 3 == 0) {
          const std::array<uint8_t, 2>& pair = pairs[random() % pairs.size()];
          const uint32_t where = random() % 3;
          const size_t start = where == 0 ? 0 : where == 1 ? blockSize - 1 : random() % blockSize;
          uint8_t* before = block - blockSize;
          before[start] = pair[0];
          before[start + 1] = pair[1];
        }
      }
      index.MarkBuffer(buffer.data() + blockSize, blocks, blockSize, marks);
      ASSERT_EQ(marks.size(), blocks);
      for (size_t b = 0; b < blocks; ++b) {
        const uint8_t* block = buffer.data() + (b + 1) * blockSize;
        const std::vector<uint32_t> byHand = CandidatesByHandAfter(declarations, block, blockSize);
        std::vector<uint32_t> candidates;
        if (marks[b] == 0) {
          for (uint32_t c = static_cast<uint32_t>(declarations.size()); c-- > 0;) {
            if (declarations[c].Empty()) candidates.push_back(c);
          }
        } else {
          ++marked;
          index.CandidatesOfMarked(marks[b], block, blockSize, candidates);
        }
        ASSERT_EQ(candidates, byHand) << "round " << round << " trial " << trial << " block " << b;
        index.Candidates(block, blockSize, candidates, true);
        ASSERT_EQ(candidates, byHand) << "round " << round << " trial " << trial << " block " << b;
        for (uint32_t c : byHand) {
          if (!declarations[c].Matches(block, blockSize) && !declarations[c].Empty()) ++pairMatches;
        }
      }
    }
  }
  EXPECT_GT(marked, 100u);
  EXPECT_GT(pairMatches, 100u);
}

// The wide pair test against a start-by-start one, for every count of starts
// up to 200 and pairs planted at every start.
TEST(HoldsPairStart, AgreesWithAStartByStartTest) {
  std::mt19937 random(7);
  Bytes bytes(260);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() % 3 == 0 ? 'k' : random());
  const auto byHand = [&](size_t starts) {
    for (size_t s = 0; s < starts; ++s) {
      if (bytes[s] == 'k' && bytes[s + 1] == 'o') return true;
    }
    return false;
  };
  for (size_t starts = 0; starts <= 200; ++starts) {
    EXPECT_EQ(HoldsPairStart(bytes.data(), starts, 'k', 'o'), byHand(starts)) << starts;
  }
  for (size_t at = 0; at < 200; ++at) {
    Bytes planted(bytes.size(), 'k');
    planted[at + 1] = 'o';
    for (size_t starts : {at, at + 1, size_t{200}}) {
      EXPECT_EQ(HoldsPairStart(planted.data(), starts, 'k', 'o'), starts > at) << at << " " << starts;
    }
  }
}

// The carvers whose saved form holds a permission for every kind they report:
// excluding any one kind changes the registered carver's saved form, the form
// loads and stores again to the same bytes, and a loaded carver keeps the
// exclusion whatever extension table it is given afterwards (a resume without
// the user's list).
TEST(PermissionSets, EveryKindIsSavedAndSurvivesALoad) {
  const std::set<std::string> families = {"CDeepRIFF", "CDeepMOV",    "CDeepASF", "CDeepMKV",  "CDeepOGG",
                                          "CDeepRMF",  "CDeepSQLITE", "CDeepDOC", "CDeepZIP",  "CDeepM2TS",
                                          "CDeepAAC",  "CDeepAIF",    "CDeepRFL", "CDeepKDBX", "CDeepIND"};
  // Permissions the saved form has no field for (a gate no saved scan meets).
  const std::set<std::pair<std::string, std::u16string>> unsaved = {{"CDeepAAC", u"mp3"}};
  std::set<std::string> seen;
  for (const CarverRegistration& row : TypedCarverTable()) {
    if (row.runtimeClass == nullptr || families.count(row.ClassName()) == 0) continue;
    seen.insert(row.ClassName());
    std::vector<std::u16string> keys = row.extensions;
    keys.insert(keys.end(), row.flagOnlyExtensions.begin(), row.flagOnlyExtensions.end());
    const auto formWithout = [&](const std::vector<std::u16string>& exclusions) {
      std::unique_ptr<CDeepAbstract> carver = row.make(nullptr);
      carver->SetExtensionFlags(keys, &exclusions);
      return StoreForm(*carver);
    };
    const Bytes everything = formWithout({});
    std::set<Bytes> forms = {everything};
    for (const std::u16string& key : keys) {
      const Bytes without = formWithout({key});
      const std::string name = std::string(row.ClassName()) + " without " + Utf8(key);
      if (unsaved.count({row.ClassName(), key}) != 0) {
        EXPECT_EQ(without, everything) << name;
        continue;
      }
      // Keys may share a flag (a ZIP "layout" is permitted by "zip"), so only
      // a change is asked for, not a form of its own.
      EXPECT_NE(without, everything) << name;
      forms.insert(without);

      std::unique_ptr<CDeepAbstract> loaded = row.make(nullptr);
      ASSERT_TRUE(LoadForm(*loaded, without)) << name;
      loaded->SetExtensionTable(keys, nullptr);
      EXPECT_EQ(StoreForm(*loaded), without) << name << ": the loaded carver lost its exclusion";
    }
    EXPECT_GT(forms.size(), 2u) << row.ClassName() << ": its kinds' permissions are not saved";
  }
  EXPECT_EQ(seen, families);
}

// The set on its own: fields and an array, copied whole or by key, archived
// in runs in the order declared.
struct ToyCarver {
  bool ExtensionAllowed(std::u16string_view key) const { return key != u"b" && key != u"d"; }
  bool a = false, b = true;
  int32_t wide = 7;
  std::array<bool, 3> array{};
};

TEST(PermissionSets, SetCopyAndArchiveFollowTheDeclaration) {
  const PermissionSet<ToyCarver> fields = {{u"a", &ToyCarver::a}, {u"b", &ToyCarver::b}};
  const PermissionSet<ToyCarver, int32_t> wide = {{u"d", &ToyCarver::wide}};
  const PermissionSet<ToyCarver> array([](ToyCarver& toy) { return toy.array.data(); },
                                       std::vector<std::u16string_view>{u"c", u"d", u"e"});
  ToyCarver toy;
  fields.Set(toy);
  wide.Set(toy);
  array.Set(toy);
  EXPECT_TRUE(toy.a);
  EXPECT_FALSE(toy.b);
  EXPECT_EQ(toy.wide, 0);
  EXPECT_EQ(toy.array, (std::array<bool, 3>{true, false, true}));

  ToyCarver some;
  array.CopyInto(toy, some, {u"e"});
  EXPECT_EQ(some.array, (std::array<bool, 3>{false, false, true}));
  ToyCarver all;
  fields.CopyInto(toy, all);
  array.CopyInto(toy, all);
  EXPECT_TRUE(all.a);
  EXPECT_FALSE(all.b);
  EXPECT_EQ(all.array, toy.array);
  EXPECT_EQ(all.wide, 7);  // not copied: another set

  MemorySink sink;
  Archive ar = Archive::ForStoring(sink);
  ArchiveFields out(ar);
  array.Archive(fields.Archive(out, toy), toy, 1);
  wide.Archive(out, toy);
  ar.Flush();
  // a, b, the array's d and e, then the wide flag in four bytes.
  EXPECT_EQ(sink.bytes(), (Bytes{1, 0, 0, 1, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace qx::test
