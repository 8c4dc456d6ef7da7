// Real JPEGs written by ImageMagick (baseline, progressive, with an Exif block
// holding a name and a thumbnail) planted in random filler at chosen block
// offsets, many of them across chunk boundaries: every picture must come back
// with the MD5 of the original.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "common/byte_order.h"
#include "tests/deepscan/jpeg_builder.h"
#include "tests/deepscan/scan_harness.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

// Whole JPEG files held as byte strings. They stay empty when the fixture could not be made, which
// SetUp detects through baseline.
struct Samples {
  std::string baseline, progressive, small, withExif;
};

// Exif APP1 with IFD0 (description, pointer to the Exif IFD), the Exif IFD
// (pixel size) and IFD1 (a JPEG thumbnail), little-endian.
Bytes ExifWithThumbnail(const std::string& description, const std::string& thumbnail) {
  // The three directories have two entries each and take 2 + 2 * 12 + 4 = 30 bytes, so behind the
  // 8-byte header they start at 8, 38 and 68 and end at 98. Adding an entry shifts every fixed
  // offset below.
  Bytes tiff(98, 0);
  auto put16 = [&](size_t at, uint16_t v) { StoreLe16(tiff.data() + at, v); };
  auto put32 = [&](size_t at, uint32_t v) { StoreLe32(tiff.data() + at, v); };
  auto entry = [&](size_t at, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    put16(at, tag); put16(at + 2, type); put32(at + 4, count); put32(at + 8, value);
  };
  const uint32_t descOffset = 98;
  // The extra 1 is the description's terminating zero. An 18-character description at 98 puts the
  // thumbnail at 117. Both offsets count from the TIFF header, not from the start of the payload.
  const uint32_t thumbOffset = descOffset + static_cast<uint32_t>(description.size()) + 1;
  tiff[0] = tiff[1] = 'I';
  put16(2, 42);
  put32(4, 8);
  put16(8, 2);
  entry(10, 0x010E, 2, static_cast<uint32_t>(description.size() + 1), descOffset);
  entry(22, 0x8769, 4, 1, 38);
  put32(34, 68);  // IFD1
  put16(38, 2);
  entry(40, 0xA002, 4, 1, 800);
  entry(52, 0xA003, 4, 1, 600);
  put16(68, 2);
  entry(70, 0x0201, 4, 1, thumbOffset);
  entry(82, 0x0202, 4, 1, static_cast<uint32_t>(thumbnail.size()));
  tiff.insert(tiff.end(), description.begin(), description.end());
  tiff.push_back(0);
  tiff.insert(tiff.end(), thumbnail.begin(), thumbnail.end());
  Bytes payload(6 + tiff.size(), 0);
  const char identifier[] = "Exif";
  // Only the four letters are copied; the two zero bytes that must follow them come from the
  // zero-filled payload.
  std::copy(identifier, identifier + 4, payload.begin());
  std::copy(tiff.begin(), tiff.end(), payload.begin() + 6);
  return payload;
}

// Makes the pictures on first use and hands out the same static object afterwards. The flag is set
// only after every string is filled, so a failed attempt returns empty strings and the next call
// tries again.
const Samples& GetSamples() {
  static Samples samples;
  static bool made = false;
  if (made) return samples;
  std::string folder;
  const FixtureStatus status = CachedFixture("deepscan-jpegs", [](const std::string& dir) -> FixtureStatus {
    FixtureStatus s = MakeJpeg(dir + "/baseline.jpg", 800, 600, 11);
    if (!s.ok()) return s;
    if (!(s = MakeJpeg(dir + "/small.jpg", 96, 64, 12)).ok()) return s;
    if (!(s = MakeJpeg(dir + "/thumb.jpg", 32, 24, 13)).ok()) return s;
    // Plane interlacing makes the JPEG progressive, and -strip leaves out embedded profiles and
    // comments.
    CommandResult progressive = RunCommand({"convert", "-seed", "14", "-size", "640x480", "plasma:fractal", "-strip",
                                            "-interlace", "Plane", "-quality", "80", "jpeg:" + dir + "/progressive.jpg"});
    if (!progressive.Ok()) return FixtureStatus::Failed("convert: " + progressive.Describe());
    return FixtureStatus::Ok();
  }, folder);
  if (!status.ok()) return samples;
  samples.baseline = ReadFile(folder + "/baseline.jpg");
  samples.progressive = ReadFile(folder + "/progressive.jpg");
  samples.small = ReadFile(folder + "/small.jpg");
  // The baseline picture with an APP1 Exif segment right after its start.
  const Bytes app1 = ExifWithThumbnail("/Holiday/Beach.JPG", ReadFile(folder + "/thumb.jpg"));
  JpegBuilder exif;
  exif.Segment(0xE1, app1);
  // The builder already supplied FF D8, so the baseline's own two start bytes are cut off; a
  // second start marker behind the Exif segment would not be a valid picture.
  samples.withExif = AsString(exif.bytes()) + samples.baseline.substr(2);
  made = true;
  return samples;
}

class JpegImages : public ::testing::Test {
 protected:
  // A missing tool skips the test, while a tool that is present but yields no samples fails it.
  // Either way the test body does not run, so the tests can use the samples unchecked.
  void SetUp() override {
    if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick convert is not installed";
    if (GetSamples().baseline.empty()) FAIL() << "samples could not be made";
  }
};

// Plants `picture` so that it starts `blocksBefore` blocks before a chunk
// boundary, once per value, each in its own region of the image.
struct Planted {
  uint64_t offset;
  std::string md5;
};

TEST_F(JpegImages, EveryPlantedPictureComesBackIntactAcrossChunkBoundaries) {
  const Samples& samples = GetSamples();
  const std::string* kinds[] = {&samples.baseline, &samples.progressive, &samples.withExif, &samples.small};
  for (uint32_t blockSize : {512u, 4096u}) {
    const uint64_t chunk = 65536;
    // Four chunks per picture keep neighbours apart: each starts in the first chunk of its region
    // and has to end before the next one starts, or planting that one would overwrite its tail.
    const uint64_t region = 4 * chunk;
    std::vector<uint64_t> blocksBefore;
    // Steps one by one up to 8, then roughly doubles, to cover the starts close to the boundary
    // without a huge image. Blocks of 512 bytes give 1 to 8, 17, 35 and 71; blocks of 4096 bytes
    // give only 1 to 8, as 17 blocks exceed a chunk.
    for (uint64_t k = 1; k * blockSize <= chunk; k = k < 8 ? k + 1 : k * 2 + 1) blocksBefore.push_back(k);
    Bytes image = Filler(region * blocksBefore.size() * 4 + region, blockSize);
    std::vector<Planted> planted;
    uint64_t regionStart = 0;
    for (const std::string* kind : kinds) {
      for (uint64_t k : blocksBefore) {
        // With k = 1 and 512-byte blocks the first picture starts at 65024, one block before the
        // boundary at 65536.
        const uint64_t offset = regionStart + chunk - k * blockSize;
        Plant(image, offset, *kind);
        planted.push_back({offset, Md5Hex(*kind)});
        regionStart += region;
      }
    }
    ScanOptions options;
    options.blockSize = blockSize;
    const std::vector<Carved> found = ScanImage(image, options);
    // Looked up by start offset because the order of the results does not matter here; carves at
    // offsets where nothing was planted are ignored. The pointers stay valid as long as found is
    // not changed.
    std::map<uint64_t, const Carved*> byOffset;
    for (const Carved& carved : found) byOffset[carved.startBlock * blockSize] = &carved;
    for (const Planted& p : planted) {
      auto it = byOffset.find(p.offset);
      ASSERT_NE(it, byOffset.end()) << "nothing at " << p.offset << " (block size " << blockSize << ")";
      EXPECT_EQ(Md5Hex(it->second->content), p.md5) << "at " << p.offset << " (block size " << blockSize << ")";
    }
  }
}

// The thumbnail is a complete JPEG with its own end marker inside the Exif segment, so a carver
// that searched for FF D9 there would stop too early and the MD5 would differ. It begins 129 bytes
// into the picture, away from a block start, and the single result shows that it is not reported
// as a picture of its own.
TEST_F(JpegImages, ExifDescriptionNamesThePictureAndTheThumbnailDoesNotEndIt) {
  const Samples& samples = GetSamples();
  Bytes image = Filler(1 << 20, 77);
  Plant(image, 8 * 512, samples.withExif);
  const std::vector<Carved> found = ScanImage(image);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, "\\Pictures\\jpg\\beach.jpg");
  EXPECT_EQ(Md5Hex(found[0].content), Md5Hex(samples.withExif));
}

TEST_F(JpegImages, ExcludingJpgFindsNoPicture) {
  const Samples& samples = GetSamples();
  Bytes image = Filler(1 << 20, 78);
  Plant(image, 0, samples.baseline);
  ScanOptions options;
  options.exclusions = {u"jpg"};
  EXPECT_TRUE(ScanImage(image, options).empty());
  // Scanning the same image with unrelated exclusions, one of them a single letter off, shows that
  // the empty result above came from excluding jpg and not from an image without a findable
  // picture.
  options.exclusions = {u"png", u"hpg"};
  EXPECT_EQ(ScanImage(image, options).size(), 1u);
}

TEST_F(JpegImages, QxscanDeepWritesTheCarvedFilesBelowTheFolder) {
  const Samples& samples = GetSamples();
  TempDir dir("qx-deep");
  Bytes image = Filler(4 << 20, 79);
  Plant(image, 512 * 100, samples.baseline);
  Plant(image, 512 * 3001, samples.progressive);
  WriteFile(dir.File("disk.img"), AsString(image));
  const CommandResult result = RunQxscan(QXSCAN_PATH, {"deep", dir.File("disk.img"), "--out", dir.File("out")});
  ASSERT_TRUE(result.Ok()) << result.Describe();
  const auto rows = SplitTsv(result.out);
  // One header row and one row per picture. The start column counts blocks, so the picture planted
  // at 512 * 100 shows 100.
  ASSERT_EQ(rows.size(), 3u) << result.out;
  EXPECT_EQ(rows[0], (std::vector<std::string>{"path", "size", "start", "blocks", "note"}));
  EXPECT_EQ(rows[1][0], "\\Pictures\\jpg\\file000000.jpg");
  EXPECT_EQ(rows[1][2], "100");
  // The table's path has backslashes, but on disk its parts are real folders below the output
  // folder.
  EXPECT_EQ(Md5OfFile(dir.File("out/Pictures/jpg/file000000.jpg")), Md5Hex(samples.baseline));
  EXPECT_EQ(Md5OfFile(dir.File("out/Pictures/jpg/file000001.jpg")), Md5Hex(samples.progressive));
}

TEST_F(JpegImages, QxscanDeepCarvesOnlyTheFreeSpaceOfAFileSystem) {
  const Samples& samples = GetSamples();
  TempDir dir("qx-deep-fat");
  FatOptions fat;
  fat.fatBits = 32;
  fat.sizeBytes = 40 << 20;
  // One sector per cluster gives close to 81920 clusters of 512 bytes in 40 MiB, above the 65525
  // that FAT32 needs; two sectors per cluster would fall below it.
  fat.sectorsPerCluster = 1;
  QX_REQUIRE_FIXTURE(MakeFatImage(dir.File("fat.img"), fat,
                                  {{"DCIM/kept.jpg", samples.progressive}, {"DCIM/gone.jpg", samples.baseline}}));
  // Deleting frees the clusters but has to leave the picture's bytes in place. The two files hold
  // different pictures, so the MD5 below also tells which one was carved.
  QX_REQUIRE_FIXTURE(DeleteFatFiles(dir.File("fat.img"), {"DCIM/gone.jpg"}));
  const CommandResult result = RunQxscan(QXSCAN_PATH, {"deep", dir.File("fat.img"), "--out", dir.File("out")});
  ASSERT_TRUE(result.Ok()) << result.Describe();
  const auto rows = SplitTsv(result.out);
  ASSERT_EQ(rows.size(), 2u) << result.out << result.err;  // the deleted picture only, not the kept one
  EXPECT_EQ(Md5OfFile(dir.File("out/Pictures/jpg/file000000.jpg")), Md5Hex(samples.baseline));
  EXPECT_NE(result.err.find("free blocks"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace qx::test
