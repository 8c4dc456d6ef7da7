// The MPEG audio carvers on hand-made frame chains: frame lengths from the
// standard's tables, chains that start and end, headers split over blocks,
// the ID3 tags at both ends, and the saved form.
#include <gtest/gtest.h>

#include "deepscan/carvers/carve_mpeg_audio.h"
#include "tests/deepscan/picture_files.h"
#include "tests/deepscan/samples/mpeg_audio_samples.h"
#include "tests/deepscan/samples/sample_bytes.h"
#include "tests/deepscan/scan_harness.h"

namespace qx::test {

namespace {

constexpr uint32_t kBlock = 512;

Bytes ZeroImageWith(const Bytes& file, uint64_t offset) {
  Bytes image(64 * 1024, 0);
  Plant(image, offset, file);
  return image;
}

TEST(MpegAudio, FrameLengthsFollowTheStandardsTables) {
  struct Case {
    uint8_t b1, b2;
    uint32_t length;
  } cases[] = {
      {0xFB, 0x90, 417},  // MPEG-1 layer III 128 kbit/s 44100 Hz
      {0xFB, 0x92, 418},  // with padding
      {0xFD, 0x90, 522},  // MPEG-1 layer II 160 kbit/s: 144 x 160000 / 44100
      {0xFF, 0x90, 312},  // MPEG-1 layer I 288 kbit/s: (12 x 288000 / 44100) x 4
      {0xF3, 0x80, 208},  // MPEG-2 layer III 64 kbit/s 22050 Hz: 72 x 64000 / 22050
      {0xE3, 0x80, 417},  // MPEG-2.5 layer III 64 kbit/s 11025 Hz: 72 x 64000 / 11025
      {0xFB, 0x00, 0},    // free format
      {0xFB, 0xF0, 0},    // bit-rate index 15
      {0xFB, 0x9C, 0},    // sample-rate index 3
      {0xEB, 0x90, 0},    // reserved version
      {0xF9, 0x90, 0},    // reserved layer
  };
  for (const Case& c : cases) {
    const uint8_t header[4] = {0xFF, c.b1, c.b2, 0};
    EXPECT_EQ(CDeepAAC::MpegFrameLength(header), c.length) << std::hex << int(c.b1) << " " << int(c.b2);
  }
}

TEST(MpegAudio, TwoFramesAreTooShortThreeAreReported) {
  EXPECT_TRUE(ScanImage(ZeroImageWith(MpegFrames({0xFF, 0xFB, 0x90, 0}, 417, 2, 1, 1), 2 * kBlock)).empty());
  const Bytes three = MpegFrames({0xFF, 0xFB, 0x90, 0}, 417, 3, 1, 1);
  const auto found = ScanImage(ZeroImageWith(three, 2 * kBlock));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, "\\Audio\\mpa\\file000000.mpa");
  EXPECT_EQ(found[0].size, 3 * 417u);
}

TEST(MpegAudio, HeadersSplitOverBlocksAreGathered) {
  // An ID3v2 tag at block 2 sized so that the first frame header starts 1 to
  // 8 bytes before the boundary of block 4; later headers fall elsewhere.
  for (uint32_t before = 1; before <= 8; ++before) {
    const Bytes file =
        Join({Id3v2Tag(1014 - before, false, before), MpegFrames({0xFF, 0xFB, 0x90, 0}, 417, 6, 2, 1)});
    const auto found = ScanImage(ZeroImageWith(file, 2 * kBlock));
    ASSERT_EQ(found.size(), 1u) << before;
    EXPECT_EQ(found[0].size, file.size()) << before;
  }
}

TEST(MpegAudio, Id3TagSizeCountsTheFooter) {
  for (bool footer : {false, true}) {
    const Bytes file = Join({Id3v2Tag(1000, footer, 3), MpegFrames({0xFF, 0xFB, 0x90, 0}, 417, 4, 4, 1)});
    ASSERT_EQ(file.size(), (footer ? 1020u : 1010u) + 4 * 417);
    ScanOptions options;
    options.exclusions = {u"mpa"};
    const auto found = ScanImage(ZeroImageWith(file, 2 * kBlock), options);
    ASSERT_GE(found.size(), 1u) << footer;
    EXPECT_EQ(found[0].path, "\\Audio\\mp3\\file000000.mp3");
    EXPECT_EQ(found[0].size, file.size()) << footer;
  }
}

struct TagCase {
  const char* what;
  Bytes tail;
  uint8_t lastFrameByte;
  uint64_t kept;  // bytes of the tail inside the file
};

TEST(MpegAudio, Id3v1TagsEndBothCarvers) {
  const Bytes enhanced = Join({Text("TAG+"), Body(223, 9, true)});
  const std::vector<TagCase> cases = {
      {"TAG", Id3v1Tag(1), 0x00, 128},
      {"TAG+ alone", enhanced, 0xAA, 227},
      {"TAG+ then TAG", Join({enhanced, Id3v1Tag(2)}), 0xFF, 355},
  };
  for (const TagCase& c : cases) {
    const Bytes body =
        Join({Id3v2Tag(600, false, 5), MpegFrames({0xFF, 0xFB, 0x90, 0}, 417, 5, 6, c.lastFrameByte)});
    const Bytes file = Join({body, c.tail});
    const auto found = ScanImage(ZeroImageWith(file, 3 * kBlock));
    ASSERT_EQ(found.size(), 2u) << c.what;  // CDeepAAC and CDeepMP3, one path
    for (const Carved& carved : found) {
      EXPECT_EQ(carved.path, "\\Audio\\mp3\\file000000.mp3") << c.what;
      EXPECT_EQ(carved.size, body.size() + c.kept) << c.what;
    }
  }
}

TEST(MpegAudio, TagBehindAnotherByteIsNotAnMp3End) {
  // lame --abr can end its last frame with any byte: the frame chain keeps
  // the tag, the tag search does not see it.
  const Bytes file =
      Join({Id3v2Tag(600, false, 5), MpegFrames({0xFF, 0xFB, 0x90, 0}, 417, 5, 6, 0x42), Id3v1Tag(3)});
  const auto found = ScanImage(ZeroImageWith(file, 3 * kBlock));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, file.size());
}

// An MP3 with no ID3v1 tag (ffmpeg writes none) has nothing the tag carve
// ends at: it must not run over the file after it to a "TAG" in other bytes.
// It ends without a report at a block where a known file starts; the frame
// chain carves the MP3 whole, and the file after it is found as it is.
TEST(MpegAudio, TheTagCarveEndsWhereAnotherFileStarts) {
  const Bytes mp3 = Join({Id3v2Tag(600, false, 5), MpegFrames({0xFF, 0xFB, 0x90, 0}, 417, 5, 6, 0x42)});
  const Bytes png = PngFile({700, 300}, 4);
  const Bytes strayTag = Join({Bytes{0x00}, Id3v1Tag(2)});
  Bytes image(64 * 1024, 0x42);
  Plant(image, 2 * kBlock, mp3);
  Plant(image, 10 * kBlock, png);
  Plant(image, 20 * kBlock + 7, strayTag);
  const auto found = ScanImage(image);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].path, "\\Audio\\mp3\\file000000.mp3");
  EXPECT_EQ(found[0].content, AsString(mp3));
  EXPECT_EQ(found[1].content, AsString(png));
}

TEST(MpegAudio, ASecondId3TagDropsTheTagCarve) {
  ScanOptions options;
  options.exclusions = {u"aac", u"mpa"};  // CDeepAAC keeps the ID3 probe through "mp3"
  const Bytes first = Join({Id3v2Tag(600, false, 5), MpegFrames({0xFF, 0xFB, 0x90, 0}, 417, 3, 6, 0x42)});
  const Bytes second =
      Join({Id3v2Tag(600, false, 7), MpegFrames({0xFF, 0xFB, 0x90, 0}, 417, 3, 8, 0x00), Id3v1Tag(1)});
  Bytes image(64 * 1024, 0);
  Plant(image, 2 * kBlock, first);
  Plant(image, 10 * kBlock, second);
  const auto found = ScanImage(image, options);
  size_t fromMp3Carver = 0;
  for (const Carved& carved : found) {
    if (carved.startBlock == 2) {
      EXPECT_EQ(carved.size, first.size());  // the frame chain's, not the tag carve's
    }
    if (carved.startBlock == 10) ++fromMp3Carver;
  }
  EXPECT_EQ(fromMp3Carver, 2u);
}

TEST(MpegAudio, SavedFormAndItsRebuild) {
  CDeepAAC carve;
  for (int i = 0; i < 9; ++i) carve.headerBytes[i] = static_cast<uint8_t>(0xA0 + i);
  carve.nextHeaderOffset = -3;
  carve.aacEnabled = 1;
  carve.mpaEnabled = 0;
  carve.adtsChain = 0;
  carve.mpegChain = 0;
  carve.mp3Enabled = 1;
  carve.id3Chain = 1;
  const Bytes form = StoreForm(carve);
  const Bytes tail(form.end() - 29, form.end());
  const Bytes expected = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xFD, 0xFF, 0xFF, 0xFF, 1, 0,
                          0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
  EXPECT_EQ(tail, expected);
  CDeepAAC loaded;
  ASSERT_TRUE(LoadForm(loaded, form));
  EXPECT_EQ(loaded.id3Chain, 0);
  EXPECT_EQ(loaded.nextHeaderOffset, -3);
  loaded.RebuildAfterLoad();
  EXPECT_EQ(loaded.id3Chain, 1);  // neither other chain: the carve followed an ID3 tag
}

}  // namespace
}  // namespace qx::test
