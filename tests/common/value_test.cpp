/*
 * Tests the value tree: documents that own values and a table of interned keys, dictionaries
 * ordered by key id, and arrays that are dictionaries with index keys. Most tests create a
 * document, place values under its root and read them back through typed retrieval, which fails
 * without converting a text to a number. Later tests clone and merge between two documents, where
 * keys have to be found or interned anew in the target. Errors are collected in a state object
 * passed along the calls.
 */
#include "common/value/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/common/flavour_guard.h"

namespace qx {
namespace {

// A document released at the end of the test.
class Doc {
 public:
  Doc() : document_(createDocument__value(nullptr)) {}
  ~Doc() { releaseDocument__value(document_); }
  ValueDocument* get() const { return document_; }
  Value* root() const { return rootDict__value(document_); }

 private:
  ValueDocument* document_;
};

// Lists the keys in iteration order, which is what the ordering tests compare. Returning true from
// the callback keeps the walk going, and the key text is taken by length, not up to a terminator.
std::vector<std::string> keysOf(const Value* dict) {
  std::vector<std::string> keys;
  forEachEntry(dict, [&](DictEntry* entry) {
    keys.emplace_back(entry->key->text.data, entry->key->text.length);
    return true;
  });
  return keys;
}

// Interning a text again returns the existing entry, so "a" keeps 2000 after "b" has taken 2001.
TEST(ValueModel, KeyIdsCountFrom2000InInterningOrder) {
  Doc doc;
  EXPECT_EQ(internKey__value(doc.get(), "a", 1, nullptr)->id, 2000);
  EXPECT_EQ(internKey__value(doc.get(), "b", 1, nullptr)->id, 2001);
  EXPECT_EQ(internKey__value(doc.get(), "a", 1, nullptr)->id, 2000);
}

TEST(ValueModel, DictionariesIterateByKeyIdNotText) {
  Doc doc;
  ErrorState state;
  // Interned ahead of the placements so that "zeta" gets a lower id than "alpha". The expected
  // order zeta, alpha, mid then differs from both the alphabetical order and the order of
  // placement.
  internKey__value(doc.get(), "zeta", 4, &state);
  internKey__value(doc.get(), "alpha", 5, &state);
  Value* dict = placeDict__value(doc.root(), "d", &state);
  placeInt__value(dict, "alpha", 1, &state);
  placeInt__value(dict, "mid", 2, &state);
  placeInt__value(dict, "zeta", 3, &state);
  EXPECT_EQ(keysOf(dict), (std::vector<std::string>{"zeta", "alpha", "mid"}));
  EXPECT_EQ(state.code, 0);
}

TEST(ValueModel, ReplacingAnEntryKeepsTheCount) {
  Doc doc;
  ErrorState state;
  Value* dict = doc.root();
  placeInt__value(dict, "n", 1, &state);
  // Placing under a used key replaces the value, so the count stays 1 and the returned slot holds
  // the new 2.
  int32_t* second = placeInt__value(dict, "n", 2, &state);
  EXPECT_EQ(entryCount__value(dict), 1u);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(*second, 2);
  int32_t read = 0;
  EXPECT_TRUE(retrieveInt__value(dict, "n", &read));
  EXPECT_EQ(read, 2);
}

TEST(ValueModel, StringsAndTypedRetrieval) {
  Doc doc;
  ErrorState state;
  Value* dict = doc.root();
  const char* stored = placeString__value(dict, "sPath", "/media/usb", &state);
  ASSERT_NE(stored, nullptr);
  EXPECT_STREQ(stored, "/media/usb");
  std::string_view text;
  EXPECT_TRUE(retrieveString__value(dict, "sPath", &text));
  EXPECT_EQ(text, "/media/usb");
  int32_t number = 7;
  EXPECT_FALSE(retrieveInt__value(dict, "sPath", &number));
  // The 7 survives because a retrieval of the wrong type leaves its output alone.
  EXPECT_EQ(number, 7);
  EXPECT_FALSE(retrieveString__value(dict, "missing", &text));
  Value* sub = nullptr;
  EXPECT_FALSE(retrieveDict__value(dict, "sPath", &sub));
  placeDict__value(dict, "sub", &state);
  EXPECT_TRUE(retrieveDict__value(dict, "sub", &sub));
  EXPECT_EQ(documentOf__value(sub), doc.get());
}

// One conversion: `make` builds the source value in the given document, and `width` is the number
// of bytes to store in the output. `make` is a plain function pointer, so the lambdas in the table
// cannot capture anything.
struct ReadIntCase {
  const char* name;
  Value* (*make)(ValueDocument*);
  int width;
  uint64_t expected;
};

TEST(ValueModel, ReadIntWidthsAndSources) {
  // Integer sources are widened without their sign: a 32-bit -1 read at width 8 gives 0xFFFFFFFF,
  // which is 4294967295. Narrower widths keep the low bytes, so 2^32 + 5 at width 4 gives 5. Reals
  // are cut toward zero, NaN becomes 0, and values out of range stop at the limits of a signed
  // 64-bit integer.
  const ReadIntCase cases[] = {
      {"int32 -1 at width 8", [](ValueDocument* d) { int32_t v = -1; return createInt__value(d, &v, 4, nullptr); },
       8, 4294967295ull},
      {"int64 2^32+5 at width 4",
       [](ValueDocument* d) { int64_t v = (int64_t{1} << 32) + 5; return createInt__value(d, &v, 8, nullptr); }, 4, 5},
      {"int8 source 0xFF zero-extended",
       [](ValueDocument* d) { uint8_t v = 0xFF; return createInt__value(d, &v, 1, nullptr); }, 4, 255},
      {"int16 source 0x8001", [](ValueDocument* d) { uint16_t v = 0x8001; return createInt__value(d, &v, 2, nullptr); },
       8, 0x8001},
      {"int32 0x12345678 at width 1",
       [](ValueDocument* d) { int32_t v = 0x12345678; return createInt__value(d, &v, 4, nullptr); }, 1, 0x78},
      {"int32 0x12345678 at width 2",
       [](ValueDocument* d) { int32_t v = 0x12345678; return createInt__value(d, &v, 4, nullptr); }, 2, 0x5678},
      {"real 2.9", [](ValueDocument* d) { return createReal__value(d, 2.9, nullptr); }, 8, 2},
      {"real -2.9", [](ValueDocument* d) { return createReal__value(d, -2.9, nullptr); }, 8, uint64_t(-2)},
      {"real NaN", [](ValueDocument* d) { return createReal__value(d, std::nan(""), nullptr); }, 8, 0},
      {"real 1e300 saturates", [](ValueDocument* d) { return createReal__value(d, 1e300, nullptr); }, 8,
       uint64_t(INT64_MAX)},
      {"real -inf saturates",
       [](ValueDocument* d) { return createReal__value(d, -std::numeric_limits<double>::infinity(), nullptr); }, 8,
       uint64_t(INT64_MIN)},
      {"bool true", [](ValueDocument* d) { return createBool__value(d, true, nullptr); }, 4, 1},
  };
  for (const ReadIntCase& c : cases) {
    Doc doc;
    Value* value = c.make(doc.get());
    ASSERT_NE(value, nullptr) << c.name;
    // Must start at 0, because a narrow read stores only `width` bytes and the comparison covers
    // all eight. At width 1, 0x12345678 then leaves 0x78 on a little-endian machine.
    uint64_t out = 0;
    EXPECT_TRUE(readInt__value(value, &out, c.width)) << c.name;
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

TEST(ValueModel, ReadIntRefusesOtherTypesAndIgnoresOddWidths) {
  Doc doc;
  Value* text = createString__value(doc.get(), "12", 2, nullptr);
  uint64_t out = 99;
  // The text "12" is not parsed as a number; the read fails and the 99 stays.
  EXPECT_FALSE(readInt__value(text, &out, 8));
  EXPECT_EQ(out, 99u);
  int32_t five = 5;
  Value* number = createInt__value(doc.get(), &five, 4, nullptr);
  // With an unsupported width the call returns true but stores nothing, so a true result alone
  // does not prove that the output was written.
  EXPECT_TRUE(readInt__value(number, &out, 3));
  EXPECT_EQ(out, 99u);
  ErrorState state;
  // Creation is stricter than reading: a source length of 3 yields null and a misuse.
  EXPECT_EQ(createInt__value(doc.get(), &five, 3, &state), nullptr);
  EXPECT_EQ(state.code, kErrorMisuse);
}

TEST(ValueModel, ReadAndWriteBool) {
  Doc doc;
  bool truth = false;
  EXPECT_TRUE(readBool__value(createReal__value(doc.get(), 2.9, nullptr), &truth));
  EXPECT_TRUE(truth);
  int32_t zero = 0;
  Value* number = createInt__value(doc.get(), &zero, 4, nullptr);
  EXPECT_TRUE(readBool__value(number, &truth));
  EXPECT_FALSE(truth);
  int64_t big = 1;
  Value* wide = createInt__value(doc.get(), &big, 8, nullptr);
  // An 8-byte integer is refused for both reading and writing a truth value, even though it holds
  // 1; the 4-byte integer above is accepted.
  EXPECT_FALSE(readBool__value(wide, &truth));
  EXPECT_FALSE(writeBool__value(wide, true));
  EXPECT_TRUE(writeBool__value(number, true));
  int32_t read = 0;
  readInt__value(number, &read, 4);
  EXPECT_EQ(read, 1);
  Value* real = createReal__value(doc.get(), 0.0, nullptr);
  EXPECT_TRUE(writeBool__value(real, true));
  // Writing a truth value keeps the type of the target, so the real holds 1.0 and does not turn
  // into a boolean.
  EXPECT_EQ(*static_cast<double*>(real->payload), 1.0);
}

TEST(ValueModel, ArraysUseDecimalIndexKeys) {
  Doc doc;
  ErrorState state;
  Value* array = placeArray__value(doc.root(), "list", 4, &state);
  EXPECT_TRUE(isArray__value(array));
  placeStringAt__value(array, 0, "zero", 4, &state);
  placeIntAt__value(array, 1, 11, &state);
  placeInt64At__value(array, 2, int64_t{1} << 40, &state);
  EXPECT_EQ(arrayLength__value(array), 3u);
  // Placing at index 2 interned the text "2" as a key, just as for a dictionary entry. Array
  // access therefore goes through the same key table.
  EXPECT_NE(lookupKey__value(doc.get(), "2", 1), nullptr);
  Value* element = nullptr;
  ASSERT_TRUE(retrieveChildAt__value(array, 1, &element));
  int32_t read = 0;
  EXPECT_TRUE(readInt__value(element, &read, 4));
  EXPECT_EQ(read, 11);
}

TEST(ValueModel, RetrievingAnUnusedIndexDoesNotIntern) {
  Doc doc;
  Value* array = createDict__value(doc.get(), kDictFlagArray, nullptr);
  // Sampled after the array exists, so only the retrieval could change it. If a failed lookup
  // interned its index, probing absent elements would keep growing the key table.
  uint32_t before = doc.get()->keys.usedCount;
  Value* element = nullptr;
  EXPECT_FALSE(retrieveChildAt__value(array, 12345, &element));
  EXPECT_EQ(doc.get()->keys.usedCount, before);
  EXPECT_EQ(lookupKey__value(doc.get(), "12345", 5), nullptr);
}

TEST(ValueModel, FormatIndexWritesNoTerminator) {
  // UINT64_MAX has 20 digits; the 21st byte is a guard that shows nothing is written behind them.
  // Callers have to use the returned length.
  char buffer[21];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(formatIndex__value(0, buffer), 1u);
  EXPECT_EQ(buffer[0], '0');
  EXPECT_EQ(formatIndex__value(UINT64_MAX, buffer), 20u);
  EXPECT_EQ(std::string(buffer, 20), "18446744073709551615");
  EXPECT_EQ(buffer[20], '#');
}

TEST(ValueModel, Utf16ConversionKeepsSupplementaryCharacters) {
  const char16_t text[] = u"a\u00e9\u20ac\U0001F600";
  char out[32];
  size_t length = 0;
  // The input length is in bytes, hence the factor 2. The four characters take 1, 2, 3 and 4 bytes
  // in UTF-8, ten in all.
  encodeUtf8__text(text, (std::char_traits<char16_t>::length(text)) * 2, out, &length);
  EXPECT_EQ(std::string(out, length), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");

  // An unpaired surrogate is neither dropped nor replaced but encoded as three bytes of its own,
  // and the character after it is kept.
  const char16_t lone[] = {0xD800, u'x'};
  encodeUtf8__text(lone, sizeof lone, out, &length);
  EXPECT_EQ(std::string(out, length), "\xED\xA0\x80x");

  Doc doc;
  ErrorState state;
  // The key is converted as well as the text, so the UTF-8 spelling finds the entry below.
  const char* stored = placeStringW__value(doc.root(), u"n\u00e4me", u"\U0001F600.txt", &state);
  ASSERT_NE(stored, nullptr);
  EXPECT_STREQ(stored, "\xF0\x9F\x98\x80.txt");
  std::string_view read;
  EXPECT_TRUE(retrieveString__value(doc.root(), "n\xC3\xA4me", &read));
}

TEST(ValueModel, ReleasingTheDocumentRunsFinalizers) {
  int calls = 0;
  {
    Doc doc;
    // The context points at `calls`, which is declared outside the inner scope and so outlives the
    // document whose release runs the callback.
    createFinalizer__value(doc.get(), [](void* context) { ++*static_cast<int*>(context); }, &calls, nullptr);
    Value* data = createData__value(doc.get(), "xyz", 3, nullptr);
    // The hook writes into the payload, so the bytes must still be allocated when the release
    // calls it.
    data->releasePayload = [](void* payload) { static_cast<char*>(payload)[0] = 'R'; };
  }
  EXPECT_EQ(calls, 1);
}

TEST(ValueModel, CloneCopiesTreesIntoAnotherDocument) {
  Doc source, target;
  ErrorState state;
  Value* dict = placeDict__value(source.root(), "cfg", &state);
  placeString__value(dict, "name", "vol", &state);
  placeBool__value(dict, "isActive", true, &state);
  Value* list = placeArray__value(dict, "list", 4, &state);
  placeIntAt__value(list, 0, 5, &state);
  // The copy belongs to the target document and has its keys interned there. They are interned in
  // walking order, so the copy iterates in the same order as the source.
  Value* copy = cloneValue__value(dict, target.get(), &state);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(documentOf__value(copy), target.get());
  EXPECT_EQ(keysOf(copy), (std::vector<std::string>{"name", "isActive", "list"}));
  Value* copiedList = nullptr;
  // Dictionary retrieval accepts an array too, since an array is a dictionary with a flag; the
  // flag is checked separately.
  ASSERT_TRUE(retrieveDict__value(copy, "list", &copiedList));
  EXPECT_TRUE(isArray__value(copiedList));
  bool active = false;
  EXPECT_TRUE(retrieveBool__value(copy, "isActive", &active));
  EXPECT_TRUE(active);
}

TEST(ValueModel, CloneRefusesUnknownTypesInBothFlavours) {
  Doc source, target;
  Value* data = createData__value(source.get(), "x", 1, nullptr);
  {
    ErrorState state;
    // A code is set beforehand to show what the refusal does to it: here 26 survives, while under
    // the Service flavour below the same call replaces it with 28.
    setCode__cause(&state, 26);
    EXPECT_EQ(cloneValue__value(data, target.get(), &state), nullptr);
    EXPECT_EQ(state.code, 26);
    EXPECT_EQ(state.text(), "Cloning of unknown value type (13). Data is not found.");
  }
  test::FlavourGuard guard(LibraryFlavour::Service);
  ErrorState state;
  setCode__cause(&state, 26);
  EXPECT_EQ(cloneValue__value(data, target.get(), &state), nullptr);
  EXPECT_EQ(state.code, 28);
}

TEST(ValueModel, MergingAnEqualDictionaryChangesNothing) {
  Doc a, b;
  ErrorState state;
  for (Doc* doc : {&a, &b}) {
    placeInt__value(doc->root(), "n", 3, &state);
    placeString__value(doc->root(), "s", "text", &state);
    placeBool__value(doc->root(), "f", true, &state);
    Value* sub = placeDict__value(doc->root(), "sub", &state);
    placeInt64__value(sub, "big", 1LL << 40, &state);
  }
  // The result counts changes, and equal values, including those in the nested dictionary, count
  // as none.
  EXPECT_EQ(mergeDict__value(a.root(), b.root(), &state), 0);
}

TEST(ValueModel, MergeCopiesDifferencesAndCountsThem) {
  Doc target, source;
  ErrorState state;
  placeInt__value(target.root(), "n", 1, &state);
  placeString__value(target.root(), "s", "old", &state);
  placeBool__value(target.root(), "f", false, &state);
  placeInt__value(target.root(), "typeChange", 1, &state);
  placeInt__value(target.root(), "untouched", 9, &state);

  placeInt__value(source.root(), "n", 2, &state);                 // number differs
  placeString__value(source.root(), "s", "new", &state);          // string differs
  placeBool__value(source.root(), "f", true, &state);             // truth differs
  placeString__value(source.root(), "typeChange", "x", &state);   // type differs: cloned
  Value* sub = placeDict__value(source.root(), "added", &state);  // missing: cloned
  placeInt__value(sub, "k", 1, &state);

  // The five changes are n, s, f, typeChange and added. A cloned dictionary counts once, whatever
  // it contains. The entry "untouched" is absent from the source but stays, as merging
  // dictionaries does not delete.
  EXPECT_EQ(mergeDict__value(target.root(), source.root(), &state), 5);
  int32_t n = 0;
  retrieveInt__value(target.root(), "n", &n);
  EXPECT_EQ(n, 2);
  std::string_view s;
  retrieveString__value(target.root(), "s", &s);
  EXPECT_EQ(s, "new");
  retrieveString__value(target.root(), "typeChange", &s);
  EXPECT_EQ(s, "x");
  Value* added = nullptr;
  EXPECT_TRUE(retrieveDict__value(target.root(), "added", &added));
  int32_t untouched = 0;
  EXPECT_TRUE(retrieveInt__value(target.root(), "untouched", &untouched));
  EXPECT_EQ(untouched, 9);
}

TEST(ValueModel, MergingAShorterArrayRemovesTheTail) {
  Doc target, source;
  ErrorState state;
  Value* targetList = placeArray__value(target.root(), "l", 1, &state);
  for (uint32_t i = 0; i < 4; ++i) placeIntAt__value(targetList, i, int32_t(i), &state);
  Value* sourceList = placeArray__value(source.root(), "l", 1, &state);
  for (uint32_t i = 0; i < 2; ++i) placeIntAt__value(sourceList, i, int32_t(i), &state);
  // Elements 0 and 1 are equal and cost nothing; removing 2 and 3 counts one each. Unlike a
  // dictionary, an array is cut to the length of the source.
  EXPECT_EQ(mergeDict__value(target.root(), source.root(), &state), 2);
  EXPECT_EQ(arrayLength__value(targetList), 2u);
}

TEST(ValueModel, MergingAnArrayIntoADictionaryMakesItAnArray) {
  Doc target, source;
  ErrorState state;
  Value* plain = placeDict__value(target.root(), "l", &state);
  Value* sourceList = placeArray__value(source.root(), "l", 1, &state);
  placeIntAt__value(sourceList, 0, 4, &state);
  // One change is the conversion to an array, the other the added element. The conversion happens
  // in place, so the pointer `plain` remains usable.
  EXPECT_EQ(mergeDict__value(target.root(), source.root(), &state), 2);
  EXPECT_TRUE(isArray__value(plain));
}

TEST(ValueModel, EnsureIntPlacesZeroWhenMissingOrOfAnotherType) {
  Doc doc;
  ErrorState state;
  KeyEntry* key = internKey__value(doc.get(), "count", 5, &state);
  int32_t* counter = ensureInt__value(doc.root(), key, &state);
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(*counter, 0);
  *counter = 4;
  // An existing integer is returned as the same slot with its value kept, so callers can count
  // through the pointer.
  EXPECT_EQ(ensureInt__value(doc.root(), key, &state), counter);
  // Replaces the integer with a text, so `counter` is not used after this. The next call finds the
  // wrong type and places a new 0.
  placeString__value(doc.root(), "count", "x", &state);
  EXPECT_EQ(*ensureInt__value(doc.root(), key, &state), 0);
}

TEST(ValueModel, MisuseOnNonDictionaries) {
  Doc doc;
  ErrorState state;
  Value* text = createString__value(doc.get(), "x", 1, nullptr);
  EXPECT_EQ(placeInt__value(text, "n", 1, &state), nullptr);
  EXPECT_EQ(state.code, kErrorMisuse);
  // A null child is refused even though the parent is a proper dictionary.
  EXPECT_EQ(placeChild__value(doc.root(), "n", 1, nullptr, &state), nullptr);
}

}  // namespace
}  // namespace qx
