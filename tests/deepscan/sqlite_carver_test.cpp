// The SQLite carver on databases built page by page: reported at once from a
// current header, walked page by page from a stale one (pages smaller than,
// equal to and larger than blocks), page-size fields, the marks and their
// order, exclusions, the address-book names, and golden bytes.
#include <gtest/gtest.h>

#include "common/byte_order.h"
#include "deepscan/carvers/carve_sqlite.h"
#include "tests/deepscan/scan_harness.h"

namespace qx::test {
namespace {

// A database of `pages` pages: the header on page 1 (with `schema` after
// it), every later page starting with a table-leaf page type; the header's
// page count is current unless `stale`.
Bytes Database(uint32_t pageSize, uint32_t pages, bool stale, const std::string& schema = "") {
  Bytes bytes(static_cast<size_t>(pageSize) * pages, 0x20);
  const char magic[] = "SQLite format 3";
  std::copy(magic, magic + 16, bytes.begin());
  StoreBe16(bytes.data() + 16, pageSize == 65536 ? 1 : static_cast<uint16_t>(pageSize));
  StoreBe32(bytes.data() + 24, stale ? 8 : 7);
  StoreBe32(bytes.data() + 28, pages);
  StoreBe32(bytes.data() + 92, 7);
  std::copy(schema.begin(), schema.end(), bytes.begin() + 100);
  for (uint32_t p = 1; p < pages; ++p) bytes[static_cast<size_t>(p) * pageSize] = p % 2 ? 13 : 5;
  return bytes;
}

std::vector<Carved> ScanDatabase(const Bytes& database, const ScanOptions& options = {}) {
  Bytes image = Filler(database.size() + 256 * 1024, 86);
  Plant(image, 4 * options.blockSize, database);
  image[4 * options.blockSize + database.size()] = 0;  // no page type after the last page
  return ScanImage(image, options);
}

struct WalkCase {
  uint32_t pageSize;
  uint32_t blockSize;
  bool stale;
};

class SqliteSizes : public ::testing::TestWithParam<WalkCase> {};

TEST_P(SqliteSizes, CurrentHeadersAreReportedAtOnceAndStaleOnesWalked) {
  const WalkCase c = GetParam();
  const Bytes database = Database(c.pageSize, 10, c.stale);
  ScanOptions options;
  options.blockSize = c.blockSize;
  const auto found = ScanDatabase(database, options);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, "\\Documents\\db3\\file000000.db3");
  EXPECT_EQ(found[0].size, 10ull * c.pageSize);
  EXPECT_TRUE(found[0].content == AsString(database));
}

INSTANTIATE_TEST_SUITE_P(Pages, SqliteSizes,
                         ::testing::Values(WalkCase{4096, 4096, false}, WalkCase{4096, 4096, true},
                                           WalkCase{4096, 512, true}, WalkCase{1024, 4096, true},
                                           WalkCase{512, 4096, true}, WalkCase{65536, 4096, false},
                                           WalkCase{65536, 4096, true}, WalkCase{65536, 512, true}),
                         [](const auto& info) {
                           return std::to_string(info.param.pageSize) + "_in_" +
                                  std::to_string(info.param.blockSize) +
                                  (info.param.stale ? "_walked" : "_at_once");
                         });

TEST(SqliteCarver, PageSizeFieldsThatAreNoPageSizeAreNoDatabase) {
  for (uint16_t field : {0, 2, 256, 3000, 1000, 511}) {
    Bytes database = Database(4096, 4, false);
    StoreBe16(database.data() + 16, field);
    EXPECT_TRUE(ScanDatabase(database).empty()) << field;
  }
  EXPECT_EQ(CDeepSQLITE::PageSizeFromField(1), 65536u);
  EXPECT_EQ(CDeepSQLITE::PageSizeFromField(32768), 32768u);
}

TEST(SqliteCarver, AWalkThatMeetsNoPageTypeIsOnePage) {
  Bytes database = Database(4096, 6, true);
  database[4096] = 0;  // page 2 is no B-tree page
  const auto found = ScanDatabase(database);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, 4096u);
}

struct MarkCase {
  std::string schema;
  std::string path;
};

TEST(SqliteCarver, MarksChooseTheTypeInTheirOrder) {
  const MarkCase cases[] = {
      {"CREATE TABLE Adobe_libraryImage (id)", "\\Pictures\\lrcat\\file000000.lrcat"},
      {"tableZABCDCONTACT CREATE TABLE ZBUDGETCASHFLOWTRANSACTION (x)",
       "\\Documents\\ibank\\file000000.ibank"},
      {"indexZABCDCX", "\\Documents\\abcddb\\AddressBook-v22.abcddb"},
      {"CREATE TABLE payload (name text, value blob)", "\\Documents\\db3\\file000000.db3"},
      {"CREATE TABLE payload (name text, value blob) CREATE TABLE metadata (name text, value blob)",
       "\\Documents\\sketch\\file000000.sketch"},
      {"CREATE INDEX ZOFFLINEACTION_ZPARENT_INDEX ON ZOFFLINEACTION (ZPARENT) Adobe_libraryImage",
       "\\Pictures\\storedata\\file000000.storedata"},
  };
  for (const MarkCase& c : cases) {
    const auto found = ScanDatabase(Database(4096, 3, false, c.schema));
    ASSERT_EQ(found.size(), 1u) << c.schema;
    EXPECT_EQ(found[0].path, c.path);
  }
  // The notation program's schema in UTF-16LE.
  const std::string muse =
      "CREATE TABLE active ( uid TEXT PRIMARY KEY, className TEXT, xmlData TEXT, blobData BLOB )";
  std::string utf16;
  for (char ch : muse) utf16 += std::string{ch, '\0'};
  const auto found = ScanDatabase(Database(4096, 3, false, utf16));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, "\\Documents\\muse\\file000000.muse");
}

TEST(SqliteCarver, ExclusionsDropTheirTypesAndThePlainDatabase) {
  const Bytes plain = Database(4096, 3, false);
  const Bytes catalog = Database(4096, 3, true, "Adobe_libraryImage");
  ScanOptions options;
  options.exclusions = {u"lrcat"};
  EXPECT_TRUE(ScanDatabase(catalog, options).empty());
  EXPECT_EQ(ScanDatabase(plain, options).size(), 1u);
  // Without "db3" a database with no mark is dropped, whatever "muse" says.
  options.exclusions = {u"db3"};
  EXPECT_TRUE(ScanDatabase(plain, options).empty());
  EXPECT_EQ(ScanDatabase(catalog, options).size(), 1u);
  // A set mark whose type is excluded drops the file, though an earlier rule names it.
  options.exclusions = {u"lrcat"};
  EXPECT_TRUE(ScanDatabase(Database(4096, 3, false, "Adobe_libraryImage tableZABCDC"), options).empty());
}

TEST(SqliteCarver, TwoAddressBooksAreNumberedFromTheSecond) {
  const Bytes book = Database(4096, 3, false, "tableZABCDCONTACT");
  Bytes image = Filler(256 * 1024, 4);
  Plant(image, 4 * 512, book);
  Plant(image, 100 * 512, book);
  const auto found = ScanImage(image);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].path, "\\Documents\\abcddb\\AddressBook-v22.abcddb");
  EXPECT_EQ(found[1].path, "\\Documents\\abcddb\\AddressBook-v22(000001).abcddb");
}

TEST(SqliteSavedForm, CarveMidWalkGoldenBytesAndSchemaGates) {
  CDeepSQLITE carve(nullptr, 9);
  carve.size = 3 * 4096;
  carve.nextPageOffset = 1024;
  carve.pageSize = 4096;
  carve.markLrcat = true;
  carve.markBok = true;
  carve.markSketch = true;
  carve.markMuse = true;
  carve.flagDb3 = true;
  carve.flagFcpevent = true;
  carve.flagStoredata = true;
  const Bytes base = {9, 0, 0, 0, 0,    0,    0,    0, 0, 0x30, 0, 0, 0, 0, 0, 0,  // startBlock, size
                      0, 0, 0, 0, 0xFF, 0xFE, 0xFF, 0,                             // counter, name
                      0, 0, 0, 0, 0,    0,    0,    0};                            // time
  const Bytes group1 = {0, 4, 0, 0, 0, 0x10, 0, 0};                                // nextPageOffset, pageSize
  const Bytes group2 = {1, 0, 1, 0};           // markLrcat, lrcat, db3, abcddb
  const Bytes group3 = {1, 0};                 // markBok, bok
  const Bytes group4 = {0, 0, 0, 1, 0, 1, 0};  // abcddb ibank fcpevent sketch marks, ibank fcpevent sketch
  const Bytes group5 = {0, 1, 1, 0};           // storedata muse marks, storedata muse
  const auto join = [&](size_t groups) {
    Bytes out = base;
    const Bytes* parts[] = {&group1, &group2, &group3, &group4, &group5};
    for (size_t g = 0; g < groups; ++g) out.insert(out.end(), parts[g]->begin(), parts[g]->end());
    return out;
  };
  EXPECT_EQ(StoreForm(carve), join(5));
  for (auto [schema, groups] : {std::pair{1u, 2u}, {4u, 3u}, {5u, 4u}, {6u, 5u}}) {
    CDeepSQLITE loaded;
    ASSERT_TRUE(LoadForm(loaded, join(groups), schema)) << schema;
    EXPECT_EQ(loaded.markBok, schema >= 2);
    EXPECT_EQ(loaded.markSketch, schema >= 5);
    EXPECT_EQ(loaded.markMuse, schema >= 6);
    EXPECT_EQ(StoreForm(loaded, schema), join(groups)) << schema;
  }
}

}  // namespace
}  // namespace qx::test
