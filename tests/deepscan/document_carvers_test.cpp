// The document carvers' rows on hand-made files: header values that would
// wrap in 32 bits, the end markers at every split across a block edge, the
// rounded ends, limits that drop or report, the first-occurrence guards, and
// the saved forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "deepscan/carvers/carve_documents.h"
#include "deepscan/deep_scanner.h"
#include "storage/archive/serializable.h"
#include "tests/deepscan/samples/sample_bytes.h"
#include "tests/deepscan/scan_harness.h"
#include "tests/support/command.h"

namespace qx::test {

Bytes IndFile(std::string_view kind, uint32_t pages, uint64_t seed);
Bytes Kdbx4File(size_t blocks, uint64_t seed);

namespace {

constexpr uint32_t kBlock = 512;

std::vector<Carved> ScanZerosWith(const Bytes& file, uint64_t offset, size_t imageSize = 128 * 1024,
                                  const ScanOptions& options = {}) {
  Bytes image(std::max(imageSize, offset + file.size() + 8 * options.blockSize), 0);
  Plant(image, offset, file);
  return ScanImage(image, options);
}

// A registered carver of `className` on a scanner of its own, over a volume
// of zeros, for calls block by block.
struct Bench {
  explicit Bench(const char* className, uint32_t blockSize = kBlock, uint64_t maxFileSize = 1ull << 40)
      : volume(Bytes(1 << 20, 0), blockSize), scanner(&volume, nullptr) {
    scanner.maxFileSize = maxFileSize;
    made = class_registry::Create(className, CDeepAbstract::Class());
    carver = static_cast<CDeepAbstract*>(made.get());
    carver->owner = &scanner;
    carver->SetExtensionFlags({u"indb", u"indd", u"indl", u"kdbx", u"kdb"}, nullptr);
  }
  // Tests `block`, a block of its own whose look-behind is zeros.
  bool Test(const Bytes& content, uint64_t number = 7) {
    Bytes buffer(2 * scanner.blockSize, 0);
    std::copy_n(content.begin(), std::min<size_t>(content.size(), scanner.blockSize),
                buffer.begin() + scanner.blockSize);
    return carver->TestBlock(buffer.data() + scanner.blockSize, scanner.blockSize, number);
  }
  MemoryVolumeReader volume;
  CDeepScanner scanner;
  std::unique_ptr<CAbstract> made;
  CDeepAbstract* carver = nullptr;
};

TEST(DocumentCarvers, HeaderSizesAreSixtyFourBitsWithTheLimitsAfter) {
  struct Case {
    const char* className;
    Bytes header;
    std::optional<uint64_t> size;  // none: nothing reported
  };
  const Bytes guid = {0x06, 0x06, 0xED, 0xF5, 0xD8, 0x1D, 0x46, 0xE5,
                      0xBD, 0x31, 0xEF, 0xE7, 0xFE, 0x74, 0xB7, 0x1D};
  const auto ind = [&](uint32_t pages) {
    Bytes header = Join({guid, Text("DOCUMENT"), Zeros(256), Le32(pages)});
    return header;
  };
  const auto kych = [](uint32_t value) { return Join({Text("kych"), Zeros(16), Be32(value)}); };
  const auto icash = [](uint32_t pages) { return Join({Le32(0), Le32(0x8000), Zeros(4), Le32(pages)}); };
  const Case cases[] = {
      {"CDeepDJVU", Join({Text("AT&TFORM"), Be32(5000), Text("DJVU")}), 5012},
      {"CDeepKeychain", kych(0x20000000), std::nullopt},  // 0x20000018 is above 512 MiB
      {"CDeepKeychain", kych(0x20000000 - 24), 0x20000000},
      {"CDeepKeychain", kych(0xFFFFFFF0), std::nullopt},  // + 24 wraps to 8 in 32 bits
      {"CDeepIND", ind(3), 3 * 4096},
      {"CDeepIND", ind(0x40001), 0x40000000},   // above 0x40000FFF: 1 GiB
      {"CDeepIND", ind(0x100000), 0x40000000},  // 2^20 pages wrap to 0 in 32 bits
      {"CDeepIND", ind(0x100001), 0x40000000},  // ... and to 4096
      {"CDeep1CD", Join({Text("1CDBMSV8"), {8, 0, 0, 0}, Le32(0x100000)}), 1ull << 32},
      {"CDeepCHM", Join({Text("ITSF"), Le32(3), Le32(0x60), Le32(1), Zeros(88), Le32(0x80000000)}),
       std::nullopt},
      {"CDeepITL", Join({Text("hdfm"), Zeros(4), Be32(0x90000000)}), std::nullopt},
      {"CDeepITL", Join({Text("hdfm"), Zeros(4), Be32(7000)}), 7000},
  };
  for (const Case& c : cases) {
    Bench bench(c.className);
    bench.Test(c.header);
    if (!c.size) {
      EXPECT_TRUE(bench.scanner.FoundFiles().empty()) << c.className;
      continue;
    }
    ASSERT_EQ(bench.scanner.FoundFiles().size(), 1u) << c.className;
    EXPECT_EQ(bench.scanner.FoundFiles()[0]->size, *c.size) << c.className;
  }
  // ICASH reads its mark at 1024 from the volume; the pages field is signed.
  Bytes image(512 * 1024, 0);
  Plant(image, 4 * kBlock, Join({icash(2), Zeros(1008), Text("VALA ")}));
  Plant(image, 40 * kBlock, Join({icash(0x80000000), Zeros(1008), Text("VALA ")}));
  Plant(image, 60 * kBlock, icash(1));  // no mark
  const auto found = ScanImage(image);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].startBlock, 4u);
  EXPECT_EQ(found[0].size, 2u * 32768 + 200704);
}

TEST(DocumentCarvers, MyoStartsBlocksBeforeItsSignature) {
  struct Case {
    uint32_t blockSize;
    uint64_t signatureBlock;
    std::optional<uint64_t> start;
  };
  for (const Case& c : {Case{512, 100, 96}, Case{1024, 50, 48}, Case{2048, 30, 29}, Case{4096, 30, 30},
                        Case{512, 3, std::nullopt}}) {
    Bench bench("CDeepMYO", c.blockSize);
    Bytes block(c.blockSize, 0);
    const uint32_t at = c.blockSize <= 2048 ? 462 : 2510;
    std::copy_n("FC!DEF", 6, block.begin() + at);
    if (c.blockSize > 2048) StoreLe32(block.data(), 9999);
    bench.Test(block, c.signatureBlock);
    if (!c.start) {
      EXPECT_TRUE(bench.scanner.FoundFiles().empty()) << c.blockSize;
      continue;
    }
    ASSERT_EQ(bench.scanner.FoundFiles().size(), 1u) << c.blockSize;
    EXPECT_EQ(bench.carver->startBlock, *c.start) << c.blockSize;
    // The size field opens the file: zeros on this volume, unless in this block.
    EXPECT_EQ(bench.scanner.FoundFiles()[0]->size, c.blockSize > 2048 ? 10000u : 1u) << c.blockSize;
  }
}

// One row per end-marker class: the file's head, the bytes its marker needs
// right before it, its marker, and where the file ends given the marker's
// offset in the file.
struct MarkerCase {
  const char* extension;
  Bytes head;
  Bytes beforeMarker;
  Bytes marker;
  std::function<uint64_t(uint64_t markerStart)> fileEnd;
};

std::function<uint64_t(uint64_t)> After(uint64_t bytes) {
  return [bytes](uint64_t markerStart) { return markerStart + bytes; };
}

uint64_t RoundDown4096(uint64_t value) { return value - value % 4096; }

// The heads and markers of the classes whose ends are rounded to 4096-byte
// pages.
Bytes SkpHead() {
  Bytes head = {0xFF, 0xFE, 0xFF, 0x0E};
  for (char c : std::string_view("SketchUp Model")) head = Join({head, {static_cast<uint8_t>(c), 0}});
  return head;
}
const Bytes kSkpMarker = {0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0xE3, 0x3F};
const Bytes kEssHead = Text("TESV_SAVEGAME");
const Bytes kEssMarker = {0x03, 0x00, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0};
const Bytes kFcpHead = {0xA2, 'K', 'e', 'y', 'G', 0x0A, 0x0D, 0x0A};
const Bytes kFcpMarker = {0, 0, 0, 4, 'd', 'a', 't', 'e'};

std::vector<MarkerCase> MarkerCases() {
  const Bytes z4 = Zeros(4);
  const Bytes dwg = {0x68, 0x40, 0xF8, 0xF7, 0x92, 0x2A, 0xB5, 0xEF,
                     0x18, 0xDD, 0x0B, 0xF1, 0xF1, 0xBB, 0xE9, 0xEB};
  return {
      {"afdesign", Join({{0x00, 0xFF, 0x4B, 0x41, 0x09, 0, 0, 0}, Text("nsrP#Inf")}), {},
       Join({z4, Text("IEND"), {0xAE, 0x42, 0x60, 0x82}}), After(12)},
      {"als", Join({{0x1F, 0x8B, 0x08, 0}, z4, Body(8, 1, true)}), {}, z4, After(1)},
      {"cwk",
       Join({{1, 2, 3, 4}, Text("BOBO")}),
       {},
       {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8, 0xF0, 0xF1, 0xF2, 0xF3},
       After(16)},
      {"dwg", Join({Text("AC1018"), Body(122, 2, true), dwg}), {}, dwg, After(108)},
      {"efa", Text("EFA01"), {}, z4, After(0)},
      // Ends at the marker's end rounded down to 4096, plus 4096.
      {"ess", kEssHead, {}, kEssMarker, [](uint64_t at) { return RoundDown4096(at + 11) + 4096; }},
      // The record's last byte (39 past the marker) is not zero: the file
      // fills its 4096-byte page, wherever that byte falls.
      {"fcp", kFcpHead, {}, kFcpMarker, [](uint64_t at) { return RoundDown4096(at + 40) + 4096; }},
      {"fdr", Join({{0xFD, 0xFD, 0xFD, 0xFD}, Body(20, 3, true), Text("Final Draft")}), {},
       Join({{0x02, 0x7D, 0x00, 0x10, 0x00, 0x01}, Zeros(10)}), After(16)},
      {"fos", Text("FO3SAVEGAME"), {}, {0x05, 0, 0, 0, 0, 0, 0, 0, 0x7C}, After(9)},
      {"jks", Join({{0xFE, 0xED, 0xFE, 0xED, 0, 0, 0, 2}, Body(8, 4, true)}), {}, z4, After(0)},
      {"kdbx", Join({{0x03, 0xD9, 0xA2, 0x9A, 0x67, 0xFB, 0x4B, 0xB5}, Le16(1), Le16(3), Body(244, 5, true)}),
       {}, z4, After(0)},
      {"kdb", Join({{0x03, 0xD9, 0xA2, 0x9A, 0x65, 0xFB, 0x4B, 0xB5}, Body(248, 6, true)}), {}, z4, After(0)},
      {"mobi", Join({Body(60, 7, true), Text("BOOKMOBI")}), {}, {0xE9, 0x8E, 0x0D, 0x0A}, After(4)},
      // Its guards: "A" 8 bytes before the marker, B0 set in the byte before.
      {"olk15Message", Join({Le32(3536), Le32(1), Le32(1), Body(20, 11, true), Text("CRLM")}),
       Join({Text("A"), Body(6, 12, true), {0xF0}}), Join({Text("A"), Zeros(6)}), After(1)},
      {"opj", Text("CPYA 4.2878 724#"), {}, Join({Text(">"), {0x11, 0x11, 0x11, 0x01}, Zeros(19), {0x0A}}),
       After(25)},
      {"psafe3", Join({Text("PWS3"), Body(12, 8, true)}), {}, z4, After(0)},
      {"scpt", Text("FasdUAS 1."), {}, {0x0D, 0xFA, 0xDE, 0xDE, 0xAD}, After(5)},
      // Ends at the marker's start rounded down to 4096, plus 16384.
      {"skp", SkpHead(), {}, kSkpMarker, [](uint64_t at) { return RoundDown4096(at) + 16384; }},
      {"tax", Join({Text("TTFN"), {1, 1}, Body(26, 9, true)}), {}, z4, After(0)},
      {"tib", {0xCE, 0x24, 0xB9, 0xA2, 0x20, 0, 0, 0}, {}, {0xA2, 0xB9, 0x24, 0xCE}, After(4)},
  };
}

// Every end-marker row with its marker split at every byte across the end of
// the file's third block: in 512-byte blocks, with every block a chunk of its
// own (the look-behind then comes from the previous read), and in 4096-byte
// blocks.
TEST(DocumentCarvers, EndMarkersAtEverySplitAcrossABlockEdge) {
  struct Layout {
    uint32_t blockSize;
    uint32_t chunkBytes;
  };
  for (const Layout layout : {Layout{512, 65536}, Layout{512, 512}, Layout{4096, 4096}}) {
    const uint32_t block = layout.blockSize;
    ScanOptions options;
    options.blockSize = block;
    options.chunkBytes = layout.chunkBytes;
    for (const MarkerCase& c : MarkerCases()) {
      for (size_t inFirst = 0; inFirst <= c.marker.size(); ++inFirst) {
        const std::string where = std::string(c.extension) + " split " + std::to_string(inFirst) + " in " +
                                  std::to_string(block) + "/" + std::to_string(layout.chunkBytes);
        // The marker's first `inFirst` bytes end the file's third block.
        const size_t bodyBytes = 3 * block - c.head.size() - c.beforeMarker.size() - inFirst;
        const Bytes upToMarker = Join({c.head, Body(bodyBytes, inFirst + 20, true), c.beforeMarker});
        const Bytes image = Join({upToMarker, c.marker, Body(200, 30, true)});
        const auto found = ScanZerosWith(image, 2 * block, 48 * 1024, options);  // room for SKP's end
        ASSERT_EQ(found.size(), 1u) << where;
        EXPECT_EQ(found[0].size, c.fileEnd(upToMarker.size())) << where;
        EXPECT_EQ(found[0].path.substr(found[0].path.size() - std::strlen(c.extension)), c.extension) << where;
      }
    }
  }
}

// The gzip form of `data` as `gzip -n` writes it (no name, time 0), the
// form of an Ableton set.
Bytes GzipN(const Bytes& data) {
  const CommandResult gzip = RunCommand({"gzip", "-n", "-c"}, AsString(data));
  EXPECT_TRUE(gzip.Ok()) << gzip.Describe();
  return Bytes(gzip.out.begin(), gzip.out.end());
}

// An Ableton set ends 1 byte into four zero bytes: its size field's zero top
// byte and three zeros after it. Wherever its last byte falls in its block, it
// comes back whole when zeros follow it, then random bytes. Random data does
// not compress, so its length steers the set's last byte to each position.
TEST(DocumentCarvers, AnAbletonSetEndsWithItsSizeFieldWhereverItsBlockEnds) {
  const size_t probe = GzipN(Body(70000, 1, true)).size();
  for (size_t room = 0; room <= 4; ++room) {  // bytes after the set in its last block
    const size_t tail = (kBlock - room) % kBlock;
    const Bytes als = GzipN(Body(70000 + (tail + kBlock - probe % kBlock) % kBlock, 1, true));
    ASSERT_EQ(als.size() % kBlock, tail);
    Bytes image = Body(4 * kBlock + als.size() + 64 * 1024, 2);
    Plant(image, 4 * kBlock, Join({als, Zeros(4)}));
    const auto found = ScanImage(image);
    const auto set = std::find_if(found.begin(), found.end(), [](const Carved& f) { return f.startBlock == 4; });
    ASSERT_NE(set, found.end()) << room;
    EXPECT_EQ(set->size, als.size()) << room;
    EXPECT_EQ(set->content, AsString(als)) << room;
  }
  // Under 64 KiB of data the size field ends with two zero bytes, of which
  // the end marker's rule kept one (the benchmark's maker once made such a
  // set); the member's own end keeps both.
  const Bytes small = GzipN(Body(65418, 3, true));
  ASSERT_EQ(Bytes(small.end() - 2, small.end()), Zeros(2));
  const auto found = ScanZerosWith(small, 4 * kBlock);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, small.size());
}

TEST(DocumentCarvers, RoundedEnds) {
  const Bytes skpHead = SkpHead();
  // The marker at file offset 10000: 8192 + 16384.
  auto found = ScanZerosWith(Join({skpHead, Body(10000 - skpHead.size(), 1, true), kSkpMarker}), 4 * kBlock);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, 24576u);

  found = ScanZerosWith(Join({kEssHead, Body(4096 - 13 - 11, 2, true), kEssMarker}), 4 * kBlock);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, 8192u);  // the marker ends at 4096 exactly

  for (uint8_t after : {0, 1}) {
    const Bytes file = Join({kFcpHead, Body(5000, 3, true), kFcpMarker, Body(31, 4, true), {after}});
    found = ScanZerosWith(file, 4 * kBlock);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].size, after == 0 ? file.size() : 8192u) << int{after};
  }
}

TEST(DocumentCarvers, LimitsDropOrReport) {
  struct Case {
    const char* className;
    Bytes signature;
    uint64_t limit;
    bool reports;
  };
  const Case cases[] = {
      {"CDeepESS", kEssHead, 0x1400000, true},
      {"CDeepCWK", Join({{1, 2, 3, 4}, Text("BOBO")}), 0xC800000, false},
      {"CDeepOLK15Message", Join({Le32(3536), Le32(1), Le32(1), Zeros(20), Text("CRLM")}), 0x6400000, false},
      {"CDeepPGD", Text("PGPdMAIN"), 0x100000000, false},
  };
  for (const Case& c : cases) {
    Bench bench(c.className);
    ASSERT_TRUE(bench.Test(Join({c.signature, Body(600, 1, true)}))) << c.className;
    ASSERT_EQ(bench.scanner.ActiveCarves().size(), 1u) << c.className;
    CDeepAbstract& carve = *bench.scanner.ActiveCarves()[0];
    carve.size = c.limit - 100;
    const Bytes more = Body(3 * kBlock, 2, true);
    carve.FeedBlock(more.data() + kBlock, kBlock, 8);
    EXPECT_TRUE(carve.IsFinished()) << c.className;
    ASSERT_EQ(bench.scanner.FoundFiles().size(), c.reports ? 1u : 0u) << c.className;
    if (c.reports) {
      EXPECT_EQ(bench.scanner.FoundFiles()[0]->size, c.limit - 100 + kBlock);
    }
  }
  // Carves without a limit of their own end past the volume's largest file.
  Bench jks("CDeepJKS", kBlock, 1 << 20);
  ASSERT_TRUE(jks.Test(Join({{0xFE, 0xED, 0xFE, 0xED, 0, 0, 0, 2}, Body(600, 1, true)})));
  CDeepAbstract& carve = *jks.scanner.ActiveCarves()[0];
  carve.size = (1 << 20) - 100;
  const Bytes more = Body(2 * kBlock, 2, true);
  carve.FeedBlock(more.data() + kBlock, kBlock, 8);
  EXPECT_TRUE(carve.IsFinished());
  EXPECT_TRUE(jks.scanner.FoundFiles().empty());
}

TEST(DocumentCarvers, ASecondSignatureDropsOrKeepsTheCarveInProgress) {
  const Bytes ess = Join({kEssHead, Body(3000, 1, true)});
  Bytes image(256 * 1024, 0);
  Plant(image, 2 * kBlock, ess);  // never ended: the second save drops it
  Plant(image, 16 * kBlock, Join({ess, kEssMarker}));
  auto found = ScanImage(image);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].startBlock, 16u);

  // Two key stores in consecutive blocks are followed at once.
  const Bytes jks = {0xFE, 0xED, 0xFE, 0xED, 0, 0, 0, 2};
  image.assign(64 * 1024, 0x41);
  Plant(image, 2 * kBlock, jks);
  Plant(image, 3 * kBlock, jks);
  Plant(image, 9 * kBlock + 100, Zeros(4));
  found = ScanImage(image);
  ASSERT_EQ(found.size(), 2u);
  std::vector<uint64_t> sizes = {found[0].size, found[1].size};
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<uint64_t>{6 * kBlock + 100, 7 * kBlock + 100}));
}

TEST(DocumentCarvers, FixedPointsOfTheMarkerRules) {
  // OLK15: the first "A" and six zeros lacks its "A" 8 bytes before, so this
  // block ends nothing though a guarded one follows; the next block's does.
  const Bytes olkHead = Join({Le32(3536), Le32(1), Le32(1), Body(20, 1, true), Text("CRLM")});
  const Bytes guarded = Join({Text("A"), Body(6, 2, true), {0xF0}, Text("A"), Zeros(6)});
  const Bytes unguarded = Join({Text("B"), Body(6, 3, true), {0xF0}, Text("A"), Zeros(6)});
  const Bytes olk = Join({olkHead, Body(100, 4, true), unguarded, Body(50, 5, true), guarded,
                          Body(kBlock - 36 - 100 - 15 - 50 - 15, 6, true), Body(300, 7, true), guarded});
  auto found = ScanZerosWith(olk, 2 * kBlock);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, olk.size() - 6);

  // PGD: four zero bytes at 40000 do not end it; those after 65535 do.
  const Bytes pgd = Join({Text("PGPdMAIN"), Body(40000 - 8, 8, true), Zeros(4), Body(30000, 9, true)});
  found = ScanZerosWith(pgd, 2 * kBlock);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, pgd.size());

  // TIB: the block before the file ends A2 B9 24, and the file's first byte
  // CE would complete its end marker; the search never starts before the file.
  Bytes image(64 * 1024, 0);
  const Bytes tib =
      Join({{0xCE, 0x24, 0xB9, 0xA2, 0x20, 0, 0, 0}, Body(900, 10, true), {0xA2, 0xB9, 0x24, 0xCE}});
  Plant(image, 4 * kBlock - 3, Bytes{0xA2, 0xB9, 0x24});
  Plant(image, 4 * kBlock, tib);
  found = ScanImage(image);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, tib.size());

  // KDBX 4 keeps its last four zero bytes; KDBX 3 and KDB end before them.
  const Bytes kdbx4 = Kdbx4File(4, 1);
  found = ScanZerosWith(kdbx4, 2 * kBlock);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, kdbx4.size());
  EXPECT_EQ(AsString(kdbx4), found[0].content);
}

TEST(DocumentCarvers, ExcludedKindsAreNotReported) {
  ScanOptions noDocuments;
  noDocuments.exclusions = {u"indd", u"kdb"};
  Bytes image(128 * 1024, 0);
  Plant(image, 2 * kBlock, IndFile("DOCUMENT", 2, 1));
  Plant(image, 30 * kBlock, IndFile("LIBRARY", 1, 2));
  Plant(image, 50 * kBlock, Join({{0x03, 0xD9, 0xA2, 0x9A, 0x65, 0xFB, 0x4B, 0xB5}, Body(700, 3, true)}));
  const auto found = ScanImage(image, noDocuments);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, "\\Documents\\indl\\file000000.indl");
  EXPECT_EQ(found[0].size, 4096u);
}

TEST(DocumentCarvers, AMobiNameStaysInsideItsFolder) {
  std::u16string hostile = u"/../../../etc/passwd";
  Bytes head(60, 0x41);
  for (size_t i = 0; i < hostile.size(); ++i) StoreLe16(head.data() + 2 * i, hostile[i]);
  StoreLe16(head.data() + 2 * hostile.size(), 0);
  const Bytes mobi = Join({head, Text("BOOKMOBI"), Body(1000, 1, true), {0xE9, 0x8E, 0x0D, 0x0A}});
  const auto found = ScanZerosWith(mobi, 2 * kBlock);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, mobi.size());
  EXPECT_EQ(found[0].path.rfind("\\Documents\\mobi\\", 0), 0u) << found[0].path;
  EXPECT_EQ(found[0].path.find(".."), std::string::npos) << found[0].path;
}

TEST(DocumentCarvers, SavedFormsOfTheClassesWithFields) {
  CDeepIND ind;
  ind.indbEnabled = true;
  ind.indlEnabled = true;
  ind.kindDocument = true;
  Bytes form = StoreForm(ind);
  EXPECT_EQ(Bytes(form.end() - 6, form.end()), (Bytes{1, 0, 1, 0, 1, 0}));
  CDeepIND loadedInd;
  ASSERT_TRUE(LoadForm(loadedInd, form));
  EXPECT_TRUE(loadedInd.indlEnabled && loadedInd.kindDocument && !loadedInd.kindBook);

  CDeepKDBX kdbx;
  kdbx.kdbEnabled = true;
  kdbx.kindKdbx = true;
  form = StoreForm(kdbx);
  EXPECT_EQ(Bytes(form.end() - 4, form.end()), (Bytes{0, 1, 1, 0}));

  CDeepAbstract base;
  for (const char* name :
       {"CDeep1CD", "CDeepMYO", "CDeepESS", "CDeepOLK15Message", "CDeepMOBI", "CDeepTIB"}) {
    auto made = class_registry::Create(name, CDeepAbstract::Class());
    EXPECT_EQ(StoreForm(*made).size(), StoreForm(base).size()) << name;
  }
}

}  // namespace
}  // namespace qx::test
