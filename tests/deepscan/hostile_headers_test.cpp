// Headers repeated with no end, and headers that claim more than the disk
// holds: the carving work stays a few passes over the image (counted in
// blocks fed to carves, not in time), and the bytes reported stay within a
// few times the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_order.h"
#include "deepscan/deep_scanner.h"
#include "deepscan/volume_reader.h"
#include "tests/deepscan/carver_samples.h"
#include "tests/deepscan/scan_harness.h"

namespace qx::test {
namespace {

constexpr uint32_t kBlock = 512;
constexpr uint32_t kChunk = 65536;
constexpr size_t kMost = CDeepAbstract::kMostCarvesOfAKind;
// A few passes over the image, whatever the bound is tuned to.
static_assert(kMost >= 2 && kMost <= 8);

struct ScanRun {
  uint64_t blocks = 0;
  uint64_t feeds = 0;
  uint64_t crowdedOut = 0;
  uint64_t claimsRefused = 0;
  size_t mostOfOneKind = 0;  // carves of one class in progress after a chunk
  std::vector<std::unique_ptr<CAbstractFile>> found;
};

// Scans `image` (whole blocks) chunk by chunk as the deep scan does, with a
// zero look-behind block before the first chunk.
ScanRun ScanChunks(const Bytes& image) {
  Bytes buffer(kBlock, 0);
  buffer.insert(buffer.end(), image.begin(), image.end());
  MemoryVolumeReader volume(image, kBlock);
  CDeepScanner scanner(&volume, nullptr);
  ScanRun run;
  run.blocks = image.size() / kBlock;
  for (size_t at = 0; at < image.size(); at += kChunk) {
    const auto length = static_cast<int32_t>(std::min<size_t>(kChunk, image.size() - at));
    auto& files = scanner.ScanBuffer(buffer.data() + kBlock + at, length, at / kBlock);
    for (auto& file : files) run.found.push_back(std::move(file));
    files.clear();
    std::map<std::u16string, size_t> byClass;
    for (const auto& carve : scanner.ActiveCarves()) {
      run.mostOfOneKind = std::max(run.mostOfOneKind, ++byClass[ClassNameOf(*carve)]);
    }
  }
  run.feeds = scanner.CarveFeeds();
  run.crowdedOut = scanner.CarvesCrowdedOut();
  run.claimsRefused = scanner.ClaimsRefused();
  return run;
}

// `blockStart` at the first byte of every block of `size` bytes of filler.
Bytes HeaderAtEveryBlock(const Bytes& blockStart, size_t size, uint64_t seed) {
  Bytes image = Filler(size, seed);
  for (size_t at = 0; at < size; at += kBlock)
    std::copy_n(blockStart.begin(), std::min<size_t>(blockStart.size(), kBlock), image.begin() + at);
  return image;
}

Bytes Text(const char* text) { return Bytes(text, text + std::strlen(text)); }

// A whole block of 8-byte "free" atoms whose first is a "skip": every block a
// movie's first atom, and every atom leading to the next.
Bytes SkipThenFreeAtoms() {
  Bytes block;
  for (uint32_t at = 0; at < kBlock; at += 8) {
    const uint8_t atom[8] = {0, 0, 0, 8, 'f', 'r', 'e', 'e'};
    block.insert(block.end(), atom, atom + 8);
  }
  std::memcpy(block.data() + 4, "skip", 4);
  return block;
}

TEST(HostileHeaders, AHeaderAtEveryBlockWithNoEndCostsAFewPassesOverTheImage) {
  struct Case {
    const char* kind;
    Bytes blockStart;
    // Carves a header starts: the oldest of a kind make room for newer ones.
    bool crowds;
  };
  // A GIF's image data whose sub-block lengths are never 0 never ends: the
  // filler after the header holds no 0 byte.
  const Bytes gifHeader = {'G', 'I', 'F', '8', '9', 'a', 1, 1, 1, 1, 0x80, 1, 1, 0x11, 0x22,
                           0x33, 0x44, 0x55, 0x66, ',', 1, 1, 1, 1, 1, 1, 1, 1, 0x01, 2};
  const Case cases[] = {
      {"PDF with no %%EOF", Text("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"), true},
      {"GIF with no trailer", gifHeader, true},
      {"afphoto with no IEND",
       {0x00, 0xFF, 0x4B, 0x41, 0x0A, 0x00, 0x00, 0x00, 'n', 's', 'r', 'P', '#', 'I', 'n', 'f'},
       true},
      // Each block's "skip" is an atom of the chain the first carve walks.
      {"MOV in a chain of small atoms", SkipThenFreeAtoms(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Bytes image = HeaderAtEveryBlock(c.blockStart, 1 << 20, 71);
    for (size_t i = c.blockStart.size(); i < image.size(); ++i) {
      if (image[i] == 0 && i % kBlock >= c.blockStart.size()) image[i] = 1;
    }
    const ScanRun run = ScanChunks(image);
    EXPECT_LE(run.mostOfOneKind, kMost);
    EXPECT_LE(run.feeds, kMost * run.blocks);
    if (c.crowds) {
      EXPECT_GT(run.crowdedOut, run.blocks / 2);
    } else {
      EXPECT_LE(run.feeds, run.blocks);
    }
  }
}

// A movie whose "mdat" atom begins at a block of its own: that block starts
// no second movie, as an atom of the chain above starts none.
TEST(HostileHeaders, AMoviesOwnAtomAtABlockStartStartsNoOtherMovie) {
  Bytes movie = {0, 0, 0, 0x14, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0, 0, 2, 0, 'q', 't', ' ', ' '};
  auto atom = [&](const char* type, uint32_t size) {
    Bytes header(8);
    StoreBe32(header.data(), size);
    std::memcpy(header.data() + 4, type, 4);
    Bytes body = Filler(size - 8, size);
    movie.insert(movie.end(), header.begin(), header.end());
    movie.insert(movie.end(), body.begin(), body.end());
  };
  atom("free", kBlock - static_cast<uint32_t>(movie.size()));
  atom("mdat", 3 * kBlock);
  atom("moov", 200);
  Bytes image = Filler(64 << 10, 75);
  Plant(image, 4 * kBlock, movie);
  const ScanRun run = ScanChunks(image);
  ASSERT_EQ(run.found.size(), 1u);
  EXPECT_EQ(run.found[0]->size, movie.size());
  EXPECT_EQ(run.found[0]->place->extents.at(0).start, 4u);
}

// The first block of a file of the families whose samples come from tools
// (seconds of their runs for one block each), made here; empty for others.
Bytes HandMadeFirstBlock(std::string_view className) {
  Bytes block;
  if (className == "CDeepSQLITE") {
    block = Text("SQLite format 3");
    block.resize(100, 0);
    block[16] = 0x02;  // 512-byte pages
    block[18] = block[19] = 1;
    block[21] = 64, block[22] = 32, block[23] = 32;
    StoreBe32(block.data() + 28, 1u << 20);  // pages in the database
  } else if (className == "CDeepMOV") {
    // "ftyp", then an "mdat" of 1 MiB: the carve waits for the atom after it.
    block = {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0,
             'i', 's', 'o', 'm', 'm', 'p', '4', '2', 0, 0x10, 0, 0, 'm', 'd', 'a', 't'};
  } else if (className == "CDeepZIP") {
    // A stored member whose sizes follow it in a data descriptor.
    block = {'P', 'K', 3, 4, 20, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 'a'};
  } else if (className == "CDeepRIFF") {
    block = {'R', 'I', 'F', 'F', 0, 0, 0x10, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
  } else if (className == "CDeepALS") {
    block = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 3};  // a gzip stream
  } else if (className == "CDeepDJVU") {
    block = {'A', 'T', '&', 'T', 'F', 'O', 'R', 'M', 0, 0x10, 0, 0, 'D', 'J', 'V', 'U'};
  }
  return block;
}

// Every carver family, fed the first block of one of its own files at every
// block: no kind ever keeps more carves than the bound, whatever its carves
// do with the blocks that follow.
TEST(HostileHeaders, EveryFamilysFirstBlockRepeatedKeepsTheBound) {
  for (const CarverSampleBuilder& builder : CarverSampleBuilders()) {
    Bytes firstBlock = HandMadeFirstBlock(builder.className);
    if (firstBlock.empty()) {
      const std::vector<CarverSample> samples = builder.build(4);
      if (samples.empty()) continue;
      const Bytes& file = samples.front().file;
      firstBlock.assign(file.begin(), file.begin() + static_cast<ptrdiff_t>(std::min<size_t>(kBlock, file.size())));
    }
    SCOPED_TRACE(builder.className);
    const ScanRun run = ScanChunks(HeaderAtEveryBlock(firstBlock, 256 << 10, 72));
    EXPECT_LE(run.mostOfOneKind, kMost);
    EXPECT_LE(run.feeds, 4 * kMost * run.blocks);
  }
}

// A WAVE header every 16 KiB, each claiming 2 MiB of a 4 MiB image: the files
// reported hold at most the bound's number of copies of the image, and the
// last ones are cut where the image ends.
TEST(HostileHeaders, ClaimedSizesReportNoMoreThanTheImageCanGive) {
  constexpr size_t kImage = 4 << 20;
  constexpr uint32_t kClaim = 2 << 20;
  Bytes header = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0};
  StoreLe32(header.data() + 4, kClaim - 8);
  Bytes image = Filler(kImage, 73);
  for (size_t at = 0; at < kImage; at += 16 << 10) std::copy(header.begin(), header.end(), image.begin() + at);
  const ScanRun run = ScanChunks(image);
  uint64_t reported = 0;
  for (const auto& file : run.found) {
    reported += file->size;
    const uint64_t first = file->place->extents.at(0).start * kBlock;
    ASSERT_LE(first + file->size, kImage) << Utf8(file->GetPath());
    EXPECT_EQ(file->condition == ConditionIncomplete, file->size < kClaim) << Utf8(file->GetPath());
  }
  EXPECT_GT(run.found.size(), kMost);
  EXPECT_LE(reported, kMost * kImage);
  EXPECT_GT(run.claimsRefused, 0u);

  // One header alone near the end keeps the bytes there are, marked cut short.
  Bytes lone = Filler(kImage, 74);
  std::copy(header.begin(), header.end(), lone.end() - (64 << 10));
  const ScanRun cut = ScanChunks(lone);
  ASSERT_EQ(cut.found.size(), 1u);
  EXPECT_EQ(cut.found[0]->size, 64u << 10);
  EXPECT_EQ(cut.found[0]->condition, ConditionIncomplete);
}

}  // namespace
}  // namespace qx::test
