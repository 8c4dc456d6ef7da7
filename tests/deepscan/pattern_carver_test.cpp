// The pattern carver's six built-in types on synthetic files placed at block
// starts: size fields, footers (also split over blocks and chunks), skips, and
// the counter the six types share.
#include <gtest/gtest.h>

#include "common/byte_order.h"
#include "deepscan/carvers/deep_smart.h"
#include "deepscan/deep_scanner.h"
#include "tests/deepscan/scan_harness.h"

namespace qx::test {
namespace {

constexpr uint32_t kBlock = 512;

Bytes Le32(uint32_t v) {
  Bytes out(4);
  StoreLe32(out.data(), v);
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes VocFile(size_t bodyBytes) {
  Bytes header = {'C', 'r', 'e', 'a', 't', 'i', 'v', 'e', ' ', 'V', 'o', 'i', 'c', 'e', ' ', 'F', 'i', 'l', 'e', 0x1A};
  Bytes body(bodyBytes, 0x33);
  return Concat({header, body, {0x07, 0x00, 0x00, 0x00, 0x00}});
}

TEST(PatternCarver, VocFooterSplitAcrossBlocksAndChunks) {
  for (uint32_t chunk : {65536u, kBlock}) {
    // Two footer bytes end block 2 of the file, three begin block 3.
    const Bytes voc = VocFile(3 * kBlock - 2 - 20);
    Bytes image = Filler(16 * kBlock, 3);
    Plant(image, 4 * kBlock, voc);
    ScanOptions options;
    options.chunkBytes = chunk;
    const auto found = ScanImage(image, options);
    ASSERT_EQ(found.size(), 1u) << chunk;
    EXPECT_EQ(found[0].path, "\\Audio\\voc\\file000000.voc");
    EXPECT_TRUE(found[0].content == AsString(voc));
  }
}

TEST(PatternCarver, HpgEndingRightAfterItsHeader) {
  Bytes image = Filler(8 * kBlock, 4);
  Plant(image, kBlock, Bytes{'I', 'N', ';', 0x0D, 'S', 'P', '1', ';', 0x0D, 0x00});
  const auto found = ScanImage(image);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, 9u);
  EXPECT_EQ(found[0].path, "\\Documents\\hpg\\file000000.hpg");
}

TEST(PatternCarver, BikSizeFieldPlusEight) {
  Bytes image = Filler(8 * kBlock, 5);
  Plant(image, 2 * kBlock, Concat({{'B', 'I', 'K', 'i'}, Le32(1000)}));
  Plant(image, 5 * kBlock, Concat({{'B', 'I', 'K', 'i'}, Le32(0)}));
  const auto found = ScanImage(image);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, 1008u);
  EXPECT_EQ(found[0].startBlock, 2u);
  EXPECT_EQ(found[0].path, "\\Video\\bik\\file000000.bik");
}

TEST(PatternCarver, ThreeDsNeedsItsWholeSecondPattern) {
  const Bytes second = {0x02, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00};
  for (size_t wrong = 0; wrong <= second.size(); ++wrong) {
    Bytes file = Concat({{'M', 'M'}, Le32(2000), second});
    if (wrong < second.size()) file[6 + wrong] ^= 0x40;
    Bytes image = Filler(8 * kBlock, 6);
    Plant(image, 0, file);
    EXPECT_EQ(ScanImage(image).size(), wrong < second.size() ? 0u : 1u) << wrong;
  }
}

TEST(PatternCarver, TwoAfphotoHeadersStartTwoCarves) {
  const Bytes header = {0x00, 0xFF, 0x4B, 0x41, 0x0A, 0x00, 0x00, 0x00, 'n', 's', 'r', 'P', '#', 'I', 'n', 'f'};
  const Bytes footer = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  // Skip 100 bytes, then the footer at 6000; the second file lies inside the first.
  Bytes first = Concat({header, Bytes(8, 0x44), Le32(100)});
  first.resize(6000, 0x44);
  first = Concat({first, footer});
  Bytes image = Filler(32 * kBlock, 7);
  Plant(image, 0, first);
  Bytes second = Concat({header, Bytes(8, 0x44), Le32(0)});
  second.resize(1000, 0x44);
  Plant(image, 8 * kBlock, second);
  const auto found = ScanImage(image);
  ASSERT_EQ(found.size(), 2u);
  // Both end at the same footer; the inner one starts 4 KiB later.
  EXPECT_EQ(found[0].startBlock, 8u);
  EXPECT_EQ(found[0].size, 6012u - 8 * kBlock);
  EXPECT_EQ(found[1].startBlock, 0u);
  EXPECT_EQ(found[1].size, first.size());
  // One counter for all pattern types.
  EXPECT_EQ(found[0].path, "\\Pictures\\afphoto\\file000000.afphoto");
  EXPECT_EQ(found[1].path, "\\Pictures\\afphoto\\file000001.afphoto");
}

// A skip that ends within the footer's length of a block's end still holds:
// a footer inside the skipped bytes (an embedded PNG's end, say) is not the
// file's end, and one that begins in the skip's last bytes is found.
TEST(PatternCarver, SkipEndingNearABlockEndIsKept) {
  const Bytes header = {0x00, 0xFF, 0x4B, 0x41, 0x0A, 0x00, 0x00, 0x00, 'n', 's', 'r', 'P', '#', 'I', 'n', 'f'};
  const Bytes footer = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  for (uint32_t beforeEdge = 0; beforeEdge <= footer.size(); ++beforeEdge) {
    const uint32_t skip = 3 * kBlock - beforeEdge;
    Bytes file = Concat({header, Bytes(8, 0x44), Le32(skip)});
    file.resize(5000, 0x44);
    std::copy(footer.begin(), footer.end(), file.begin() + 2 * kBlock + 100);  // inside the skip
    std::copy(footer.begin(), footer.end(), file.begin() + 4000);              // the file's end
    file.resize(4000 + footer.size());
    Bytes image = Filler(32 * kBlock, 11);
    Plant(image, 4 * kBlock, file);
    const auto found = ScanImage(image);
    ASSERT_EQ(found.size(), 1u) << beforeEdge;
    EXPECT_EQ(found[0].size, file.size()) << beforeEdge;
  }
  // The footer's first bytes are the skip's last ones.
  for (uint32_t inSkip = 1; inSkip < footer.size(); ++inSkip) {
    const uint32_t skip = 3 * kBlock - 4;
    Bytes file = Concat({header, Bytes(8, 0x44), Le32(skip)});
    file.resize(skip - inSkip, 0x44);
    file = Concat({file, footer});
    Bytes image = Filler(32 * kBlock, 12);
    Plant(image, 4 * kBlock, file);
    const auto found = ScanImage(image);
    ASSERT_EQ(found.size(), 1u) << inSkip;
    EXPECT_EQ(found[0].size, file.size()) << inSkip;
  }
}

TEST(PatternCarver, FooterIsNeverFoundBeforeTheFileStarts) {
  // An afphoto whose skip field is 0, right after a block ending with the
  // footer's first bytes: the look-behind must not reach into that block.
  const Bytes header = {0x00, 0xFF, 0x4B, 0x41, 0x0A, 0x00, 0x00, 0x00, 'n', 's', 'r', 'P', '#', 'I', 'n', 'f'};
  Bytes image = Filler(16 * kBlock, 8);
  const Bytes footerStart = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60};
  Plant(image, 4 * kBlock - footerStart.size(), footerStart);
  Bytes file = Concat({header, Bytes(8, 0x55), Le32(0)});
  file[16] = 0x82;  // would complete the footer with the bytes before the file
  Plant(image, 4 * kBlock, file);
  for (const Carved& carved : ScanImage(image)) EXPECT_GE(carved.size, 28u);
}

TEST(PatternCarver, FooterLookBehindStaysInsideTheGuaranteedBlock) {
  // A loaded definition with a footer longer than the block: the bytes more
  // than one block before those fed are not the carver's to read (a fuzzed
  // saved scan read before its buffer here).
  MemoryVolumeReader volume(Bytes(64 * 16, 0x31), 16);
  CDeepScanner scanner(&volume, nullptr);
  auto carve = std::make_unique<CDeepSmart>(&scanner, 1);
  Bytes footer(17, 0xAB);
  footer.push_back(0x31);  // ends on the block's first byte, begins 17 bytes before it
  carve->footer = footer;
  carve->extension = u"voc";
  carve->size = 1000;
  CDeepAbstract* started = scanner.RegisteredCarvers().back()->StartCarve(std::move(carve));
  // [4 bytes][16-byte look-behind block][16-byte block]: the footer would
  // need one byte before the look-behind block.
  Bytes buffer(4 + 16 + 16, 0xAB);
  std::fill(buffer.begin() + 20, buffer.end(), 0x31);
  started->FeedBlock(buffer.data() + 20, 16, 5);
  EXPECT_TRUE(scanner.FoundFiles().empty());
  EXPECT_EQ(started->size, 1016u);
}

TEST(PatternCarver, SharedCounterAcrossTypes) {
  Bytes image = Filler(16 * kBlock, 9);
  Plant(image, 0, Concat({{'B', 'I', 'K', 'i'}, Le32(100)}));
  Plant(image, 2 * kBlock, Bytes{'I', 'N', ';', 0x0D, 'S', 'P', '1', ';', 0x0D, 'x', 0x00});
  const auto found = ScanImage(image);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].path, "\\Video\\bik\\file000000.bik");
  EXPECT_EQ(found[1].path, "\\Documents\\hpg\\file000001.hpg");
}

TEST(PatternCarver, CarveWithoutFooterIsDroppedAtTheLargestSize) {
  Bytes image = Filler(64 * kBlock, 10);
  for (auto& b : image)
    if (b == 0) b = 1;
  Plant(image, 0, Bytes{'I', 'N', ';', 0x0D, 'S', 'P', '1', ';', 0x0D});
  MemoryVolumeReader volume(image, kBlock);
  CDeepScanner scanner(&volume, nullptr);
  scanner.maxFileSize = 10 * kBlock;
  AreaScan scan(scanner, volume);
  size_t files = 0;
  scan.Run({{0, 64}}, {}, [&](auto& found) { files += found.size(); });
  EXPECT_EQ(files, 0u);
  EXPECT_TRUE(scanner.ActiveCarves().empty());
}

}  // namespace
}  // namespace qx::test
