// The picture carvers on hand-built files: the limits and rejects of each
// format, headers and end patterns split at every offset of a block boundary
// (also with the scan stopped, saved and resumed at that boundary), and the
// saved forms of carves in progress, byte for byte.
#include <gtest/gtest.h>

#include <functional>

#include "common/byte_order.h"
#include "deepscan/carvers/carve_gif.h"
#include "deepscan/carvers/carve_png.h"
#include "deepscan/carvers/carve_psd.h"
#include "deepscan/carvers/picture_end_pattern.h"
#include "tests/deepscan/picture_files.h"
#include "tests/deepscan/planted_image.h"
#include "tests/deepscan/scan_harness.h"
#include "tests/support/samples.h"

namespace qx::test {
namespace {

constexpr uint32_t kBlock = 512;
constexpr uint64_t kStart = 4;  // the block the file is planted at

Bytes ImageWith(const Bytes& file, size_t extra = 64 * 1024) {
  Bytes image(file.size() + extra + kStart * kBlock, 0);
  Plant(image, kStart * kBlock, file);
  return image;
}

std::vector<Carved> CarveOne(const Bytes& file, std::vector<std::u16string> exclusions = {}) {
  ScanOptions options;
  options.exclusions = std::move(exclusions);
  return ScanImage(ImageWith(file), options);
}

// Scans `image` one block per chunk, storing the scanner and loading it into a
// new one after every chunk.
std::vector<FoundKey> ScanResumingAtEveryBlock(const Bytes& image) {
  return KeysOf(ScanSavingAfterEveryChunk(image, kBlock, kBlock));
}

// The file found whole at kStart, unstopped and resumed at every block.
void ExpectFoundWhole(const Bytes& file, const std::string& extension, const std::string& label) {
  const Bytes image = ImageWith(file, 8 * kBlock);
  const std::vector<Carved> found = ScanImage(image);
  const std::vector<FoundKey> unstopped = KeysOf(found);
  bool whole = false;
  for (const Carved& carved : found) {
    if (carved.startBlock == kStart && carved.size == file.size() && carved.content == AsString(file) &&
        carved.path.size() > extension.size() && carved.path.substr(carved.path.size() - extension.size()) == extension)
      whole = true;
  }
  EXPECT_TRUE(whole) << label;
  EXPECT_EQ(ScanResumingAtEveryBlock(image), unstopped) << label << " (resumed at every block)";
}

// The file from `make(n)` with the smallest n from `first` on for which
// `locate` gives `target`; empty when none within 3000 tries.
Bytes Fit(const std::function<Bytes(size_t)>& make, const std::function<size_t(const Bytes&)>& locate, size_t target,
          size_t first) {
  for (size_t n = first; n < first + 3000; ++n) {
    Bytes file = make(n);
    if (locate(file) == target) return file;
  }
  return {};
}

size_t LastOf(const Bytes& file, const Bytes& pattern) {
  for (size_t i = file.size() - pattern.size() + 1; i-- > 0;)
    if (std::equal(pattern.begin(), pattern.end(), file.begin() + static_cast<long>(i))) return i;
  return SIZE_MAX;
}

// ---- Block boundaries ---------------------------------------------------------

TEST(PictureBoundaries, PngLengthSplitAtEveryByte) {
  for (size_t k = 1; k <= 3; ++k) {
    // The second IDAT's length field starts k bytes before the second block ends.
    const Bytes file = Fit([](size_t n) { return PngFile({static_cast<uint32_t>(n), 300}, 1); },
                           [](const Bytes& f) {
                             size_t first = SIZE_MAX;
                             for (size_t i = 0; i + 4 <= f.size(); ++i)
                               if (std::equal(f.begin() + static_cast<long>(i), f.begin() + static_cast<long>(i) + 4,
                                              "IDAT")) {
                                 if (first != SIZE_MAX) return i - 4;
                                 first = i;
                               }
                             return SIZE_MAX;
                           },
                           2 * kBlock - k, 100);
    ASSERT_FALSE(file.empty()) << k;
    ExpectFoundWhole(file, "png", "PNG length split " + std::to_string(k) + "+" + std::to_string(4 - k));
  }
}

TEST(PictureBoundaries, GifElementWithin16BytesOfABlockEnd) {
  for (size_t j = 1; j <= 16; ++j) {
    // The trailer lies j bytes before the end of the third block.
    GifShape shape;
    shape.globalTableEntries = 2;
    const Bytes file = Fit(
        [&](size_t n) {
          shape.pixelBytes = n;
          return GifFile(shape, 2);
        },
        [](const Bytes& f) { return f.size() - 1; }, 3 * kBlock - j, 900);
    ASSERT_FALSE(file.empty()) << j;
    ExpectFoundWhole(file, "gif", "GIF trailer " + std::to_string(j) + " bytes before a block end");
  }
}

TEST(PictureBoundaries, EmfRecordHeaderSplit) {
  // Records are multiples of 4 bytes long, so a header splits 4 + 4.
  const Bytes file = EmfFile({2 * kBlock - 4 - 108, 200, 3000}, 3);
  ExpectFoundWhole(file, "emf", "EMF header split 4+4");
}

TEST(PictureBoundaries, PsdLengthSplitAtEveryByte) {
  for (size_t k = 1; k <= 3; ++k) {
    for (bool psb : {false, true}) {
      // The layer section's length field starts k bytes before the second block ends.
      PsdShape shape;
      shape.psb = psb;
      shape.layerBytes = 600;
      shape.compression = 1;
      const Bytes file = Fit(
          [&](size_t n) {
            shape.resourceBytes = static_cast<uint32_t>(n);
            return PsdFile(shape, 4);
          },
          [&](const Bytes&) { return 26 + 4 + 4 + shape.resourceBytes + (psb ? 4u : 0u); }, 2 * kBlock - k, 100);
      ASSERT_FALSE(file.empty());
      ExpectFoundWhole(file, psb ? "psb" : "psd", std::string(psb ? "PSB" : "PSD") + " length split at " +
                                                      std::to_string(k));
    }
  }
}

struct EndPatternCase {
  const char* label;
  const char* extension;
  Bytes pattern;                       // the structure that must be found across the boundary
  std::function<Bytes(size_t)> make;   // a file whose body grows with n
};

TEST(PictureBoundaries, EveryEndPatternSplitAtEachOffsetOfItsLookBehind) {
  const EndPatternCase cases[] = {
      {"BLEND", "blend", Join({Ascii("ENDB"), Bytes(16, 0)}), [](size_t n) { return BlendFile(n, 5); }},
      {"C4D", "c4d", {0xFF, 0xFF, 0xFF, 0xFF, 2, 2, 2}, [](size_t n) { return C4dFile(n, 6); }},
      {"X3F", "x3f", Join({Ascii("SECd"), {0, 0, 2, 0}}), [](size_t n) { return X3fFile(n, 3, 7); }},
      {"3DM", "3dm", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0x7F, 0, 0, 4, 0, 0, 0},
       [](size_t n) { return ThreeDmFile(n, 8, false, false); }},
      {"3DM wide", "3dm", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x7F, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0},
       [](size_t n) { return ThreeDmFile(n, 9, false, true); }},
      {"FH3", "fh3", {1, 1, 0xFF, 0xFF, 0xFF, 0xFF}, [](size_t n) { return FreeHandFile(3, n, 10); }},
      {"FH8", "fh8", Ascii("AGD2"), [](size_t n) { return FreeHandFile(8, n, 11); }},
      {"FH10", "fh10", Join({Ascii("FlateDecode"), {0, 0xFF, 0xFF, 0xFF, 0xFF}}),
       [](size_t n) { return FreeHandFile(10, n, 12); }},
  };
  for (const EndPatternCase& c : cases) {
    for (size_t k = 1; k < c.pattern.size(); ++k) {
      const Bytes file = Fit(c.make, [&](const Bytes& f) { return LastOf(f, c.pattern); }, 3 * kBlock - k, 200);
      ASSERT_FALSE(file.empty()) << c.label << " " << k;
      ExpectFoundWhole(file, c.extension, std::string(c.label) + " split " + std::to_string(k) + " bytes before");
    }
  }
}

// ---- Limits and rejects -------------------------------------------------------

TEST(PictureCarvers, SizeFieldLimits) {
  EXPECT_TRUE(CarveOne(BmpFile("BM", 0, 1)).empty());
  Bytes huge = BmpFile("BM", 600, 1);
  StoreLe32(huge.data() + 2, 0x40000000);
  EXPECT_TRUE(CarveOne(huge).empty());
  Bytes reserved = BmpFile("BM", 600, 1);
  reserved[7] = 1;
  EXPECT_TRUE(CarveOne(reserved).empty());
  Bytes icns = IcnsFile(600, 2);
  icns[4] = 1;  // 16 MiB or more
  EXPECT_TRUE(CarveOne(icns).empty());
}

// One entry is an icon only when its image is where the entry says: a BMP
// header of the entry's size (its height doubled for the mask, or not) or a
// PNG of its width; random bytes there are no icon.
TEST(PictureCarvers, IcoOfOneEntryNeedsItsImageAndIcoEndsAtTheFurthestImage) {
  EXPECT_TRUE(CarveOne(IcoFile({1000}, 3)).empty());
  struct OneImage {
    const char* label;
    Bytes image;
    bool icon;
  };
  const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  const OneImage cases[] = {
      {"BMP with mask", Join({Le32(40), Le32(32), Le32(64)}), true},
      {"BMP without mask", Join({Le32(40), Le32(32), Le32(32)}), true},
      {"PNG", Join({png, Be32(32), Be32(32)}), true},
      {"BMP of another width", Join({Le32(40), Le32(16), Le32(32)}), false},
      {"PNG of another width", Join({png, Be32(48), Be32(48)}), false},
      {"BMP header of 12 bytes", Join({Le32(12), Le32(32), Le32(64)}), false},
  };
  for (const OneImage& c : cases) {
    Bytes icon = IcoFile({1000}, 3);
    std::copy(c.image.begin(), c.image.end(), icon.begin() + 22);
    const std::vector<Carved> found = CarveOne(icon);
    EXPECT_EQ(found.size(), c.icon ? 1u : 0u) << c.label;
    if (c.icon && found.size() == 1) EXPECT_EQ(found[0].size, icon.size()) << c.label;
  }
  const Bytes icon = IcoFile({300, 5000, 100}, 3);
  const std::vector<Carved> found = CarveOne(icon);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, icon.size());
  Bytes tooLarge = icon;
  StoreLe32(tooLarge.data() + 6 + 16 + 8, 0x20000000);  // the second image's length
  EXPECT_TRUE(CarveOne(tooLarge).empty());
}

TEST(PictureCarvers, ExclusionsOfOneTypeOfAFamilyLeaveTheOthers) {
  EXPECT_TRUE(CarveOne(MayaFile("Maya", 3000, 4), {u"mb"}).empty());
  EXPECT_EQ(CarveOne(MayaFile("MPLE", 3000, 4), {u"mb"}).size(), 1u);
  EXPECT_TRUE(CarveOne(BpnFile("House.pln", 12000, 5), {u"pln"}).empty());
  EXPECT_EQ(CarveOne(BpnFile("House.pln", 12000, 5), {u"tpl"}).size(), 1u);
  EXPECT_TRUE(CarveOne(BpnFile("Office.xyz", 12000, 5), {u"tpl"}).empty());
  EXPECT_TRUE(CarveOne(BpnFile("NoDot", 12000, 5)).empty());
  EXPECT_TRUE(CarveOne(PsdFile({.psb = true}, 6), {u"psb"}).empty());
  EXPECT_EQ(CarveOne(PsdFile({}, 6), {u"psb"}).size(), 1u);
  EXPECT_TRUE(CarveOne(FreeHandFile(8, 2000, 7), {u"fh8"}).empty());
}

TEST(PictureCarvers, BpnPartEndsAreSummedIn64Bits) {
  Bytes project = BpnFile("House.pln", 12000, 5);
  // A part at 0xFFFFFF00 of 0x200 bytes ends past 4 GiB: far above 200 MiB.
  StoreLe32(project.data() + 256 + 16 * 5 + 8, 0xFFFFFF00);
  StoreLe32(project.data() + 256 + 16 * 5 + 12, 0x200);
  EXPECT_TRUE(CarveOne(project).empty());
}

TEST(PictureCarvers, FreeHandVariantsAndTheirFlags) {
  Bytes other = FreeHandFile(10, 2000, 8);
  other[35] = '7';  // neither 10 nor 11: an fh11
  const std::vector<Carved> found = CarveOne(other);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path.substr(found[0].path.size() - 5), ".fh11");
  EXPECT_TRUE(CarveOne(other, {u"fh11"}).empty());
  EXPECT_EQ(CarveOne(other, {u"fh10"}).size(), 1u);
}

TEST(PictureCarvers, FreeHand3WithoutItsEndIsReportedPastTheDeclaredSizeAndAMegabyte) {
  Bytes file = Join({Ascii("FH31"), Bytes(4, 0), Be32(5000), Noise(5000, 9)});
  Bytes image(3u << 20, 0);
  Plant(image, kStart * kBlock, file);
  const std::vector<Carved> found = ScanImage(image);
  ASSERT_EQ(found.size(), 1u);
  // The first block boundary at which the size already passed 5000 + 1 MiB.
  const uint64_t limit = 5000 + 0x100000;
  EXPECT_EQ(found[0].size, (limit / kBlock + 1) * kBlock);
}

TEST(PictureCarvers, GifStreamsThatEndEarlyOrBreak) {
  GifShape shape;
  shape.pixelBytes = 700;
  const Bytes gif = GifFile(shape, 10);
  // A stream that stops at another byte than ';' is reported up to it.
  Bytes stopped = gif;
  stopped.back() = 'x';
  std::vector<Carved> found = CarveOne(stopped);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, gif.size() - 1);
  // An unknown extension label drops the carve.
  Bytes unknown = gif;
  unknown[13 + 768 + 1] = 0x55;  // the graphic control's label
  EXPECT_TRUE(CarveOne(unknown).empty());
  // A header whose first element (inside the block) is neither '!' nor ','
  // starts nothing.
  shape.globalTableEntries = 4;
  Bytes noElement = GifFile(shape, 10);
  ASSERT_EQ(noElement[13 + 12], '!');
  noElement[13 + 12] = 'Q';
  EXPECT_TRUE(CarveOne(noElement).empty());
}

TEST(PictureCarvers, PsdHeadersOutOfRangeAreNoDocuments) {
  struct Bad {
    const char* label;
    PsdShape shape;
  };
  const Bad cases[] = {{"no channels", {.channels = 0}},
                       {"57 channels", {.channels = 57}},
                       {"depth 7", {.depth = 7}},
                       {"width 0", {.width = 0}},
                       {"PSD 30001 wide", {.width = 30001}}};
  for (const Bad& c : cases) EXPECT_TRUE(CarveOne(PsdFile(c.shape, 11)).empty()) << c.label;
  const Bytes wide = PsdFile({.psb = true, .channels = 1, .width = 30001, .height = 2}, 11);
  EXPECT_EQ(CarveOne(wide).size(), 1u) << "a PSB may be wider";
}

TEST(PictureCarvers, PsdWithOtherCompressionKeepsTheRoundedEstimate) {
  // Three empty sections, ZIP-compressed data: 26 + pixels + 12, rounded past
  // the next multiple of 512.
  PsdShape shape{.resourceBytes = 0, .compression = 2};
  const Bytes file = PsdFile(shape, 12);
  const std::vector<Carved> found = CarveOne(file);
  ASSERT_EQ(found.size(), 1u);
  const uint64_t estimate = 26 + 40ull * 30 * 3 + 12;
  EXPECT_EQ(found[0].size, estimate / 512 * 512 + 512);
}

TEST(PictureCarvers, EmfLargeRecordsStayWithinTheDeclaredSize) {
  const Bytes large = EmfFile({0x180000, 200}, 13);
  std::vector<Carved> found = CarveOne(large);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, large.size());
  Bytes lying = large;
  StoreLe32(lying.data() + 48, 0x100000);  // the header declares less than the record
  EXPECT_TRUE(CarveOne(lying).empty());
  Bytes odd = EmfFile({36}, 13);
  StoreLe32(odd.data() + 108 + 4, 38);  // not a multiple of 4
  EXPECT_TRUE(CarveOne(odd).empty());
}

TEST(PictureCarvers, X3fPast1GiBIsDropped) {
  Bytes file = X3fFile(2000, 3, 14);
  StoreLe32(file.data() + LastOf(file, Ascii("SECd")) + 8, 0x6000000);  // 12 x that passes 1 GiB
  EXPECT_TRUE(CarveOne(file).empty());
}

// ---- Saved forms --------------------------------------------------------------

const Bytes kBaseStart4Size = {4, 0, 0, 0, 0, 0, 0, 0};

Bytes BaseForm(uint64_t size) {
  Bytes form = kBaseStart4Size;
  const Bytes sizeBytes = Le64(size);
  form.insert(form.end(), sizeBytes.begin(), sizeBytes.end());
  const Bytes rest = {0, 0, 0, 0, 0xFF, 0xFE, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // counter, name, time
  form.insert(form.end(), rest.begin(), rest.end());
  return form;
}

template <class Carver>
void ExpectGolden(Carver& carve, const Bytes& expected) {
  EXPECT_EQ(StoreForm(carve), expected);
  Carver loaded;
  ASSERT_TRUE(LoadForm(loaded, expected));
  EXPECT_EQ(StoreForm(loaded), expected);
}

TEST(PictureSavedForms, GifCarveWithANegativeOffset) {
  CDeepGIF carve(nullptr, 4);
  carve.size = 0x321;
  carve.nextOffset = -5;
  carve.inSubBlocks = 1;
  ExpectGolden(carve, Join({BaseForm(0x321), {0xFB, 0xFF, 0xFF, 0xFF}, {1, 0, 0, 0}}));
}

TEST(PictureSavedForms, PngCarveHoldingOneAndThreeLengthBytes) {
  // Fed the IHDR chunk and then 1 or 3 bytes of the next length field.
  const Bytes ihdr = Join({Be32(13), Ascii("IHDR"), Bytes(13, 7), Be32(0)});
  for (size_t held : {1u, 3u}) {
    CDeepPNG carve(nullptr, 4);
    carve.size = 8;
    const Bytes fed = Join({ihdr, Bytes{0x00, 0x00, 0x01}});
    carve.FeedBlock(fed.data(), static_cast<int32_t>(ihdr.size() + held), 4);
    // The held bytes over what the IHDR length left in the field.
    const Bytes lengthBytes = held == 1 ? Bytes{0, 0, 0, 13} : Bytes{0, 0, 1, 13};
    const Bytes offset = held == 1 ? Bytes{0xFF, 0xFF, 0xFF, 0xFF} : Bytes{0xFD, 0xFF, 0xFF, 0xFF};
    ExpectGolden(carve, Join({BaseForm(8 + 25), lengthBytes, offset}));
  }
}

TEST(PictureSavedForms, PsdCarveAtItsSecondSection) {
  CDeepPSD carve(nullptr, 4);
  carve.size = 26 + 3600;
  carve.allowPsd = true;
  // The colour-mode length (0) and the first two bytes of the resources length.
  const Bytes fed = {0, 0, 0, 0, 0x00, 0x01};
  carve.FeedBlock(fed.data(), static_cast<int32_t>(fed.size()), 4);
  EXPECT_EQ(carve.sectionIndex, 1);
  ExpectGolden(carve, Join({BaseForm(26 + 3600 + 4), {0x00, 0x01, 0, 0}, {0xFE, 0xFF, 0xFF, 0xFF},
                            {1, 0, 0, 0}, {0, 0, 1}}));
}

TEST(PictureSavedForms, FreeHand3Carve) {
  CDeepFH carve(nullptr, 4);
  carve.size = 0x400;
  carve.allowFh3 = true;
  carve.allowFh10 = true;
  carve.isFh3 = true;
  carve.declaredSize = 0x12345;
  ExpectGolden(carve, Join({BaseForm(0x400), {1, 0, 1, 0, 1, 0, 0, 0}, {0x45, 0x23, 0x01, 0x00}}));
}

}  // namespace
}  // namespace qx::test
