// The tree's file format and the behaviours its callers rely on.
#include <algorithm>
#include <cstring>
#include <map>

#include "common/byte_order.h"
#include "service/store/page_format.h"
#include "service/store/store_error.h"
#include "tests/service/store_test_support.h"

namespace qx::service {
namespace {

using testing::B;
using testing::OpenTree;
using testing::ReadWhole;
using testing::TempDir;
using testing::WriteWhole;

// Each int is converted to one byte by the range constructor, so values must lie in 0 to 255; a
// larger one would silently lose its high bits.
std::vector<uint8_t> Hex(std::initializer_list<int> bytes) {
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}
// Copies `n` bytes starting at `at`. There is no bounds check: `at + n` must not pass the end of
// `v`, which is why tests check a file's size before slicing it.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t at, size_t n) {
  return std::vector<uint8_t>(v.begin() + at, v.begin() + at + n);
}

// The tree is closed before the file is read, so the bytes compared are what a later open would
// find. The expected bytes are spelled out by hand instead of being built with the page code, so a
// layout change made consistently in reader and writer still fails here.
TEST(BTreeFormat, ANewFileIsAMetaPageAndAnEmptyRootLeaf) {
  TempDir dir;
  ErrorState state;
  auto tree = OpenTree(dir / "dead.db", 4096, testing::DeadDbInfo(), &state);
  ASSERT_NE(tree, nullptr) << state.text();
  ASSERT_TRUE(tree->Close(&state));
  auto file = ReadWhole(dir / "dead.db");
  // Two pages of 4096: the meta page is page 0 and the root leaf is page 1.
  ASSERT_EQ(file.size(), 8192u);

  // Meta page, written by hand from the layout table.
  const auto meta = Hex({
      0xBC, 0xCD, 0xE8, 0x3F, 0x11, 0x1B, 0x40, 0xB5,  // "dead.db" tag
      0x00, 0xF1, 0x53, 0x65,                          // write time 1700000000
      0x78, 0x56, 0x34, 0x12,                          // stamp
      0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00,  // volume offset 1 MiB
      0x00, 0x10, 0x00, 0x00,                          // page size 4096
      0x00, 0x00, 0x00, 0x00,                          // unused
      0x62, 0x31, 0x05, 0x00,                          // magic
      0x03, 0x00, 0x00, 0x00,                          // version
      0x00, 0x00, 0x00, 0x00,                          // free list empty
      0x00, 0x00, 0x00, 0x00,                          // unused
      0x20, 0x00, 0x00, 0x00,                          // unique keys
      0xBC, 0xCD, 0xE8, 0x3F, 0x11, 0x1B, 0x40, 0xB5,  // tag again
      0x00, 0x00, 0x00, 0x00,
  });
  EXPECT_EQ(Slice(file, 0, 64), meta);
  // Counting 4032 zeros in the 4032 bytes after the header proves that every one of them is zero,
  // so no stale memory reaches the file.
  EXPECT_EQ(std::count(file.begin() + 64, file.begin() + 4096, 0), 4096 - 64);

  // The fields up to byte 32 sit where the meta page has them, except that bytes 8 to 11 hold a
  // write count here and a time there. An empty leaf has its lower bound right behind the 52-byte
  // header and its upper bound at the page end, leaving 4096 - 52 = 4044 bytes free between them.
  const auto root = Hex({
      0xBC, 0xCD, 0xE8, 0x3F, 0x11, 0x1B, 0x40, 0xB5,  // tag
      0x02, 0x00, 0x00, 0x00,                          // written twice: journal, then database
      0x78, 0x56, 0x34, 0x12,                          // stamp
      0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00,  // volume offset
      0x00, 0x10, 0x00, 0x00,                          // page size
      0x00, 0x00, 0x00, 0x00,                          // unused
      0x01, 0x00, 0x00, 0x00,                          // page 1
      0x00, 0x00, 0x00, 0x00,                          // no previous
      0x00, 0x00, 0x00, 0x00,                          // no next
      0x02, 0x00, 0x00, 0x00,                          // leaf
      0x34, 0x00,                                      // lower 52
      0x00, 0x10,                                      // upper 4096
  });
  EXPECT_EQ(Slice(file, 4096, 52), root);
  EXPECT_EQ(std::count(file.begin() + 4096 + 52, file.end(), 0), 4096 - 52);

  // The journal holds the transaction that made the file and reads clean.
  auto journal = ReadWhole(dir / "dead.db.jrn");
  // A 12-byte header, then one record for each of the two pages: a 16-byte record header followed
  // by the full page image, 8236 bytes together.
  ASSERT_EQ(journal.size(), 12u + 2 * (16 + 4096));
  EXPECT_EQ(Slice(journal, 0, 12), Hex({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Slice(journal, 12, 16), Hex({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0}));
  EXPECT_EQ(Slice(journal, 28, 64), meta);
  // The second record starts after the first one's header and image. It names page 1, the page's
  // place in the file (0x1000, that is 1 * 4096) and the image length 4096; the first record has
  // zeros for page and place.
  EXPECT_EQ(Slice(journal, 12 + 16 + 4096, 16), Hex({1, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0}));
  // Byte 8 of the page image is the low byte of the write count. The journal copy says 1 and the
  // database copy above says 2, because the count goes up with each write and the journal is
  // written first.
  EXPECT_EQ(journal[12 + 2 * 16 + 4096 + 8], 1) << "the journal copy was written once";
}

// Puts ascending keys until the first split, then walks the free list page by page to account for
// all the pages the file gained.
TEST(BTreeFormat, TheFirstSplitGrowsTheFileBy64Pages) {
  TempDir dir;
  ErrorState state;
  auto tree = OpenTree(dir / "dead.db", 512, testing::DeadDbInfo(), &state, testing::FastFileSystem());
  ASSERT_NE(tree, nullptr);
  int puts = 0;
  // The file has just the meta page and the root until the root leaf is full, so the loop ends at
  // the put that splits it. A failing put leaves the test through the ASSERT instead of looping
  // for ever.
  while (tree->pager().page_count() == 2) {
    std::string key = "key" + std::to_string(1000 + puts++);
    ASSERT_EQ(tree->Put(B(key), B("value"), 0, &state), BTree::kOk) << state.text();
  }
  EXPECT_EQ(tree->pager().page_count(), 2u + 64);
  // The root split took two pages; 62 wait on the free list.
  EXPECT_NE(tree->first_free_page(), 0u);
  uint32_t free_pages = 0;
  // Page number 0 ends the list; it can't be a free page, since page 0 is the meta page.
  for (uint32_t page = tree->first_free_page(); page != 0; ++free_pages) {
    uint8_t* bytes = tree->pager().RetrievePage(page, &state);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(PageView(bytes, 512).type(), kPageFree);
    // The link is copied out while the page is still held, because the bytes must not be read
    // after the release.
    uint32_t next = PageView(bytes, 512).next();
    tree->pager().ReleasePage(bytes, 0);
    page = next;
  }
  EXPECT_EQ(free_pages, 62u);
  EXPECT_TRUE(tree->CheckIntegrity(&state)) << state.text();
}

// The three limits are half the page less 40 bytes: 512 / 2 - 40 = 216, 2048 - 40 = 2008 and 32768
// - 40 = 32728.
TEST(BTreeFormat, LargestInlineItemFollowsThePageSize) {
  struct Case {
    uint32_t page_size, largest;
  } cases[] = {{512, 216}, {4096, 2008}, {65536, 32728}};
  for (const Case& c : cases) {
    TempDir dir;
    ErrorState state;
    auto tree =
        OpenTree(dir / "dead.db", c.page_size, testing::DeadDbInfo(), &state, testing::FastFileSystem());
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->largest_inline_item(), c.largest);
    // At the limit the item stays in the leaf; one byte more sends the value
    // to an overflow page.
    const uint32_t before = tree->pager().page_count();
    // The limit counts key and value together: the one-byte key plus `largest - 1` bytes is
    // exactly the largest inline item.
    ASSERT_EQ(tree->Put(B("k"), std::vector<uint8_t>(c.largest - 1, 7), 0, &state), BTree::kOk);
    EXPECT_EQ(tree->pager().page_count(), before);
    // One byte over the limit. The free list of a new tree is empty, so an overflow page has to
    // come from growing the file, which makes the page count a usable sign of where the value
    // went.
    ASSERT_EQ(tree->Put(B("m"), std::vector<uint8_t>(c.largest, 7), 0, &state), BTree::kOk);
    EXPECT_GT(tree->pager().page_count(), before);
    std::vector<uint8_t> value;
    ASSERT_EQ(tree->Get(B("m"), &value, &state), BTree::kOk);
    EXPECT_EQ(value, std::vector<uint8_t>(c.largest, 7));
    EXPECT_TRUE(tree->CheckIntegrity(&state)) << state.text();
  }
}

// Put returns kNotFound both when it replaced an existing key and when kPutNoOverwrite refused to,
// so the result alone doesn't tell a caller which value is stored. The Get afterwards does: "2"
// from the replacement is kept and "3" was not written.
TEST(BTree, ReplaceAndNoOverwriteResults) {
  TempDir dir;
  ErrorState state;
  auto tree = OpenTree(dir / "dead.db", 4096, testing::DeadDbInfo(), &state, testing::FastFileSystem());
  ASSERT_NE(tree, nullptr);
  std::vector<uint8_t> value;
  EXPECT_EQ(tree->Get(B("a"), &value, &state), BTree::kNotFound);
  EXPECT_EQ(tree->Put(B("a"), B("1"), BTree::kPutReplace, &state), BTree::kOk);
  EXPECT_EQ(tree->Put(B("a"), B("2"), BTree::kPutReplace, &state), BTree::kNotFound) << "existed, replaced";
  EXPECT_EQ(tree->Put(B("a"), B("3"), BTree::kPutNoOverwrite, &state), BTree::kNotFound);
  ASSERT_EQ(tree->Get(B("a"), &value, &state), BTree::kOk);
  EXPECT_EQ(value, B("2"));
  // 4 is not an accepted put mode. The call fails with errno 22 (EINVAL), and the deletes below
  // show that the tree stays usable after it.
  EXPECT_EQ(tree->Put(B("a"), B("x"), 4, &state), BTree::kError);
  EXPECT_EQ(tree->last_errno(), 22);
  EXPECT_EQ(tree->Delete(B("a"), &state), BTree::kOk);
  EXPECT_EQ(tree->Delete(B("a"), &state), BTree::kNotFound);
}

// The keys are the even numbers 0000 to 0398, padded to four digits so that byte order equals
// numeric order; the odd numbers are the gaps to search in.
TEST(BTree, ScanPositionsAtTheSmallestKeyNotBelow) {
  TempDir dir;
  ErrorState state;
  auto tree = OpenTree(dir / "dead.db", 512, testing::DeadDbInfo(), &state, testing::FastFileSystem());
  ASSERT_NE(tree, nullptr);
  for (int i = 0; i < 400; i += 2) {
    char key[8];
    std::snprintf(key, sizeof key, "%04d", i);
    ASSERT_EQ(tree->Put(B(key), B("v"), 0, &state), BTree::kOk);
  }
  // A search in a gap lands on the next key up, so 0199 finds 0200. Past the last key (0399) the
  // scan returns 1 and `found` is not looked at. The empty key sorts before all others and finds
  // the first.
  struct Case {
    const char* at;
    int result;
    const char* found;
  } cases[] = {{"0000", 0, "0000"}, {"0001", 0, "0002"}, {"0199", 0, "0200"},
               {"0398", 0, "0398"}, {"0399", 1, ""},     {"", 0, "0000"}};
  for (const Case& c : cases) {
    // `key` goes in as the position sought and comes back as the key found.
    std::vector<uint8_t> key = B(c.at), value;
    EXPECT_EQ(tree->Scan(BTree::ScanHow::kAtKey, &key, &value, &state), c.result) << c.at;
    if (c.result == 0) {
      EXPECT_EQ(key, B(c.found)) << c.at;
    }
  }
  // A deletion under the cursor: next and previous continue around the gap.
  std::vector<uint8_t> key = B("0100"), value;
  ASSERT_EQ(tree->Scan(BTree::ScanHow::kAtKey, &key, &value, &state), 0);
  ASSERT_EQ(tree->Delete(B("0100"), &state), BTree::kOk);
  ASSERT_EQ(tree->Scan(BTree::ScanHow::kNext, &key, &value, &state), 0);
  EXPECT_EQ(key, B("0102"));
  ASSERT_EQ(tree->Delete(B("0102"), &state), BTree::kOk);
  // 0100 and 0102 are both gone by now, so the nearest key below the cursor is 0098.
  ASSERT_EQ(tree->Scan(BTree::ScanHow::kPrevious, &key, &value, &state), 0);
  EXPECT_EQ(key, B("0098"));
}

TEST(BTree, EveryPageCarriesTheTagAndPageSize) {
  TempDir dir;
  ErrorState state;
  TreeOpenInfo info = testing::DeadDbInfo();
  info.tag = kLiveDbTag;
  auto tree = OpenTree(dir / "live.db", 512, info, &state, testing::FastFileSystem());
  ASSERT_NE(tree, nullptr);
  for (int i = 0; i < 300; ++i) {
    // At 512-byte pages the inline limit is 216, so every third value (400 bytes) goes to overflow
    // pages while the 20-byte ones stay in leaves. The file thus mixes page kinds, and the loop
    // below checks them all, page 0 included.
    ASSERT_EQ(
        tree->Put(B("file" + std::to_string(i)), std::vector<uint8_t>(i % 3 == 0 ? 400 : 20, 1), 0, &state),
        BTree::kOk);
  }
  ASSERT_TRUE(tree->Close(&state));
  auto file = ReadWhole(dir / "live.db");
  ASSERT_EQ(file.size() % 512, 0u);
  for (size_t page = 0; page < file.size() / 512; ++page) {
    EXPECT_EQ(Slice(file, page * 512, 8), Hex({0x92, 0x10, 0x8D, 0xD1, 0x4D, 0x91, 0x02, 0x81})) << page;
    EXPECT_EQ(LoadLittle<uint32_t>(file.data() + page * 512 + 24), 512u) << page;
  }
}

// Writes a tree in byte order 4321 (big-endian) and reopens it without asking for that order, so
// the second open has to learn it from the file.
TEST(BTree, AByteSwappedFileReadsBackAndIsRecognised) {
  TempDir dir;
  ErrorState state;
  TreeOpenInfo info = testing::DeadDbInfo();
  info.byte_order = 4321;
  auto tree = OpenTree(dir / "dead.db", 512, info, &state, testing::FastFileSystem());
  ASSERT_NE(tree, nullptr) << state.text();
  EXPECT_TRUE(tree->byte_swapped());
  std::map<std::string, std::vector<uint8_t>> model;
  for (int i = 0; i < 200; ++i) {
    // 7919 shares no factor with 1000, so the 200 numbers are distinct and scattered, and no put
    // meets an existing key. Every seventh key is over 300 bytes, beyond the inline limit of 216,
    // and these long keys differ only after their common 300-byte prefix.
    std::string key = (i % 7 == 0 ? std::string(300, 'k') : "") + std::to_string(i * 7919 % 1000);
    // A 700-byte value can't fit into one 512-byte page, so its overflow chain has more than one
    // page and the links are exercised in swapped order too.
    std::vector<uint8_t> value(i % 5 == 0 ? 700 : 10, uint8_t(i));
    tree->Put(B(key), value, 0, &state);
    model[key] = value;
  }
  ASSERT_TRUE(tree->Close(&state));
  auto file = ReadWhole(dir / "dead.db");
  EXPECT_EQ(Slice(file, 32, 4), Hex({0x00, 0x05, 0x31, 0x62})) << "big-endian magic";
  EXPECT_EQ(Slice(file, 24, 4), Hex({0x00, 0x00, 0x02, 0x00}));
  EXPECT_EQ(Slice(file, 0, 4), Hex({0xBC, 0xCD, 0xE8, 0x3F})) << "tags stay little-endian";

  // Page size 0 means that the size, too, is taken from the file.
  tree = OpenTree(dir / "dead.db", 0, testing::DeadDbInfo(), &state, testing::FastFileSystem());
  ASSERT_NE(tree, nullptr) << state.text();
  EXPECT_TRUE(tree->byte_swapped());
  EXPECT_TRUE(tree->CheckIntegrity(&state)) << state.text();
  for (const auto& [key, value] : model) {
    std::vector<uint8_t> got;
    ASSERT_EQ(tree->Get(B(key), &got, &state), BTree::kOk) << key;
    EXPECT_EQ(got, value);
  }
}

// Each case changes one field of a good meta page: a magic one too high, version 2 for 3, a flag
// bit added to 0x20, or the unique-keys flag cleared. The offsets are those of the meta layout in
// the first test.
TEST(BTree, MetaPagesThatAreNoTreeFailWith79) {
  struct Case {
    const char* name;
    uint32_t at, value;
  } cases[] = {{"magic", 32, 0x053163}, {"version", 36, 2}, {"flag bits", 48, 0x21}, {"duplicates", 48, 0}};
  for (const Case& c : cases) {
    TempDir dir;
    ErrorState state;
    auto tree = OpenTree(dir / "dead.db", 512, testing::DeadDbInfo(), &state);
    ASSERT_NE(tree, nullptr);
    // The tree is destroyed before its file is read and rewritten, so no open tree is working on
    // the file meanwhile.
    tree.reset();
    auto file = ReadWhole(dir / "dead.db");
    StoreHost<uint32_t>(file.data() + c.at, c.value);
    WriteWhole(dir / "dead.db", file);
    tree = OpenTree(dir / "dead.db", 0, testing::DeadDbInfo(), &state);
    EXPECT_EQ(tree, nullptr) << c.name;
    EXPECT_NE(state.text().find("(error 79)"), std::string::npos) << c.name << ": " << state.text();
  }
}

TEST(BTree, ReadOnlyTreesRefuseChanges) {
  TempDir dir;
  ErrorState state;
  auto tree = OpenTree(dir / "dead.db", 512, testing::DeadDbInfo(), &state);
  ASSERT_EQ(tree->Put(B("a"), B("1"), 0, &state), BTree::kOk);
  tree.reset();
  // The last argument opens the existing file read-only. A put is then refused with errno 1
  // (EPERM), and reads still work after the refusal.
  tree = OpenTree(dir / "dead.db", 0, testing::DeadDbInfo(), &state, platform::PosixFileSystem(),
                  Pager::kModeReadOnly);
  ASSERT_NE(tree, nullptr) << state.text();
  EXPECT_EQ(tree->Put(B("b"), B("2"), 0, &state), BTree::kError);
  EXPECT_EQ(tree->last_errno(), 1);
  std::vector<uint8_t> value;
  EXPECT_EQ(tree->Get(B("a"), &value, &state), BTree::kOk);
}

TEST(BTree, DamagedPagesAreReportedNotFollowed) {
  // A tree deep enough to have internal pages, then single damages.
  TempDir dir;
  ErrorState state;
  auto tree = OpenTree(dir / "dead.db", 512, testing::DeadDbInfo(), &state);
  ASSERT_NE(tree, nullptr);
  ASSERT_TRUE(tree->BeginBatch(&state));
  for (int i = 0; i < 500; ++i)
    tree->Put(B("key" + std::to_string(i)), std::vector<uint8_t>(30, 1), 0, &state);
  ASSERT_TRUE(tree->CommitBatch(&state));
  tree.reset();
  // Every case starts from a fresh copy of these bytes, so damages never add up.
  const auto good = ReadWhole(dir / "dead.db");
  // With `width` 2 or 4, `value` is stored at byte `at` of the page. With 0, `at` is ignored and
  // the value replaces a child page number found through the page's index.
  struct Case {
    const char* name;
    uint32_t page, at;
    uint32_t value;
    int width;
  } cases[] = {
      {"root lower beyond the page", 1, 48, 0xFFF0, 2},
      {"root upper below lower", 1, 50, 60, 2},
      {"root child points at itself", 1, 0, 1, 0},  // filled in below: first item's child
      {"root child beyond the file", 1, 0, 0x7FFFFFFF, 0},
      {"foreign page number", 1, 32, 9, 4},
      {"wrong tag", 1, 0, 0, 4},
  };
  for (const Case& c : cases) {
    auto file = good;
    uint8_t* page = file.data() + size_t{c.page} * 512;
    if (c.width == 2) StoreHost<uint16_t>(page + c.at, uint16_t(c.value));
    if (c.width == 4) StoreHost<uint32_t>(page + c.at, c.value);
    if (c.width == 0) {
      // The index of 2-byte slots starts at byte 52, so this reads its second slot, which holds an
      // item's offset within the page. The child page number lies 4 bytes into that item.
      const uint16_t first_item = LoadHost<uint16_t>(page + 52 + 2);
      StoreHost<uint32_t>(page + first_item + 4, c.value);
    }
    WriteWhole(dir / "dead.db", file);
    tree = OpenTree(dir / "dead.db", 0, testing::DeadDbInfo(), &state);
    // Opening still succeeds, since the meta page is intact; the damage in page 1 shows up when
    // the page is used.
    ASSERT_NE(tree, nullptr) << c.name;
    std::vector<uint8_t> value;
    // The answer must be kError and not kNotFound, which a caller would take to mean that the key
    // was never stored.
    EXPECT_EQ(tree->Get(B("key250"), &value, &state), BTree::kError) << c.name;
    EXPECT_EQ(state.code, kErrorDbCorrupted) << c.name << ": " << state.text();
    // `state` is shared by all the cases and still holds the Get's error, so it is cleared before
    // the integrity check reports into it.
    state.clear();
    EXPECT_FALSE(tree->CheckIntegrity(&state)) << c.name;
    tree.reset();
  }
}

}  // namespace
}  // namespace qx::service
