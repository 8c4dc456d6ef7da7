// The JPEG carver on hand-built pictures: where a picture ends, what is
// dropped, marker headers and the end marker split over block boundaries, and
// the Exif walk with its names.
#include <gtest/gtest.h>

#include <chrono>

#include "common/byte_order.h"
#include "deepscan/carvers/carve_jpg.h"
#include "tests/deepscan/jpeg_builder.h"
#include "tests/deepscan/scan_harness.h"

namespace qx::test {
namespace {

constexpr uint32_t kBlock = 512;

Bytes ImageWith(const Bytes& picture, uint64_t offset, size_t imageSize = 64 * 1024) {
  Bytes image = Filler(imageSize, 99);
  Plant(image, offset, picture);
  return image;
}

TEST(JpegCarver, PictureOf600BytesIsCarvedExactly) {
  JpegBuilder jpeg;
  jpeg.Padding(0xE0, 20).Padding(0xDB, 70).ScanAndEnd(600 - 2 - 20 - 70 - 10 - 2);
  ASSERT_EQ(jpeg.size(), 600u);
  const auto found = ScanImage(ImageWith(jpeg.bytes(), 4 * kBlock));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, "\\Pictures\\jpg\\file000000.jpg");
  EXPECT_EQ(found[0].size, 600u);
  EXPECT_EQ(found[0].startBlock, 4u);
  EXPECT_EQ(found[0].lengthBlocks, 2u);
  EXPECT_TRUE(found[0].content == AsString(jpeg.bytes()));
}

TEST(JpegCarver, PictureOf512BytesOrLessIsDropped) {
  for (size_t total : {500u, 512u}) {
    JpegBuilder jpeg;
    jpeg.Padding(0xE0, 20).ScanAndEnd(total - 2 - 20 - 10 - 2);
    ASSERT_EQ(jpeg.size(), total);
    EXPECT_TRUE(ScanImage(ImageWith(jpeg.bytes(), 0)).empty()) << total;
  }
}

TEST(JpegCarver, StartNotFollowedByAMarkerIsDropped) {
  JpegBuilder jpeg;
  jpeg.Padding(0xE0, 20).ScanAndEnd(2000);
  Bytes broken = jpeg.bytes();
  broken[2] = 0x00;  // FF D8 00 ...
  EXPECT_TRUE(ScanImage(ImageWith(broken, 0)).empty());
}

// A marker header that starts `before` bytes before a block boundary (so that
// 1, 2 or 3 of its bytes lie in the first block, or none or all four), for an
// ordinary segment and for the start of scan; with one block per chunk too,
// so the boundary is also a chunk boundary.
struct SplitCase {
  uint8_t code;
  size_t before;
  uint32_t chunkBytes;
};

class JpegSplitHeader : public ::testing::TestWithParam<SplitCase> {};

TEST_P(JpegSplitHeader, IsGatheredAndEveryByteCountedOnce) {
  const SplitCase c = GetParam();
  JpegBuilder jpeg;
  // FF D8 (2) + APP0 padding puts the next header at kBlock - before.
  const size_t app0 = kBlock - c.before - 2;
  jpeg.Padding(0xE0, app0);
  if (c.code != 0xDA) jpeg.Padding(c.code, 300);
  jpeg.ScanAndEnd(900);
  ScanOptions options;
  options.chunkBytes = c.chunkBytes;
  const auto found = ScanImage(ImageWith(jpeg.bytes(), 8 * kBlock), options);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, jpeg.size());
  EXPECT_TRUE(found[0].content == AsString(jpeg.bytes()));
}

INSTANTIATE_TEST_SUITE_P(Boundaries, JpegSplitHeader,
                         ::testing::Values(SplitCase{0xDB, 0, 65536}, SplitCase{0xDB, 1, 65536},
                                           SplitCase{0xDB, 2, 65536}, SplitCase{0xDB, 3, 65536},
                                           SplitCase{0xDB, 4, 65536}, SplitCase{0xDA, 0, 65536},
                                           SplitCase{0xDA, 1, 65536}, SplitCase{0xDA, 2, 65536},
                                           SplitCase{0xDA, 3, 65536}, SplitCase{0xDA, 4, 65536},
                                           SplitCase{0xDB, 1, kBlock}, SplitCase{0xDB, 3, kBlock},
                                           SplitCase{0xDA, 2, kBlock}, SplitCase{0xE1, 2, kBlock}));

TEST(JpegCarver, EndMarkerSplitAcrossBlocksEndsThePicture) {
  // Make the FF of FF D9 the last byte of a block.
  for (size_t dataBytes = 1400; dataBytes < 1400 + kBlock; ++dataBytes) {
    JpegBuilder jpeg;
    jpeg.Padding(0xE0, 20).ScanAndEnd(dataBytes);
    if ((jpeg.size() - 1) % kBlock != 0) continue;
    const auto found = ScanImage(ImageWith(jpeg.bytes(), 0));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].content == AsString(jpeg.bytes()));
    return;
  }
  FAIL() << "no size put FF at a block end";
}

TEST(JpegCarver, StartInsideAPictureStartsASecondCarve) {
  JpegBuilder inner;
  inner.Padding(0xE0, 20).ScanAndEnd(1500, 3);
  // The outer picture's scan data holds the inner picture at a block start:
  // the outer one ends at the inner one's end marker, both are reported.
  JpegBuilder outer;
  outer.Padding(0xE0, 20).Segment(0xDA, {0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
  Bytes filler(2 * kBlock - outer.size(), 0x21);
  outer.Raw(filler).Raw(inner.bytes());
  const auto found = ScanImage(ImageWith(outer.bytes(), 0));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].startBlock, 2u);  // the inner one ends first (it is fed first: later carve)
  EXPECT_TRUE(found[0].content == AsString(inner.bytes()));
  EXPECT_EQ(found[1].startBlock, 0u);
  EXPECT_TRUE(found[1].content == AsString(outer.bytes()));
}

TEST(JpegCarver, ExifPixelSizeAndNamesFromTags) {
  const bool le = false;
  JpegBuilder jpeg;
  jpeg.Segment(0xE1, ExifPayload({AsciiEntry(0x010E, "/Users/Ann/Holiday.JPG"), LongEntry(0xA002, 640, le),
                                  LongEntry(0xA003, 480, le)},
                                 le))
      .ScanAndEnd(3000);
  const auto found = ScanImage(ImageWith(jpeg.bytes(), 0));
  ASSERT_EQ(found.size(), 1u);
  // Lower-cased; the folders of the embedded path do not become folders here.
  EXPECT_EQ(found[0].path, "\\Pictures\\jpg\\holiday.jpg");
  EXPECT_TRUE(found[0].content == AsString(jpeg.bytes()));
}

TEST(JpegCarver, NamesThatClimbOutAreReducedToOneComponent) {
  for (const std::string& text : {std::string("/../../etc/cron.d/x"), std::string("\\..\\..\\boot\\.."),
                                  std::string("/a/./b/../c.jpg")}) {
    JpegBuilder jpeg;
    jpeg.Segment(0xE1, ExifPayload({AsciiEntry(0x010E, text)}, false)).ScanAndEnd(2000);
    const auto found = ScanImage(ImageWith(jpeg.bytes(), 0));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path.find(".."), std::string::npos) << found[0].path;
    EXPECT_EQ(found[0].path.rfind("\\Pictures\\jpg\\", 0), 0u) << found[0].path;
    EXPECT_EQ(std::count(found[0].path.begin(), found[0].path.end(), '\\'), 3) << found[0].path;
  }
}

class ExifWalk : public ::testing::Test {
 protected:
  MemoryVolumeReader volume{Bytes(4096), 512};
  CDeepScanner scanner{&volume, nullptr};
  CDeepJPG carver{&scanner, 0};
};

TEST_F(ExifWalk, DescriptionThenDocumentNameKeepsTheFirstThenTag0816Replaces) {
  Bytes tiff = TiffBlock({AsciiEntry(0x010E, "/Trip/IMG_1.JPG"), AsciiEntry(0x010D, "/other/doc.jpg")}, false);
  carver.ParseExifIfd(8, tiff.data(), static_cast<uint32_t>(tiff.size()));
  EXPECT_EQ(Utf8(carver.customName), "img_1.jpg");
  tiff = TiffBlock({AsciiEntry(0x0816, "/Later/Name.jpg")}, false);
  carver.ParseExifIfd(8, tiff.data(), static_cast<uint32_t>(tiff.size()));
  EXPECT_EQ(Utf8(carver.customName), "name.jpg");
}

TEST_F(ExifWalk, PixelSizeInBothByteOrdersAsShortOrLong) {
  for (bool be : {false, true}) {
    carver.pixelWidth = carver.pixelHeight = 0;
    Bytes shortWidth(2);
    shortWidth[be ? 1 : 0] = 0x80;
    shortWidth[be ? 0 : 1] = 0x02;  // 640
    Bytes tiff = TiffBlock({{0xA002, 3, 1, shortWidth}, LongEntry(0xA003, 480, be)}, be);
    carver.exifBigEndian = be;
    carver.ParseExifIfd(8, tiff.data(), static_cast<uint32_t>(tiff.size()));
    EXPECT_EQ(carver.pixelWidth, 640u) << be;
    EXPECT_EQ(carver.pixelHeight, 480u) << be;
  }
}

TEST_F(ExifWalk, DirectoriesPointingBackOrAtThemselvesAreNotWalkedAgain) {
  // Next-IFD offset 8: the directory itself.
  Bytes tiff = TiffBlock({LongEntry(0x8769, 8, false), LongEntry(0xA002, 77, false)}, false, 8);
  const auto start = std::chrono::steady_clock::now();
  carver.ParseExifIfd(8, tiff.data(), static_cast<uint32_t>(tiff.size()));
  EXPECT_EQ(carver.pixelWidth, 77u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(ExifWalk, ManyPointersToOneChainFinishQuickly) {
  // 255 directories, each with pointer entries to every later one: a walk
  // without a visited set would take exponential time.
  const uint32_t count = 40;
  const uint32_t dirSize = 2 + 12 * count + 4;
  Bytes tiff(8 + 255 * dirSize + 64, 0);
  tiff[0] = tiff[1] = 'I';
  tiff[2] = 42;
  tiff[4] = 8;
  for (uint32_t d = 0; d < 255; ++d) {
    const uint32_t at = 8 + d * dirSize;
    tiff[at] = static_cast<uint8_t>(count);
    for (uint32_t e = 0; e < count; ++e) {
      const uint32_t entry = at + 2 + 12 * e;
      tiff[entry] = 0x69;
      tiff[entry + 1] = 0x87;  // 0x8769
      tiff[entry + 2] = 4;
      tiff[entry + 4] = 1;
      const uint32_t target = 8 + std::min<uint32_t>(d + 1 + e % 3, 254) * dirSize;
      StoreLe32(tiff.data() + entry + 8, target);
    }
  }
  const auto start = std::chrono::steady_clock::now();
  carver.ParseExifIfd(8, tiff.data(), static_cast<uint32_t>(tiff.size()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(ExifWalk, OffsetsNearTheTopOfTheRangeReadNothingOutside) {
  Bytes tiff = TiffBlock({{0x010E, 2, 100, {0xF0, 0xFF, 0xFF, 0xFF}},
                          {0x8769, 4, 0x40000000, {0xF8, 0xFF, 0xFF, 0xFF}},
                          LongEntry(0x8825, 0xFFFFFFF0u, false)},
                         false, 0xFFFFFFFFu);
  carver.ParseExifIfd(8, tiff.data(), static_cast<uint32_t>(tiff.size()));
  EXPECT_TRUE(carver.customName.empty());
}

}  // namespace
}  // namespace qx::test
