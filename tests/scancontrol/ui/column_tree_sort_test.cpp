// The results tree's sort keys and the orders they give: a key pair that is
// ordered must order its values the same way (equal keys leave the decision
// to the whole comparison), and rows whose keys tie, or that wait to be
// announced in a large tree, still end in the order of one stable sort.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <memory>
#include <random>

#include "found_objects.h"
#include "scancontrol/ui/column_tree_model.h"
#include "scancontrol/ui/column_tree_sort_key.h"
#include "storage/model/abstract_file.h"

namespace qx {
namespace {

int Sign(int value) { return (value > 0) - (value < 0); }

template <class T>
int KeyOrder(T a, T b) {
  return (a > b) - (a < b);
}

TEST(ColumnTreeSortKey, TextKeysOrderAsTheTexts) {
  const struct {
    std::u16string a, b;
    bool keysTie;  // the texts differ only past the key's bits
  } cases[] = {
      {u"IMG_1234567890.JPG", u"IMG_1234567899.JPG", true},  // equal in their first 12 units
      {u"IMG_12345678.JPG", u"IMG_12345699.JPG", false},
      {u"IMG_12345678.JPG", u"IMG_12345678.JPG", true},
      {u"IMG_1234", u"IMG_12345", false},  // a text before its extensions
      {u"abc", u"abc\u0000", false},       // even by a NUL unit
      {u"B", u"a", false},                 // no case folding: 'B' < 'a'
      {u"Zebra", u"apple", false},
      {u"a", u"A", false},
      {u"}", u"~", false},              // the last direct unit, the first escaped
      {u"z", u"\u00e9t\u00e9", false},  // non-ASCII after ASCII
      {u"\u00e9a", u"\u00e9b", false},
      {u"\u4e00", u"\u4e01", false},
      {u"\uffff", u"\ufffe", false},
      {u"caf\u00e9", u"cafe", false},
      {u"", u"a", false},
      {u"123456789\u00e9", u"123456789\u00ea", true},  // the wide word passes the key's end
      {u"1234567890123", u"12345678901239", true},     // 12 digits fill the key
      {u"\u001f", u" ", false},                        // the longest narrow words
      {u"@", u"A", false},
      {u"`", u"a", false},
      {u"z", u"{", false},
  };
  for (const auto& c : cases) {
    const int texts = Sign(c.a.compare(c.b));
    const int keys = KeyOrder(TextSortKey(c.a), TextSortKey(c.b));
    SCOPED_TRACE(QString::fromStdU16String(c.a).toStdString() + " / " +
                 QString::fromStdU16String(c.b).toStdString());
    if (c.keysTie) {
      EXPECT_EQ(keys, 0);
    } else {
      EXPECT_EQ(keys, texts);
      EXPECT_EQ(KeyOrder(TextSortKey(c.b), TextSortKey(c.a)), -texts);
    }
  }
}

TEST(ColumnTreeSortKey, RandomTextsNeverOrderedAgainstTheirKeys) {
  std::mt19937 random(34);
  const char16_t alphabet[] = u"aAzZ09_. ~\u007b\u007f\u00e9\u0000\u4e00\uffff";
  for (int round = 0; round < 20000; ++round) {
    std::u16string a, b;
    const int length = static_cast<int>(random() % 14);
    for (int i = 0; i < length; ++i) a.push_back(alphabet[random() % 16]);
    b = a.substr(0, random() % (a.size() + 1));
    for (int i = static_cast<int>(random() % 4); i > 0; --i) b.push_back(alphabet[random() % 16]);
    const int keys = KeyOrder(TextSortKey(a), TextSortKey(b));
    if (keys != 0) {
      ASSERT_EQ(keys, Sign(a.compare(b))) << round;
    }
  }
}

TEST(ColumnTreeSortKey, SizesUnsignedDatesSigned) {
  EXPECT_LT(SizeSortKey(5), SizeSortKey(uint64_t{1} << 63));
  EXPECT_LT(SizeSortKey(uint64_t{1} << 63), SizeSortKey(UINT64_MAX));
  EXPECT_LT(DateSortKey(INT64_MIN), DateSortKey(-5));
  EXPECT_LT(DateSortKey(-5), DateSortKey(0));
  EXPECT_LT(DateSortKey(0), DateSortKey(5));
  EXPECT_LT(DateSortKey(5), DateSortKey(INT64_MAX));
}

// Whether the page at `address` is mapped (msync fails with ENOMEM otherwise).
bool PageMapped(const void* address) { return msync(const_cast<void*>(address), 4096, MS_ASYNC) == 0; }

// The places' array keeps its rows while it moves from the heap into a
// mapping of its own and grows there, counts the pages it uses, and gives the
// whole mapping back (its last page too, past the last row it has room for).
TEST(ColumnTreeSortKey, PlaceArrayKeepsItsRowsAsItGrows) {
  using PlaceArray = ColumnTreeModel::PlaceArray;
  {
    PlaceArray places;
    constexpr uint32_t kCount = 300000;  // past 1 MiB: in a mapping
    for (uint32_t i = 0; i < kCount; ++i) {
      ColumnTreeModel::Row row;
      row.SetKey(uint64_t{i} * 0x9E3779B97F4A7C15u);
      row.tagged = i;
      places.push_back(row);
    }
    ASSERT_EQ(places.size(), kCount);
    const size_t used = places.MappedBytes();
    EXPECT_GE(used, kCount * sizeof(ColumnTreeModel::Row));
    EXPECT_LE(used, kCount * sizeof(ColumnTreeModel::Row) + 4096);
    for (uint32_t i = 0; i < kCount; ++i) {
      ASSERT_EQ(places[i].Arrival(), i);
      ASSERT_EQ(places[i].Key(), uint64_t{i} * 0x9E3779B97F4A7C15u);
    }
    const char* lastPage = reinterpret_cast<const char*>(places.begin()) + PlaceArray::kReserveBytes - 4096;
    EXPECT_TRUE(PageMapped(lastPage));
    places.Release();
    EXPECT_TRUE(places.empty());
    EXPECT_FALSE(PageMapped(lastPage));
    EXPECT_EQ(places.MappedBytes(), 0u);
    places.push_back(ColumnTreeModel::Row{});  // usable again, on the heap
    EXPECT_EQ(places.size(), 1u);
    EXPECT_EQ(places.MappedBytes(), 0u);
  }
}

std::u16string NameOf(const CAbstractFile* file) {
  const std::u16string& path = file->GetPath();
  return path.substr(path.find_last_of(u'\\') + 1);
}

// Rows of the model's top level, as their files.
std::vector<const CAbstractFile*> Shown(const ColumnTreeModel& model) {
  std::vector<const CAbstractFile*> shown;
  for (int row = 0; row < model.rowCount(); ++row) shown.push_back(model.NodeOf(model.index(row, 0))->File());
  return shown;
}

// Names that tie in their keys (long shared beginnings, case and non-ASCII
// differences past the eleventh unit), sorted in batches both ways.
TEST(ColumnTreeSortKey, TiedKeysSortedByTheWholeName) {
  const std::u16string stems[] = {u"IMG_1234567", u"img_1234567", u"IMG_123456\u00e9", u"IMG_1234567\u00e9"};
  const std::u16string tails[] = {u"", u"8.JPG", u"8.jpg", u"9.JPG", u"\u00e9", u"a", u"A", u"8"};
  for (const bool ascending : {false, true}) {
    test::FoundObjects objects;
    ColumnTreeModel model;
    model.SetSortOrder(ColumnTreeModel::kName, ascending);
    std::mt19937 random(ascending ? 1 : 2);
    std::vector<const CAbstractFile*> arrivals;
    for (int batch = 0; batch < 12; ++batch) {
      for (int i = 0; i < 16; ++i) {
        arrivals.push_back(objects.File(u"\\d\\" + stems[random() % 4] + tails[random() % 8], random() % 3));
        model.AddFoundItem(nullptr, objects.files.back().get());
      }
      model.SortIfNeeded();
    }
    std::vector<const CAbstractFile*> expected = arrivals;
    std::stable_sort(expected.begin(), expected.end(), [&](const CAbstractFile* a, const CAbstractFile* b) {
      const int order = NameOf(a).compare(NameOf(b));
      return ascending ? order > 0 : order < 0;  // "ascending" runs from Z to A
    });
    EXPECT_EQ(Shown(model), expected) << ascending;
  }
}

// A large tree holds new rows back and announces them together; rows that
// waited, some of them added after the last sort, are shown by the model's
// timer, in the order of one stable sort.
TEST(ColumnTreeSortKey, WaitingRowsOfALargeTreeAreShownSorted) {
  test::FoundObjects objects;
  ColumnTreeModel model;
  // Large from 100 rows on; after the first 200 are shown the next may come
  // 50 ms later, so the batches that follow at once wait.
  model.announcePolicy = {100, 1000000, 250000};
  model.SetSortOrder(ColumnTreeModel::kSize, true);
  std::mt19937 random(34);
  std::vector<const CAbstractFile*> arrivals;
  auto addBatch = [&](int count) {
    for (int i = 0; i < count; ++i) {
      arrivals.push_back(objects.File(u"\\f", random() % 50));
      model.AddFoundItem(nullptr, objects.files.back().get());
    }
  };
  addBatch(200);
  model.SortIfNeeded();
  EXPECT_EQ(model.rowCount(), 200);
  for (int batch = 0; batch < 10; ++batch) {
    addBatch(200);
    model.SortIfNeeded();
  }
  addBatch(50);  // never sorted by a caller
  EXPECT_EQ(model.rowCount(), 200);
  EXPECT_EQ(model.WaitingRows(), 2050u);
  QElapsedTimer waited;
  waited.start();
  while (model.WaitingRows() > 0 && waited.elapsed() < 5000) QApplication::processEvents();
  ASSERT_EQ(model.rowCount(), static_cast<int>(arrivals.size()));
  std::vector<const CAbstractFile*> expected = arrivals;
  std::stable_sort(expected.begin(), expected.end(),
                   [](const CAbstractFile* a, const CAbstractFile* b) { return a->size < b->size; });
  EXPECT_EQ(Shown(model), expected);
}

}  // namespace
}  // namespace qx
