// The structured document carvers on hand-made files: the linearised and
// carved PDF paths, the walks' edges (4-byte rounding, a zero step, the page
// types), FileMaker's flags and block sizes, Guitar Pro's kinds, After
// Effects' container and packet, shell links with several extra blocks, text
// clippings, and the saved forms with their schema gate.
#include <gtest/gtest.h>

#include <chrono>

#include "deepscan/area_scan.h"
#include "deepscan/carvers/carve_structured_documents.h"
#include "deepscan/deep_scanner.h"
#include "storage/archive/serializable.h"
#include "tests/deepscan/samples/sample_bytes.h"
#include "tests/deepscan/scan_harness.h"

namespace qx::test {

Bytes BackupFile(uint64_t dataLength, uint64_t seed);
Bytes JetFile(size_t pages, uint64_t seed);
Bytes FileMakerFile(bool fmp12, uint8_t b9, uint8_t b10, uint8_t b11, uint64_t seed);
Bytes AfterEffectsFile(uint32_t containerBody, size_t packetBytes, uint64_t seed);
Bytes ShellLink(size_t extraBlocks, uint64_t seed);
Bytes TextClipping(uint32_t dataLength, uint32_t mapLength, uint64_t seed);

namespace {

constexpr uint32_t kBlock = 512;

std::vector<Carved> ScanWith(const Bytes& file, uint64_t offset, const ScanOptions& options = {},
                             size_t imageSize = 256 * 1024, uint8_t fill = 0) {
  Bytes image(std::max<size_t>(imageSize, offset + file.size() + 16 * options.blockSize), fill);
  Plant(image, offset, file);
  return ScanImage(image, options);
}

// A PDF body of `size` bytes after its first line, with no "%%EOF" in it.
Bytes PdfBody(size_t size, uint64_t seed) {
  Bytes body = Body(size, seed, true);
  for (uint8_t& b : body) {
    if (b == '%') b = 'x';
  }
  return body;
}

TEST(StructuredDocumentCarvers, LinearisedPdfIsReportedAtOnceByItsLength) {
  const Bytes head =
      Text("%PDF-1.5\r%\xE2\xE3\xCF\xD3\r1 0 obj <</Linearized 1/L 123456/H [ 700 120]/O 4>>\rendobj\r");
  const Bytes pdf = Join({head, PdfBody(123456 - head.size() - 6, 1), Text("%%EOF\n")});
  auto found = ScanWith(Join({pdf, Body(3000, 2, true)}), 4 * kBlock);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, 123456u);
  EXPECT_EQ(found[0].path, "\\Documents\\pdf\\file000000.pdf");

  // Without the entry, or with a length no file has, it is carved to its
  // first "%%EOF" and the line end after it.
  for (const char* entry : {"/Lin 1", "/L 0", "/L -5", "/L x", "/L 99999999999"}) {
    const Bytes other =
        Join({Text("%PDF-1.5\r1 0 obj <<"), Text(entry), Text(">>\r"), PdfBody(5000, 3), Text("%%EOF\r\n")});
    found = ScanWith(Join({other, Body(3000, 4, true)}), 4 * kBlock);
    ASSERT_EQ(found.size(), 1u) << entry;
    EXPECT_EQ(found[0].size, other.size()) << entry;
  }
}

TEST(StructuredDocumentCarvers, PdfEndsAtTheFirstEofAndItsLineEndAcrossBlocks) {
  // "%%EOF" at every split across a block edge, then each kind of line end
  // at every place around the edge (also when the block ends 5 to 7 bytes
  // after the marker's start).
  for (const Bytes& lineEnd : {Bytes{0x0A}, Bytes{0x0D}, Bytes{0x0D, 0x0A}, Bytes{}}) {
    for (size_t inFirst = 0; inFirst <= 8; ++inFirst) {
      const Bytes head = Text("%PDF-1.4\n");
      const Bytes pdf =
          Join({head, PdfBody(3 * kBlock - head.size() - inFirst, inFirst), Text("%%EOF"), lineEnd});
      const auto found = ScanWith(Join({pdf, Text("xyz"), Body(600, 9, true)}), 2 * kBlock);
      ASSERT_EQ(found.size(), 1u) << inFirst;
      EXPECT_EQ(found[0].size, pdf.size()) << "split " << inFirst << ", line end of " << lineEnd.size();
    }
  }
}

// A PDF updated in place (qpdf, pdftk, any editor that appends): each update
// follows the last "%%EOF" with its objects or its cross-reference table and
// ends with its own "%%EOF". The file is every revision, wherever the markers
// fall against the block edges; it ends before what is no update, before a
// block where another file starts, and before a gap in the scanned blocks.
TEST(StructuredDocumentCarvers, IncrementallyUpdatedPdfKeepsEveryRevision) {
  const Bytes head = Text("%PDF-1.7\n");
  auto revision = [](size_t bodySize, uint64_t seed, const char* start) {
    return Join({Text(start), PdfBody(bodySize, seed), Text("\nstartxref\n1234\n%%EOF\n")});
  };
  for (size_t shift = 0; shift < 12; ++shift) {
    const Bytes first = Join({head, revision(2 * kBlock - 40 - head.size() + shift, 1, "1 0 obj\n")});
    const Bytes second = revision(700, 2, "4 0 obj\n");
    const Bytes third = revision(30, 3, "\r\nxref\n0 1\n");
    const Bytes pdf = Join({first, second, third});
    auto found = ScanWith(Join({pdf, Text("not an update"), Body(600, 9, true)}), 2 * kBlock);
    ASSERT_EQ(found.size(), 1u) << shift;
    EXPECT_EQ(found[0].size, pdf.size()) << shift;
    EXPECT_TRUE(found[0].content == AsString(pdf)) << shift;
  }

  // An update cut short by another file at the next block: the complete
  // revisions before it, and the other file found too.
  const Bytes first = Join({head, revision(1000, 4, "1 0 obj\n")});
  const Bytes second = revision(300, 5, "2 0 obj\n");
  Bytes image(64 * kBlock, 0);
  const Bytes updated = Join({first, second});
  Plant(image, 2 * kBlock, Join({updated, Text("3 0 obj\n"), PdfBody(4 * kBlock, 6)}));
  const uint64_t nextBlock = (2 * kBlock + updated.size() + 8 + 2 * kBlock) / kBlock * kBlock;
  const Bytes other = Join({Text("%PDF-1.4\n"), PdfBody(900, 7), Text("%%EOF\n")});
  Plant(image, nextBlock, other);
  auto found = ScanImage(image);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].startBlock, 2u);
  EXPECT_EQ(found[0].size, updated.size());
  EXPECT_EQ(found[1].size, other.size());

  // The same update running into a gap in the scanned blocks.
  MemoryVolumeReader volume(image, kBlock);
  CDeepScanner scanner(&volume, nullptr);
  AreaScan scan(scanner, volume, 8 * kBlock);
  std::vector<std::unique_ptr<CAbstractFile>> files;
  const uint64_t gapAt = (2 * kBlock + updated.size()) / kBlock + 2;
  scan.Run({{0, gapAt}, {gapAt + 4, 8}}, {}, [&](auto& got) {
    for (auto& file : got) files.push_back(std::move(file));
  });
  const auto described = Describe(files, volume);
  ASSERT_EQ(described.size(), 1u);
  EXPECT_EQ(described[0].size, updated.size());
}

// A carve saved while following an update finds its last complete revision
// again when resumed, and ends there when the update is cut short by another
// file.
TEST(StructuredDocumentCarvers, ResumedPdfCarveFindsItsLastRevisionAgain) {
  const Bytes first = Join({Text("%PDF-1.7\n1 0 obj\n"), PdfBody(1500, 1), Text("\n%%EOF\n")});
  const Bytes update = Join({Text("2 0 obj\n"), PdfBody(5 * kBlock, 2)});
  Bytes image(64 * kBlock, 0);
  Plant(image, 4 * kBlock, Join({first, update}));
  const Bytes other = Join({Text("%PDF-1.4\n"), PdfBody(900, 7), Text("%%EOF\n")});
  Plant(image, 11 * kBlock, other);
  MemoryVolumeReader volume(image, kBlock);
  std::vector<std::unique_ptr<CAbstractFile>> files;
  Bytes saved;
  {
    CDeepScanner scanner(&volume, nullptr);
    AreaScan scan(scanner, volume, 8 * kBlock);
    scan.Run({{0, 10}}, {}, [&](auto& got) {
      for (auto& file : got) files.push_back(std::move(file));
    });
    ASSERT_EQ(scanner.ActiveCarves().size(), 1u);
    saved = StoreForm(scanner);
  }
  CDeepScanner loaded;
  ASSERT_TRUE(LoadForm(loaded, saved));
  loaded.SetVolume(&volume);
  AreaScan scan(loaded, volume, 8 * kBlock);
  scan.Run({{10, volume.BlockCount() - 10}}, {}, [&](auto& got) {
    for (auto& file : got) files.push_back(std::move(file));
  });
  const auto described = Describe(files, volume);
  ASSERT_EQ(described.size(), 2u);
  EXPECT_EQ(described[0].startBlock, 4u);
  EXPECT_EQ(described[0].size, first.size());
  EXPECT_EQ(described[1].startBlock, 11u);
  EXPECT_EQ(described[1].size, other.size());
}

TEST(StructuredDocumentCarvers, IllustratorFromTheFirstBlockOrTheNextTwo) {
  const Bytes head = Text("%PDF-1.6\n");
  const auto withMark = [&](size_t block) {
    Bytes pdf = Join({head, PdfBody(6 * kBlock, 1)});
    const Bytes mark = Text("Adobe Illustrator");
    std::copy(mark.begin(), mark.end(), pdf.begin() + static_cast<std::ptrdiff_t>(block * kBlock + 100));
    return Join({pdf, Text("%%EOF\n")});
  };
  struct Case {
    size_t block;
    const char* path;
  };
  for (const Case& c :
       {Case{0, "\\Pictures\\ai\\file000000.ai"}, Case{1, "\\Pictures\\ai\\file000000.ai"},
        Case{2, "\\Pictures\\ai\\file000000.ai"}, Case{3, "\\Documents\\pdf\\file000000.pdf"}}) {
    const auto found = ScanWith(withMark(c.block), 2 * kBlock);
    ASSERT_EQ(found.size(), 1u) << c.block;
    EXPECT_EQ(found[0].path, c.path) << c.block;
  }
  // An Illustrator file is left alone when "ai" is excluded.
  ScanOptions noAi;
  noAi.exclusions = {u"ai"};
  EXPECT_TRUE(ScanWith(withMark(0), 2 * kBlock, noAi).empty());
}

TEST(StructuredDocumentCarvers, BackupWalkRoundsToFourAndEndsOnAZeroStep) {
  // A stream of 1004 bytes: 1026 with its header, counted as 1028 before the
  // next header is read.
  const Bytes tape = BackupFile(1004, 1);
  auto found = ScanWith(Join({tape, Zeros(16)}), 2 * kBlock);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, tape.size());
  EXPECT_EQ(found[0].size % 4, 0u);

  // A descriptor whose step is 0 ends the file where it stands, at once
  // (walked as specified it would read the same header forever).
  Bytes looping = BackupFile(100, 2);
  Bytes zeroStep = Join({Text("FILE"), Zeros(60)});
  const Bytes image = Join({looping, zeroStep});
  const auto start = std::chrono::steady_clock::now();
  found = ScanWith(image, 2 * kBlock, {}, 4 << 20);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, looping.size());

  // A stream longer than the volume drops the carve.
  const Bytes huge = Join({Text("STAN"), Le32(0), Le64(1ull << 62), Zeros(6)});
  EXPECT_TRUE(ScanWith(Join({BackupFile(10, 3), huge}), 2 * kBlock).empty());
}

TEST(StructuredDocumentCarvers, AccessPagesWhileTheirTypesHold) {
  // Ten valid pages, then one that starts 00 01: 4096 + 10 * 4096.
  const Bytes mdb = JetFile(10, 1);
  const auto found = ScanWith(Join({mdb, {0x00, 0x01}}), 8 * kBlock);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, 45056u);
}

TEST(StructuredDocumentCarvers, FileMakerFromANewScanAtEveryBlockSize) {
  for (uint32_t blockSize : {512u, 4096u, 8192u}) {
    ScanOptions options;
    options.blockSize = blockSize;
    const Bytes fmp12 = FileMakerFile(true, 0, 1, 2, 1);  // (258 + 1) * 4096
    auto found = ScanWith(fmp12, 2 * blockSize, options, 2 << 20);
    ASSERT_EQ(found.size(), 1u) << blockSize;
    EXPECT_EQ(found[0].size, 259u * 4096) << blockSize;
    EXPECT_EQ(found[0].path, "\\Documents\\fmp12\\file000000.fmp12");
    found = ScanWith(FileMakerFile(false, 0, 0, 4, 2), 2 * blockSize, options);
    ASSERT_EQ(found.size(), 1u) << blockSize;
    EXPECT_EQ(found[0].path, "\\Documents\\fp7\\file000000.fp7");
  }
  // With "fmp12" excluded, a FileMaker 12 file starts no carve at all.
  MemoryVolumeReader volume(Bytes(64 * 1024, 0), kBlock);
  const std::vector<std::u16string> exclusions = {u"fmp12"};
  CDeepScanner scanner(&volume, &exclusions);
  CDeepFP7 carver(&scanner, 0);
  carver.SetExtensionFlags({u"fp7", u"fmp12"}, &exclusions);
  EXPECT_EQ(carver.fp7Enabled, 1);
  EXPECT_EQ(carver.fmp12Enabled, 0);
  Bytes buffer(4 * kBlock, 0);  // "12." at 546 lies in this 1024-byte block
  const Bytes file = FileMakerFile(true, 0, 0, 1, 3);
  std::copy_n(file.begin(), 2 * kBlock, buffer.begin() + 2 * kBlock);
  EXPECT_FALSE(carver.TestBlock(buffer.data() + 2 * kBlock, 2 * kBlock, 5));
  EXPECT_TRUE(scanner.ActiveCarves().empty());
  // A size of 2 GiB and more is computed in 64 bits.
  Bytes big = FileMakerFile(false, 0, 0, 1, 4);  // 8192 bytes
  big[4105] = 8;
  CDeepFP7 fp7(&scanner, 5);
  fp7.sizeBlockOffset = 4096;
  scanner.maxFileSize = 1ull << 40;
  fp7.FeedBlock(big.data(), 8192, 5);
  ASSERT_EQ(scanner.FoundFiles().size(), 1u);
  EXPECT_EQ(scanner.FoundFiles()[0]->size, (8ull * 65536 + 1 + 1) * 4096);
}

TEST(StructuredDocumentCarvers, GuitarProKindsAndTheVersionSix) {
  const Bytes six = Join({{0x18}, Text("FICHIER GUITAR PRO v6.00"), Body(3000, 1, true), Zeros(64)});
  MemoryVolumeReader volume(Bytes(64 * 1024, 0), kBlock);
  CDeepScanner scanner(&volume, nullptr);
  CDeepGPX carver(&scanner, 0);
  carver.SetExtensionFlags({u"gpx", u"gp3", u"gp4", u"gp5"}, nullptr);
  Bytes buffer(2 * kBlock, 0);
  std::copy_n(six.begin(), kBlock, buffer.begin() + kBlock);
  EXPECT_FALSE(carver.TestBlock(buffer.data() + kBlock, kBlock, 5));
  EXPECT_TRUE(scanner.ActiveCarves().empty());

  // Only once past 1024 bytes does a run of 48 zeros end a score.
  const Bytes head = Join({{0x18}, Text("FICHIER GUITAR PRO v4.06")});
  const Bytes gp4 = Join({head, Body(300, 2, true), Zeros(60), Body(3000, 3, true), Zeros(16)});
  const auto found = ScanWith(Join({gp4, Zeros(32)}), 2 * kBlock);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, gp4.size());
  EXPECT_EQ(found[0].path, "\\Documents\\gp4\\file000000.gp4");
}

// A score ends 16 bytes into a run of 48 zeros that starts past its first
// 1024 bytes, wherever the block edges fall: also in the block in which it
// passes 1024 bytes (the first block of a large-block volume). A run in the
// header does not end it.
TEST(StructuredDocumentCarvers, GuitarProEndsWhereverTheBlockEdgesFall) {
  const Bytes head = Join({{0x18}, Text("FICHIER GUITAR PRO v5.00")});
  struct Case {
    size_t runAt;      // where the run of zeros that ends the score starts
    size_t headerRun;  // where a run of 60 zeros lies in the header (0: none)
  };
  for (const uint32_t blockSize : {512u, 4096u}) {
    for (const Case c :
         {Case{1025, 0}, Case{1100, 0}, Case{1600, 0}, Case{3000, 300}, Case{4000, 0}, Case{6000, 900}}) {
      Bytes score = Join({head, Body(c.runAt - head.size(), c.runAt, true), Zeros(16)});
      if (c.headerRun != 0) std::fill_n(score.begin() + c.headerRun, 60, 0);
      ScanOptions options;
      options.blockSize = blockSize;
      const std::string where = std::to_string(blockSize) + "-byte blocks, run at " + std::to_string(c.runAt);
      // Zeros after it, then random bytes: as a file system leaves its block.
      Bytes image = Body(256 * 1024, 7);
      Plant(image, 4 * blockSize, Join({score, Zeros(32)}));
      const auto found = ScanImage(image, options);
      const auto carved =
          std::find_if(found.begin(), found.end(), [](const Carved& f) { return f.startBlock == 4; });
      ASSERT_NE(carved, found.end()) << where;
      EXPECT_EQ(carved->size, score.size()) << where;
      EXPECT_EQ(carved->path, "\\Documents\\gp5\\file000000.gp5") << where;
    }
  }
  // The zeros that end a score or a Guitar Pro 6 container split at every
  // byte across a block edge (the edge at the end of the file's fourth block).
  const Bytes container = Join({Text("BCFZ"), Le32(4)});
  struct Split {
    Bytes head;
    size_t zeros;  // the run that ends the file
    size_t kept;   // of which the file keeps
  };
  for (const Split& split : {Split{head, 48, 16}, Split{container, 4, 2}}) {
    for (size_t inFirst = 0; inFirst <= split.zeros; ++inFirst) {
      const Bytes file = Join(
          {split.head, Body(4 * kBlock - split.head.size() - inFirst, inFirst, true), Zeros(split.kept)});
      const auto found = ScanWith(Join({file, Zeros(split.zeros - split.kept), Body(100, 9, true)}),
                                  2 * kBlock, {}, 16 * 1024);
      ASSERT_EQ(found.size(), 1u) << split.zeros << " split " << inFirst;
      EXPECT_EQ(found[0].size, file.size()) << split.zeros << " split " << inFirst;
    }
  }
}

TEST(StructuredDocumentCarvers, AfterEffectsContainerAndPacket) {
  const Bytes bare = AfterEffectsFile(5000, 0, 1);
  const Bytes withPacket = AfterEffectsFile(5000, 300, 1);
  auto found = ScanWith(Join({bare, Zeros(10)}), 2 * kBlock);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, bare.size());
  found = ScanWith(withPacket, 2 * kBlock);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, bare.size() + 300);
  // The packet's opening at every split across a block edge.
  for (uint32_t before = 0; before <= 10; ++before) {
    const Bytes file = AfterEffectsFile(3 * kBlock - 12 - before, 200, before);
    found = ScanWith(file, 2 * kBlock);
    ASSERT_EQ(found.size(), 1u) << before;
    EXPECT_EQ(found[0].size, file.size()) << before;
  }
  // A container of 2^31 bytes or more starts no carve (its end could not be
  // saved; as an int32 it would point before the bytes).
  MemoryVolumeReader volume(Bytes(64 * 1024, 0), kBlock);
  CDeepScanner scanner(&volume, nullptr);
  scanner.maxFileSize = 1ull << 40;
  CDeepAEP carver(&scanner, 0);
  for (uint32_t containerSize : {0x7FFFFFF8u, 0xFFFFFFF0u}) {
    Bytes block = Join({Text("RIFX"), Be32(containerSize), Text("Egg!"), Body(kBlock - 12, 4)});
    Bytes buffer = Join({Zeros(kBlock), block});
    EXPECT_FALSE(carver.TestBlock(buffer.data() + kBlock, kBlock, 5)) << containerSize;
  }
  EXPECT_TRUE(scanner.ActiveCarves().empty());
}

TEST(StructuredDocumentCarvers, ShellLinksWithTheirExtraBlocks) {
  for (size_t extra : {0, 1, 3}) {
    const Bytes lnk = ShellLink(extra, 7);
    const auto found = ScanWith(Join({lnk, Body(2000, 8, true)}), 2 * kBlock, {}, 256 * 1024, 0x5A);
    ASSERT_EQ(found.size(), 1u) << extra;
    EXPECT_EQ(found[0].size, lnk.size()) << extra;
  }
  // Hostile fields: each read stays inside the 8192 bytes, each sum is 64
  // bits; nothing is reported.
  Bytes link = ShellLink(1, 9);
  link.resize(8192, 0x7F);
  for (uint32_t infoSize : {0xFFFFFFF0u, 0x80000000u, 8100u, 8186u}) {
    Bytes hostile = link;
    StoreLe32(hostile.data() + 76 + 2 + LoadLe16(hostile.data() + 76), infoSize);
    EXPECT_EQ(CDeepLNK::LinkSize(hostile.data(), hostile.size()), std::nullopt) << infoSize;
  }
  // An extra block that leaves the bytes read keeps the first block's answer.
  Bytes runaway = ShellLink(1, 10);
  StoreLe32(runaway.data() + runaway.size() - 4, 9000);
  EXPECT_EQ(CDeepLNK::LinkSize(runaway.data(), runaway.size()), runaway.size());
}

TEST(StructuredDocumentCarvers, TextClippingFromItsResourceFork) {
  const Bytes clipping = TextClipping(0x1000, 100, 1);
  ASSERT_EQ(clipping.size(), 4452u);
  auto found = ScanWith(clipping, 6 * kBlock);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, 4452u);
  EXPECT_EQ(found[0].startBlock, 6u);
  EXPECT_EQ(found[0].lengthBlocks, 9u);
  // Map lengths out of 66..256, and a map without "TEXT", give nothing.
  for (uint32_t mapLength : {65u, 257u}) {
    Bytes other = TextClipping(0x1000, 100, 2);
    StoreBe32(other.data() + 12, mapLength);
    EXPECT_TRUE(ScanWith(other, 6 * kBlock).empty()) << mapLength;
  }
  Bytes noText = clipping;
  std::copy_n("TEXX", 4, noText.begin() + 0x1100 + 34);
  EXPECT_TRUE(ScanWith(noText, 6 * kBlock).empty());
}

TEST(StructuredDocumentCarvers, SavedForms) {
  CDeepPDF pdf;
  pdf.kindIllustrator = true;
  pdf.aiEnabled = true;
  Bytes form = StoreForm(pdf);
  EXPECT_EQ(Bytes(form.end() - 3, form.end()), (Bytes{1, 0, 1}));

  CDeepBKF bkf;
  std::copy_n("SSET0123456789ab", 16, bkf.descriptorHeaderBytes);
  bkf.nextDescriptorOffset = -3;
  form = StoreForm(bkf);
  EXPECT_EQ(Bytes(form.end() - 24, form.end()),
            Join({Text("SSET0123456789ab"), {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}));

  CDeepMDB mdb;
  mdb.nextPageOffset = 4096;
  form = StoreForm(mdb);
  EXPECT_EQ(Bytes(form.end() - 4, form.end()), (Bytes{0, 0x10, 0, 0}));

  // FileMaker: the block offset first, then the two flags from schema 7 on;
  // the kind is not saved. A schema-6 form holds the offset alone.
  CDeepFP7 fp7;
  fp7.sizeBlockOffset = 300;
  fp7.fp7Enabled = 1;
  fp7.kindFmp12 = 1;
  form = StoreForm(fp7);
  EXPECT_EQ(Bytes(form.end() - 12, form.end()), (Bytes{0x2C, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
  const Bytes six = StoreForm(fp7, 6);
  EXPECT_EQ(six.size(), form.size() - 8);
  CDeepFP7 loaded;
  ASSERT_TRUE(LoadForm(loaded, six, 6));
  EXPECT_EQ(loaded.sizeBlockOffset, 300);
  EXPECT_EQ(loaded.fp7Enabled, 0);

  // After Effects: the container end as int32, then the packet flag.
  CDeepAEP aep;
  aep.containerEndOffset = -4;
  aep.inXmpPacket = true;
  form = StoreForm(aep);
  EXPECT_EQ(Bytes(form.end() - 5, form.end()), (Bytes{0xFC, 0xFF, 0xFF, 0xFF, 1}));

  CDeepAbstract base;
  CDeepGPX gpx;
  gpx.gp4Enabled = true;
  CDeepLNK lnk;
  CDeepTEXTCLIPPING clipping;
  EXPECT_EQ(StoreForm(gpx).size(), StoreForm(base).size());
  EXPECT_EQ(StoreForm(lnk).size(), StoreForm(base).size());
  EXPECT_EQ(StoreForm(clipping).size(), StoreForm(base).size());
}

// A resumed scan: the registered Guitar Pro carver gets its flags back, a
// loaded carve its kind; a FileMaker carve its kind from "12." at 546.
TEST(StructuredDocumentCarvers, ResumedCarvesGetTheirKindsBack) {
  const Bytes gp5 = Join({{0x18}, Text("FICHIER GUITAR PRO v5.10"), Body(9000, 1, true), Zeros(16)});
  const Bytes fmp12 = FileMakerFile(true, 0, 0, 2, 2);
  Bytes image(256 * 1024, 0);
  Plant(image, 45 * kBlock, gp5);    // its end is in block 62
  Plant(image, 60 * kBlock, fmp12);  // its size in block 68
  Plant(image, 100 * kBlock,
        Join({{0x18}, Text("FICHIER GUITAR PRO v3.00"), Body(3000, 3, true), Zeros(16)}));
  const auto unstopped = ScanImage(image);
  ASSERT_EQ(unstopped.size(), 3u);

  MemoryVolumeReader volume(image, kBlock);
  std::vector<std::unique_ptr<CAbstractFile>> found;
  Bytes saved;
  {
    CDeepScanner scanner(&volume, nullptr);
    AreaScan scan(scanner, volume, 8 * kBlock);
    // Stop in the middle of both carves.
    scan.Run({{0, 62}}, {}, [&](auto& files) {
      for (auto& file : files) found.push_back(std::move(file));
    });
    ASSERT_EQ(scanner.ActiveCarves().size(), 2u);
    saved = StoreForm(scanner);
  }
  CDeepScanner loaded;
  ASSERT_TRUE(LoadForm(loaded, saved));
  loaded.SetVolume(&volume);
  AreaScan scan(loaded, volume, 8 * kBlock);
  scan.Run({{62, volume.BlockCount() - 62}}, {}, [&](auto& files) {
    for (auto& file : files) found.push_back(std::move(file));
  });
  const auto resumed = Describe(found, volume);
  ASSERT_EQ(resumed.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(resumed[i].path, unstopped[i].path);
    EXPECT_EQ(resumed[i].size, unstopped[i].size);
  }
}

}  // namespace
}  // namespace qx::test
