// The TIFF and camera-raw carver on files from the test-side TIFF writer: the
// raw type each kind of evidence gives, the size rules (structures, strips,
// the raw-data estimate, Panasonic's addition), crafted directories that must
// end quickly and read nothing outside the volume, exclusions, and the saved
// form with its schema gates.
#include <gtest/gtest.h>

#include <chrono>

#include "common/byte_order.h"
#include "deepscan/carvers/carve_tiff.h"
#include "tests/deepscan/scan_harness.h"
#include "tests/deepscan/tiff_samples.h"
#include "tests/deepscan/tiff_writer.h"

namespace qx::test {
namespace {

// Scans `file` planted at block 4 of a zero-filled volume of at least
// `volumeBytes`, and returns what was found there.
std::vector<Carved> CarveOne(const Bytes& file, size_t volumeBytes = 1 << 20,
                             std::vector<std::u16string> exclusions = {}) {
  Bytes image(std::max(volumeBytes, file.size() + 8 * 512), 0);
  Plant(image, 4 * 512, file);
  ScanOptions options;
  options.exclusions = std::move(exclusions);
  return ScanImage(image, options);
}

std::string Extension(const Carved& carved) { return carved.path.substr(carved.path.rfind('.') + 1); }

struct RawCase {
  const char* label;
  bool bigEndian;
  Bytes magic;
  std::vector<TiffField> fields;
  const char* make;
  const char* extension;  // nullptr: not reported
};

class RawTypes : public ::testing::TestWithParam<RawCase> {};

TEST_P(RawTypes, EvidenceChoosesTheExtension) {
  const RawCase& c = GetParam();
  const Bytes file = DirectoryLast(c.bigEndian, c.magic, 3000, 7, c.fields, c.make);
  const std::vector<Carved> found = CarveOne(file);
  if (c.extension == nullptr) {
    EXPECT_TRUE(found.empty()) << c.label;
    return;
  }
  ASSERT_EQ(found.size(), 1u) << c.label;
  EXPECT_EQ(Extension(found[0]), c.extension) << c.label;
  EXPECT_EQ(found[0].startBlock, 4u);
  EXPECT_EQ(found[0].size, file.size()) << c.label;
}

const uint32_t kMm8799 = 0x87990000;  // the code as a 16-bit value of a big-endian file, read as 32 bits

INSTANTIATE_TEST_SUITE_P(
    Table, RawTypes,
    ::testing::Values(
        RawCase{"plain", false, {}, {}, "", "tiff"},
        RawCase{"NIKON without NEF compression", false, {}, {}, "NIKON CORPORATION", "nrw"},
        RawCase{"Nikon compression in II", false, {}, {ShortField(0x0103, 0x8799)}, "", "nef"},
        RawCase{"Nikon compression x 65536 in MM", true, {}, {{0x0103, 4, 1, kMm8799}}, "", "nef"},
        RawCase{"Canon", false, {}, {}, "Canon", "cr2"},
        RawCase{"Canon with a DNG version", false, {}, {{0xC612, 1, 4, 0x00000401}}, "Canon", "dng"},
        RawCase{"SAMSUNG", true, {}, {}, "SAMSUNG", "srw"},
        RawCase{"Samsung compression", false, {}, {ShortField(0x0103, 0x8002)}, "", "srw"},
        RawCase{"PENTAX", false, {}, {}, "PENTAX Corporation", "pef"},
        RawCase{"Pentax compression", true, {}, {ShortField(0x0103, 0xFFFF)}, "", "pef"},
        RawCase{"Sony compression", false, {}, {ShortField(0x0103, 0x7FFF)}, "", "arw"},
        RawCase{"Kodak compression", false, {}, {ShortField(0x0103, 0x8063)}, "EASTMAN KODAK", "kdc"},
        RawCase{"Kodak make alone", false, {}, {}, "Kodak", "tiff"},
        RawCase{"Hasselblad compression 1", false, {}, {ShortField(0x0103, 1)}, "Hasselblad", "3fr"},
        RawCase{"Hasselblad compression 5", false, {}, {ShortField(0x0103, 5)}, "Hasselblad", "tiff"},
        RawCase{"Hasselblad other compression", false, {}, {ShortField(0x0103, 7)}, "Hasselblad", "fff"},
        RawCase{"Phase One", false, {}, {}, "Phase One", nullptr},
        RawCase{"0xFE00 with no directory behind it", false, {}, {LongField(0xFE00, 0)}, "", "kdc"},
        RawCase{"Olympus magic", false, {'I', 'I', 'R', 'O'}, {}, "", "orf"}),
    [](const auto& info) {
      std::string name;
      for (char ch : std::string(info.param.label)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST(TiffCarver, KodakPointerTagsLeadToTheFurthestBlock) {
  // 0xC36E is a directory pointer only in a Kodak file.
  for (const std::string make : {"Kodak", "Other"}) {
    TiffWriter tiff(false);
    const uint32_t dataBytes = 5000;
    const TiffField makeField = tiff.Text(0x010F, make);
    const uint32_t first = tiff.Directory({makeField, LongField(0xC36E, 0)});
    const uint32_t data = tiff.Data(SeededBytes(dataBytes, 3));
    const uint32_t sub = tiff.Directory({LongField(0x0111, data), LongField(0x0117, dataBytes)});
    tiff.Patch32(first + 2 + 12 + 8, sub);  // the second entry (0xC36E) points at it
    tiff.First(first);
    const std::vector<Carved> found = CarveOne(tiff.bytes());
    ASSERT_EQ(found.size(), 1u) << make;
    if (make == "Kodak") {
      EXPECT_EQ(found[0].size, tiff.bytes().size());
    } else {
      EXPECT_LT(found[0].size, tiff.bytes().size());  // only the first directory and the make
    }
  }
}

TEST(TiffCarver, PanasonicGainsFourMegabytesAndTheRawOffsetTag) {
  TiffWriter tiff(false, {'I', 'I', 'U', 0});
  const uint32_t directory = tiff.Directory({ShortField(0x0100, 10), ShortField(0x0101, 10), LongField(0x0118, 0)});
  const uint32_t raw = tiff.Data(SeededBytes(2000, 4));
  tiff.Patch32(directory + 2 + 24 + 8, raw);
  tiff.First(directory);
  const std::vector<Carved> found = CarveOne(tiff.bytes(), 24 << 20);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(Extension(found[0]), "rw2");
  // The raw offset tag counts 16 MiB from its offset, then 4 MiB more.
  EXPECT_EQ(found[0].size, raw + 0x1000000ull + 0x400000);
}

TEST(TiffCarver, RafIsSizedByItsRawDataAndHonoursItsExclusion) {
  const Bytes raf = RafFile(30000, 5);
  std::vector<Carved> found = CarveOne(raf);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(Extension(found[0]), "raf");
  EXPECT_EQ(found[0].size, raf.size());
  EXPECT_TRUE(CarveOne(raf, 1 << 20, {u"raf"}).empty());
}

struct EstimateCase {
  const char* label;
  uint16_t bits;
  uint32_t width, height;
  uint32_t structureBytes;
  uint64_t added;  // bytes the estimate adds
};

class RawEstimate : public ::testing::TestWithParam<EstimateCase> {};

TEST_P(RawEstimate, IsAddedWhenTheStructuresLookTooSmall) {
  const EstimateCase& c = GetParam();
  // No strip byte counts: the structures are a directory and a block of
  // maker-note bytes it points to.
  TiffWriter tiff(false);
  const TiffField note{0x927C, 7, c.structureBytes, tiff.Data(SeededBytes(c.structureBytes, 6))};
  tiff.First(tiff.Directory({{0x0100, 4, 1, c.width}, {0x0101, 4, 1, c.height}, ShortField(0x0102, c.bits), note}));
  const uint64_t structures = tiff.bytes().size();
  const std::vector<Carved> found = CarveOne(tiff.bytes(), 40 << 20);
  ASSERT_EQ(found.size(), 1u) << c.label;
  EXPECT_EQ(found[0].size, structures + c.added) << c.label;
}

INSTANTIATE_TEST_SUITE_P(Table, RawEstimate,
                         ::testing::Values(EstimateCase{"16 bits", 16, 4000, 3000, 100 << 10, 24000000},
                                           EstimateCase{"14 bits count as 18", 14, 4000, 3000, 100 << 10,
                                                        27000000},
                                           EstimateCase{"structures large enough", 16, 400, 300, 100 << 10, 0}),
                         [](const auto& info) { return std::to_string(info.index); });

TEST(TiffCarver, StripByteCountsRuleOutTheEstimate) {
  // A compressed 2000 x 2000 16-bit picture: 8 strips of 100 bytes, far
  // smaller than its 8 MB of pixels.
  TiffWriter tiff(false);
  const TiffField offsets = tiff.Longs(0x0111, std::vector<uint32_t>(8, 0));
  const TiffField counts = tiff.Longs(0x0117, std::vector<uint32_t>(8, 100));
  tiff.First(tiff.Directory({ShortField(0x0100, 2000), ShortField(0x0101, 2000), ShortField(0x0102, 16),
                             ShortField(0x0103, 5), offsets, counts}));
  for (uint32_t i = 0; i < 8; ++i) tiff.Patch32(offsets.value + 4 * i, tiff.Data(SeededBytes(100, 20 + i)));
  const std::vector<Carved> found = CarveOne(tiff.bytes(), 16 << 20);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, tiff.bytes().size());
}

TEST(TiffCarver, TileArraysGiveTheFurthestTileEnd) {
  TiffWriter tiff(true);
  const TiffField offsets = tiff.Longs(0x0144, {0, 0, 0, 0});
  const TiffField counts = tiff.Longs(0x0145, {700, 900, 500, 300});
  tiff.First(tiff.Directory({ShortField(0x0100, 256), ShortField(0x0101, 256), ShortField(0x0142, 128),
                             ShortField(0x0143, 128), offsets, counts, ShortField(0x0103, 8)}));
  const uint32_t sizes[] = {700, 900, 500, 300};
  for (int i = 0; i < 4; ++i) tiff.Patch32(offsets.value + 4 * i, tiff.Data(SeededBytes(sizes[i], 9 + i)));
  const std::vector<Carved> found = CarveOne(tiff.bytes());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, tiff.bytes().size());
}

// ---- Crafted directories ----------------------------------------------------

TEST(TiffWalk, ChainOf30DirectoriesIsWalkedTo25) {
  TiffWriter tiff(false);
  std::vector<uint32_t> directories;
  for (int i = 0; i < 30; ++i) {
    directories.push_back(tiff.Directory({ShortField(0x0100, 10)}));
    if (i > 0) tiff.Link(directories[i - 1], directories[i]);
  }
  tiff.First(directories[0]);
  const std::vector<Carved> found = CarveOne(tiff.bytes());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, directories[24] + 18u);  // one entry: 12 + 6 bytes
}

TEST(TiffWalk, LoopsAndCyclesEndAndCountEachDirectoryOnce) {
  TiffWriter tiff(false);
  const uint32_t a = tiff.Directory({LongField(0x8769, 0)});
  const uint32_t b = tiff.Directory({LongField(0x8769, 0), LongField(0x014A, 0)});
  tiff.Link(b, a);  // the chain points back
  // a -> b by pointer, b -> a and b -> b by pointers (backwards, never followed)
  tiff.Patch32(a + 2 + 8, b);
  tiff.Patch32(b + 2 + 8, a);
  tiff.Patch32(b + 2 + 12 + 8, b);
  tiff.First(a);
  const std::vector<Carved> found = CarveOne(tiff.bytes());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, tiff.bytes().size());
}

TEST(TiffWalk, ManyPointersToOneGraphFinishQuickly) {
  // 200 directories, each pointing at all later ones through an array: a
  // walk without a visited set would take 2^200 steps.
  TiffWriter tiff(false);
  const int n = 200;
  std::vector<uint32_t> arrays;
  std::vector<uint32_t> directories;
  for (int i = 0; i < n; ++i) {
    const TiffField pointers = tiff.Longs(0x014A, std::vector<uint32_t>(n, 0));
    arrays.push_back(pointers.value);
    directories.push_back(tiff.Directory({pointers}));
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) tiff.Patch32(arrays[i] + 4 * j, directories[j]);
  tiff.First(directories[0]);
  const auto start = std::chrono::steady_clock::now();
  const std::vector<Carved> found = CarveOne(tiff.bytes());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_EQ(found.size(), 1u);
}

TEST(TiffWalk, HostileCountsLengthsAndOffsetsReadNothingOutside) {
  struct Hostile {
    const char* label;
    std::vector<TiffField> fields;
  };
  const Hostile cases[] = {
      {"make of 0xFFFFFFFF bytes at the top", {{0x010F, 2, 0xFFFFFFFF, 0xFFFFFFF0}}},
      {"bits per sample array of 0xFFFFFFFF shorts", {{0x0102, 3, 0xFFFFFFFF, 0x100}}},
      {"pointer array near 4 GiB", {{0x014A, 4, 0x3FFFFFFF, 0xFFFFFFFC}}},
      {"pointer near 4 GiB", {LongField(0x8769, 0xFFFFFFF0)}},
      {"strip offsets near 4 GiB", {{0x0111, 4, 1000, 0xFFFFFF00}, {0x0117, 4, 1000, 0xFFFFFF00}}},
      {"name of 0xFFFFFFFF bytes", {{0x010E, 2, 0xFFFFFFFF, 8}}},
      {"strip of 0xFFFFFFFF bytes at 0xFFFFFFFF", {LongField(0x0111, 0xFFFFFFF0), LongField(0x0117, 0xFFFFFFFF)}},
  };
  for (const Hostile& c : cases) {
    TiffWriter tiff(false);
    tiff.First(tiff.Directory(c.fields));
    tiff.Data(SeededBytes(600, 1));
    // Nothing beyond the volume can be reported; the point is that the walk
    // ends and reads inside its buffers (run under AddressSanitizer).
    const std::vector<Carved> found = CarveOne(tiff.bytes());
    for (const Carved& carved : found) EXPECT_LE(carved.size, 1u << 20) << c.label;
  }
}

TEST(TiffWalk, DirectoryOfMoreThan255EntriesEndsThatBranch) {
  TiffWriter tiff(false);
  std::vector<TiffField> fields;
  for (uint16_t t = 0; t < 256; ++t) fields.push_back(ShortField(static_cast<uint16_t>(0x9000 + t), 1));
  tiff.First(tiff.Directory(fields));
  EXPECT_TRUE(CarveOne(tiff.bytes()).empty());
}

// ---- Exclusions and evidence ------------------------------------------------

TEST(TiffCarver, ExcludedTypesAreNotReported) {
  const Bytes nef = DirectoryLast(false, {}, 3000, 7, {ShortField(0x0103, 0x8799)}, "");
  EXPECT_TRUE(CarveOne(nef, 1 << 20, {u"nef"}).empty());
  const Bytes plain = DirectoryLast(false, {}, 3000, 7, {}, "");
  EXPECT_TRUE(CarveOne(plain, 1 << 20, {u"tiff"}).empty());
  ASSERT_EQ(CarveOne(plain, 1 << 20, {u"nef"}).size(), 1u);
}

TEST(TiffCarver, RejectedSubDirectoryLeavesTheEnclosingOneToSetTheSize) {
  // The NEF sub-image is rejected; the first directory, walked on, still
  // sets the maxima, and the file keeps the NEF evidence.
  TiffWriter tiff(false);
  const uint32_t data = tiff.Data(SeededBytes(4000, 2));
  const uint32_t first = tiff.Directory({LongField(0x0111, data), LongField(0x0117, 4000), LongField(0x014A, 0)});
  const uint32_t sub = tiff.Directory({ShortField(0x0103, 0x8799)});
  tiff.Patch32(first + 2 + 24 + 8, sub);
  tiff.First(first);
  EXPECT_TRUE(CarveOne(tiff.bytes(), 1 << 20, {u"nef"}).empty());  // reported as nef, which is excluded
  const std::vector<Carved> found = CarveOne(tiff.bytes());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(Extension(found[0]), "nef");
}

TEST(TiffCarver, EvidenceOfOneFileIsNotCarriedToTheNext) {
  const Bytes canon = DirectoryLast(false, {}, 3000, 7, {}, "Canon");
  const Bytes plain = DirectoryLast(true, {}, 3000, 8, {}, "");
  Bytes image(1 << 20, 0);
  Plant(image, 4 * 512, canon);
  Plant(image, 40 * 512, plain);
  const std::vector<Carved> found = ScanImage(image);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(Extension(found[0]), "cr2");
  EXPECT_EQ(Extension(found[1]), "tiff");
}

TEST(TiffCarver, NamesComeFromTextTagsAndStayInsideTheDestination) {
  TiffWriter tiff(false);
  const TiffField description = tiff.Text(0x010E, "/../Holiday/Beach.TIF");
  tiff.First(tiff.Directory({description, LongField(0x0111, 8), LongField(0x0117, 8)}));
  const std::vector<Carved> found = CarveOne(tiff.bytes());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path.substr(found[0].path.rfind('\\') + 1), "beach.tif");
}

// ---- Saved form ---------------------------------------------------------------

TEST(TiffSavedForm, GoldenBytesWithMixedFlags) {
  CDeepTIFF carver(nullptr, 3);
  carver.size = 0x10;
  carver.fileCounter = 1;
  carver.maxDataOffset = 0x11223344;
  carver.maxDataLength = 0x55;
  carver.maxIfdOffset = 0x0100;
  carver.maxIfdSize = 0x12;
  carver.bigEndian = true;
  carver.foundCr2 = true;
  carver.foundFff = true;
  carver.allowTiff = true;
  carver.allowRw2 = true;
  carver.allowRaf = true;
  carver.foundNrw = true;
  carver.allowIiq = true;
  carver.allow3fr = true;  // not stored
  const Bytes expected = {
      3,    0,    0,    0, 0, 0, 0, 0,  // startBlock
      0x10, 0,    0,    0, 0, 0, 0, 0,  // size
      1,    0,    0,    0,              // fileCounter
      0xFF, 0xFE, 0xFF, 0,              // customName (empty)
      0,    0,    0,    0, 0, 0, 0, 0,  // fileTime
      0x44, 0x33, 0x22, 0x11,           // maxDataOffset
      0x55, 0,    0,    0,              // maxDataLength
      0,    1,    0,    0,              // maxIfdOffset
      0x12, 0,    0,    0,              // maxIfdSize
      // bigEndian nef pef cr2 dng rw2 arw srw kdc kodak orf fff
      1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1,
      // allow: tiff nef pef cr2 dng rw2 arw srw kdc reserved orf fff raf
      1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1,
      1, 0,  // foundNrw allowNrw
      0, 1,  // foundIiq allowIiq
  };
  EXPECT_EQ(StoreForm(carver), expected);

  CDeepTIFF loaded;
  ASSERT_TRUE(LoadForm(loaded, expected));
  EXPECT_EQ(StoreForm(loaded), expected);
  EXPECT_FALSE(loaded.allow3fr);  // follows allowFff, which is clear here
}

TEST(TiffSavedForm, OlderSchemasLackTheNrwAndIiqPairs) {
  CDeepTIFF carver;
  carver.allowFff = true;
  carver.foundNrw = true;
  carver.allowIiq = true;
  const Bytes at8 = StoreForm(carver, 8);
  const Bytes at6 = StoreForm(carver, 6);
  const Bytes at4 = StoreForm(carver, 4);
  EXPECT_EQ(at6.size() + 2, at8.size());
  EXPECT_EQ(at4.size() + 4, at8.size());

  CDeepTIFF from6;
  ASSERT_TRUE(LoadForm(from6, at6, 6));
  EXPECT_TRUE(from6.foundNrw);
  EXPECT_FALSE(from6.allowIiq);
  CDeepTIFF from4;
  ASSERT_TRUE(LoadForm(from4, at4, 4));
  EXPECT_FALSE(from4.foundNrw);
  EXPECT_TRUE(from4.allowNrw);  // scans of that age reported NRW files
  EXPECT_TRUE(from4.allow3fr);  // from allowFff
}

TEST(TiffSavedForm, ResumedScanStillFinds3frFiles) {
  const Bytes hasselblad = DirectoryLast(false, {}, 3000, 7, {ShortField(0x0103, 1)}, "Hasselblad");
  Bytes image(1 << 20, 0);
  Plant(image, 4 * 512, hasselblad);
  MemoryVolumeReader volume(image, 512);
  CDeepScanner first(&volume, nullptr);
  CDeepScanner resumed;
  ASSERT_TRUE(LoadForm(resumed, StoreForm(first)));
  resumed.SetVolume(&volume);
  AreaScan scan(resumed, volume, 65536);
  std::vector<std::unique_ptr<CAbstractFile>> files;
  scan.Run({{0, volume.BlockCount()}}, {}, [&](auto& batch) {
    for (auto& file : batch) files.push_back(std::move(file));
  });
  const std::vector<Carved> found = Describe(files, volume);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(Extension(found[0]), "3fr");
}

}  // namespace
}  // namespace qx::test
