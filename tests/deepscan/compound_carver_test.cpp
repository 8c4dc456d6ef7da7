// The compound-file carver on files from the test's writer: one case per row
// of the name table, the Flash rule, thumbnail caches, sizes in both sector
// sizes, the allocation-table index chain, refused headers, the 1 GiB limit,
// crafted counts and directory loops, and golden bytes of the saved form.
#include <gtest/gtest.h>

#include "common/byte_order.h"
#include "deepscan/carvers/carve_doc.h"
#include "tests/deepscan/compound_file_writer.h"
#include "tests/deepscan/scan_harness.h"

namespace qx::test {
namespace {

// The first byte can be chosen because the Flash rule looks at how a stream starts. A size of 0
// gives an empty stream and ignores it.
Bytes Data(size_t size, uint8_t first = 0x41) {
  Bytes bytes(size, 0x5A);
  if (!bytes.empty()) bytes[0] = first;
  return bytes;
}

// Plants the file on a block boundary, eight blocks into filler. The extra 64 KiB covers that
// offset and leaves filler behind the file: with 4096-byte blocks the file starts at 32768 and 32
// KiB follow. A size taken too large therefore shows up as a wrong result instead of being cut off
// by the end of the image.
std::vector<Carved> ScanFile(const Bytes& file, const ScanOptions& options = {}) {
  Bytes image = Filler(file.size() + 64 * 1024, 90);
  Plant(image, 8 * options.blockSize, file);
  return ScanImage(image, options);
}

// The group is the first folder of the reported path and the extension is the second.
struct NameCase {
  std::u16string name;
  std::string extension;
  std::string group;
};

class CompoundNames : public ::testing::TestWithParam<NameCase> {};

// Checks the whole path, so a row with the right extension but the wrong group fails too.
// "Workbook" must give \Documents\xls\file000000.xls.
TEST_P(CompoundNames, TheFirstTellingNameChoosesTheType) {
  const NameCase& c = GetParam();
  // A stream that tells nothing comes first; the telling one second.
  const CompoundFile file = WriteCompoundFile({{u"\x05SummaryInformation", Data(600)}, {c.name, Data(1500)}});
  const auto found = ScanFile(file.bytes);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, "\\" + c.group + "\\" + c.extension + "\\file000000." + c.extension);
  EXPECT_EQ(found[0].size, file.bytes.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print the file's binary content.
  EXPECT_TRUE(found[0].content == AsString(file.bytes));
}

// The index in the generated test name keeps it unique, as gtest requires: "Workbook" and "Book"
// both give xls and become 7_xls and 8_xls. In the literals, \x takes every hex digit that
// follows, so a name going on with A to F after \x05 would have to be split into two literals.
INSTANTIATE_TEST_SUITE_P(
    Rows, CompoundNames,
    ::testing::Values(
        NameCase{u"MetaDictionary-1", "aaf", "Documents"}, NameCase{u"RSeStorage", "ipt", "Documents"},
        NameCase{u"file_COMPANY_FILE_2", "qbb", "Documents"},
        NameCase{u"\x05HwpSummaryInformation", "hwp", "Documents"},
        NameCase{u"RevitPreview4.0", "rvt", "Documents"},
        NameCase{u"\x05WilcomDesignInformationDDD", "emb", "Documents"},
        NameCase{u"Scene", "max", "Pictures"}, NameCase{u"Workbook", "xls", "Documents"},
        NameCase{u"Book", "xls", "Documents"}, NameCase{u"StarDrawDocument", "sda", "Documents"},
        NameCase{u"StarCalcDocument", "sdc", "Documents"}, NameCase{u"WksSSWorkBook", "xlr", "Documents"},
        NameCase{u"ImagesStore", "albm", "Pictures"}, NameCase{u"JNBVersion", "jnb", "Pictures"},
        NameCase{u"PowerPoint Document", "ppt", "Documents"}, NameCase{u"WordDocument", "doc", "Documents"},
        NameCase{u"CONTENTS", "wps", "Documents"}, NameCase{u"__nameid_version1.0", "msg", "Documents"},
        NameCase{u"Licom", "amb", "Documents"}, NameCase{u"SfxDocumentInfo", "sdw", "Documents"},
        NameCase{u"VisioDocument", "vsd", "Pictures"}, NameCase{u"swXmlContents", "sldprt", "Documents"},
        NameCase{u"NativeContent_MAIN", "qpw", "Documents"}, NameCase{u"PageMaker", "p65", "Documents"},
        // Exact rows take no longer names; prefixes are case-sensitive.
        NameCase{u"MetaDictionary-10", "cfb", "Documents"}, NameCase{u"Contents", "cfb", "Documents"}),
    [](const auto& info) { return std::to_string(info.index) + "_" + info.param.extension; });

TEST(CompoundCarver, FlashDataAfterAPresentationAndThumbnailCaches) {
  struct Case {
    const char* label;
    std::vector<CompoundStream> streams;
    std::string extension;
  };
  // The exclusion checks below pick cases 0 and 3 by position, so keep the Flash case and the
  // thumbnail case there when adding rows. The first two cases differ only in the first byte of "S
  // 1", which decides between fla and ppt.
  const Case cases[] = {
      {"S 1 with data", {{u"PowerPoint Document", Data(900)}, {u"S 1", Data(700, 0x07)}}, "fla"},
      {"S 1 starting with 0", {{u"PowerPoint Document", Data(900)}, {u"S 1", Data(700, 0x00)}}, "ppt"},
      {"P 1 alone", {{u"P 1", Data(700, 0x01)}}, "fla"},
      {"catalog and numbered", {{u"Catalog", Data(100)}, {u"1", Data(900)}, {u"2", Data(900)}}, "Thumbs.db"},
      {"catalog alone", {{u"Catalog", Data(100)}, {u"Other", Data(900)}}, "cfb"},
      {"nothing telling", {{u"Data", Data(3000)}}, "cfb"},
  };
  for (const Case& c : cases) {
    const CompoundFile file = WriteCompoundFile(c.streams);
    const auto found = ScanFile(file.bytes);
    ASSERT_EQ(found.size(), 1u) << c.label;
    EXPECT_NE(found[0].path.find("file000000." + c.extension), std::string::npos)
        << c.label << ": " << found[0].path;
    EXPECT_EQ(found[0].size, file.bytes.size()) << c.label;
  }
  ScanOptions options;
  // Exclusions go by the final type: the file with a "PowerPoint Document" stream is dropped as
  // fla, and "db" is enough to drop Thumbs.db.
  options.exclusions = {u"fla", u"db"};
  EXPECT_TRUE(ScanFile(WriteCompoundFile(cases[0].streams).bytes, options).empty());
  EXPECT_TRUE(ScanFile(WriteCompoundFile(cases[3].streams).bytes, options).empty());
  options.exclusions = {u"doc"};
  EXPECT_TRUE(ScanFile(WriteCompoundFile({{u"WordDocument", Data(5000)}}).bytes, options).empty());
}

// Version 3 uses 512-byte sectors and version 4 uses 4096, so the 20000-byte stream takes 40
// sectors or 5. Crossing both with two disk block sizes shows that the size follows the file's own
// sectors, not the blocks of the disk.
TEST(CompoundCarver, SizeFromTheLastUsedSectorInBothVersions) {
  for (uint16_t version : {3, 4}) {
    for (uint32_t blockSize : {512u, 4096u}) {
      const CompoundFile file =
          WriteCompoundFile({{u"WordDocument", Data(20000)}, {u"1Table", Data(5000)}}, version);
      ScanOptions options;
      options.blockSize = blockSize;
      const auto found = ScanFile(file.bytes, options);
      ASSERT_EQ(found.size(), 1u) << version << " " << blockSize;
      EXPECT_EQ(found[0].size, file.bytes.size());
      EXPECT_TRUE(found[0].content == AsString(file.bytes));
    }
  }
}

// The header has room for 109 table sectors. With 128 entries each they describe 13952 sectors of
// 512 bytes, or 7,143,424 bytes, so a 7,500,000-byte stream needs more.
TEST(CompoundCarver, MoreThan109TableSectorsAreFoundThroughTheIndexChain) {
  // 7.5 MiB of zeros: 120 table sectors of 512 bytes, so an index sector.
  const CompoundFile file = WriteCompoundFile({{u"Workbook", Bytes(7'500'000, 0)}});
  // These two checks guard the test itself: if the writer's layout changed so that the header's
  // entries sufficed, the index chain would no longer be exercised.
  ASSERT_GT(file.tableSectors.size(), 109u);
  ASSERT_EQ(file.indexSectors.size(), 1u);
  const auto found = ScanFile(file.bytes);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(found[0].path.find(".xls"), std::string::npos);
  EXPECT_EQ(found[0].size, file.bytes.size());
}

TEST(CompoundCarver, RefusedHeadersAndCraftedCountsReportNothingAndReadNothingOutside) {
  const CompoundFile good = WriteCompoundFile({{u"WordDocument", Data(3000)}});
  struct Patch {
    const char* label;
    size_t offset;
    uint32_t value;
    int width;
  };
  const Patch patches[] = {
      {"4095 table sectors", 44, 4095, 4},
      {"4095 index sectors", 72, 4095, 4},
      {"sector shift 10", 30, 10, 2},
      {"major version 5", 26, 5, 2},
      // Passes the header checks; the index has only its 109 entries, the
      // rest of which are free, so the table cannot be read whole.
      {"4094 table sectors without index sectors", 44, 4094, 4},
  };
  // Each patch goes on a fresh copy, so a refusal comes from that one field.
  for (const Patch& patch : patches) {
    Bytes bytes = good.bytes;
    // The width must match the field. A 4-byte store at offset 26 would also overwrite bytes 28
    // and 29, and the file could then be refused for another reason.
    if (patch.width == 4)
      StoreLe32(bytes.data() + patch.offset, patch.value);
    else
      StoreLe16(bytes.data() + patch.offset, static_cast<uint16_t>(patch.value));
    EXPECT_TRUE(ScanFile(bytes).empty()) << patch.label;
  }
}

TEST(CompoundCarver, DirectoryChainLoopsEndTheWalk) {
  std::vector<CompoundStream> streams;
  // The names StreamA to StreamI match no row of the name table, so the type stays cfb however
  // much of the directory is read.
  for (int i = 0; i < 9; ++i) streams.push_back({u"Stream" + std::u16string(1, u'A' + i), Data(700)});
  const CompoundFile file = WriteCompoundFile(streams);  // 10 entries: 3 directory sectors
  const uint32_t first = file.directorySector;
  // Finds a sector's 4-byte entry in the first table sector. The +1 skips the header, which fills
  // the first 512 bytes. It holds for sectors 0 to 127, enough for this small file.
  const auto tableEntry = [&](Bytes& bytes, uint32_t sector) {
    return bytes.data() + (file.tableSectors[0] + 1) * 512 + 4 * sector;
  };
  // A loop must stop the directory walk without rejecting the file: it is still reported once,
  // typed from the entries read so far.
  for (uint32_t target : {first, first + 1}) {  // the last sector points back to the first or the second
    Bytes bytes = file.bytes;
    StoreLe32(tableEntry(bytes, first + 2), target);
    const auto found = ScanFile(bytes);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].path.find(".cfb"), std::string::npos);
  }
  // The shortest loop, where the first directory sector names itself as its successor.
  Bytes self = file.bytes;
  StoreLe32(tableEntry(self, first), first);
  EXPECT_EQ(ScanFile(self).size(), 1u);
}

// A version-4 header whose table (through an index sector) marks a sector
// past 1 GiB as used: not reported; without that entry it is.
TEST(CompoundCarver, ATableReachingPast1GibIsNotReported) {
  // Sectors 0 to 299 are the table, 300 the index and 301 the directory. 1 GiB is 262144 sectors
  // of 4096 bytes, which 256 table sectors describe, so 300 can point past it. Being more than
  // 109, they also need the index sector.
  constexpr uint32_t kSector = 4096, kTables = 300, kIndex = kTables, kDirectory = kTables + 1;
  const auto build = [&](bool farEntry) {
    // The image holds the header plus 302 sectors, 1,241,088 bytes in all. The far sector exists
    // just as a table entry, so no gigabyte buffer is needed.
    Bytes bytes(static_cast<size_t>(kDirectory + 2) * kSector, 0);
    // Borrows a valid version-4 header from the writer; the stores below then replace its counts
    // and sector numbers.
    const CompoundFile model = WriteCompoundFile({}, 4);
    std::copy(model.bytes.begin(), model.bytes.begin() + 512, bytes.begin());
    StoreLe32(bytes.data() + 44, kTables);
    StoreLe32(bytes.data() + 48, kDirectory);
    StoreLe32(bytes.data() + 68, kIndex);
    StoreLe32(bytes.data() + 72, 1);
    for (uint32_t i = 0; i < 109; ++i) StoreLe32(bytes.data() + 76 + 4 * i, i);
    const auto sector = [&](uint32_t n) { return bytes.data() + static_cast<size_t>(n + 1) * kSector; };
    // The index continues where the header's 109 entries stop: slots 0 to 190 hold table sectors
    // 109 to 299 and the rest are marked free. The last slot is left out because it holds the link
    // to the next index sector, here the end mark.
    for (uint32_t i = 0; i < kSector / 4 - 1; ++i)
      StoreLe32(sector(kIndex) + 4 * i, 109 + i < kTables ? 109 + i : 0xFFFFFFFF);
    StoreLe32(sector(kIndex) + kSector - 4, 0xFFFFFFFE);
    // Fills 300 * 1024 = 307200 entries. Later conditions override earlier ones, so an entry is
    // free unless it belongs to the table, the index, the directory or the far sector, which is
    // the last entry, 307199.
    for (uint32_t e = 0; e < kTables * (kSector / 4); ++e) {
      uint32_t value = 0xFFFFFFFF;
      if (e < kTables) value = 0xFFFFFFFD;
      if (e == kIndex) value = 0xFFFFFFFC;
      if (e == kDirectory) value = 0xFFFFFFFE;
      if (farEntry && e == kTables * (kSector / 4) - 1) value = 0xFFFFFFFE;
      // Table sector n is stored at sector n, so the quotient picks the sector and the remainder
      // the slot: entry 301 goes to slot 301 of sector 0.
      StoreLe32(sector(e / (kSector / 4)) + 4 * (e % (kSector / 4)), value);
    }
    const std::u16string name = u"WordDocument";
    for (size_t i = 0; i < name.size(); ++i) StoreLe16(sector(kDirectory) + 2 * i, name[i]);
    return bytes;
  };
  ScanOptions options;
  options.blockSize = 4096;
  // The control case: the last used sector is 301, so the size is 303 sectors with the header,
  // exactly the image built. It shows that the far entry alone causes the refusal below.
  const Bytes near = build(false);
  const auto found = ScanFile(near, options);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, near.size());
  EXPECT_TRUE(ScanFile(build(true), options).empty());
}

TEST(CompoundSavedForm, GoldenBytesAndSchemaGates) {
  CDeepDOC carver(nullptr, 0);
  // The chosen flags land at stored positions 0, 17, 23, 27 and 30, so both ends of the list and
  // the first flag added after schema 1 are covered, and a shifted order changes the bytes.
  carver.flags[CDeepDOC::kXls] = true;
  carver.flags[CDeepDOC::kFla] = true;
  carver.flags[CDeepDOC::kDb] = true;
  carver.flags[CDeepDOC::kHwp] = true;
  carver.flags[CDeepDOC::kAaf] = true;
  // These 32 bytes come before the flags in every schema tested, so the loop below reuses them.
  const Bytes base = {0, 0, 0, 0, 0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0,  // startBlock, size
                      0, 0, 0, 0, 0xFF, 0xFE, 0xFF, 0,                          // counter, name
                      0, 0, 0, 0, 0,    0,    0,    0};                         // time
  //                   xls doc ppt cfb emb max sda sdc xlr albm jnb wps pub msg amb sdw sdd fla
  Bytes expected = base;
  const Bytes flags = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                       // vsd sldprt qpw p65 dgn db wdb mws rvt | hwp | qbb | ipt aaf
                       0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1};
  expected.insert(expected.end(), flags.begin(), flags.end());
  EXPECT_EQ(StoreForm(carver), expected);

  // Schema 1 holds the first 27 flags; 4 adds "hwp"; 5 "qbb"; 6 the last two.
  for (auto [schema, count] : {std::pair{1u, 27u}, {4u, 28u}, {5u, 29u}, {6u, 31u}}) {
    // Cuts the flags to what the schema holds: 32 + 27 = 59 bytes for schema 1 and 63 for schema
    // 6.
    Bytes form = base;
    form.insert(form.end(), flags.begin(), flags.begin() + count);
    CDeepDOC loaded;
    ASSERT_TRUE(LoadForm(loaded, form, schema)) << schema;
    // A flag the form does not contain must load as false, although the carver that supplied the
    // bytes had it set.
    EXPECT_EQ(loaded.flags[CDeepDOC::kHwp], schema >= 2) << schema;
    EXPECT_EQ(loaded.flags[CDeepDOC::kAaf], schema >= 6) << schema;
    // Storing again at the same schema must give back the same bytes, without the flags added
    // later.
    EXPECT_EQ(StoreForm(loaded, schema), form) << schema;
  }
}

}  // namespace
}  // namespace qx::test
