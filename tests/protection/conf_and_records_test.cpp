// The default volume configuration, the configuration between the
// service's dictionary and the screen's arrays, and the records of deleted
// files turned into found files (names from the service are untrusted).
#include <gtest/gtest.h>

#include <functional>

#include "platform/text/text_codec.h"
#include "protection/vault_client.h"
#include "protection/vault_record.h"
#include "protection/volume_conf.h"
#include "storage/model/found_file_types.h"

namespace qx {
namespace {

// Reduces the values to their text, so that whole arrays compare in one expectation. It does not
// look at the type.
std::vector<std::u16string> Texts(const std::vector<CVarObj>& values) {
  std::vector<std::u16string> texts;
  for (const CVarObj& value : values) texts.push_back(value.text);
  return texts;
}

// Also checks that each value is a U32. The check is not fatal, so a wrong type is reported and
// the numbers are still compared.
std::vector<uint64_t> Numbers(const std::vector<CVarObj>& values) {
  std::vector<uint64_t> numbers;
  for (const CVarObj& value : values) {
    EXPECT_EQ(value.Type(), VarObjType::U32);
    numbers.push_back(value.value);
  }
  return numbers;
}

std::vector<CVarObj> Strings(std::initializer_list<const char16_t*> texts) {
  std::vector<CVarObj> values;
  for (const char16_t* text : texts) values.push_back(CVarObj::MakeString(text));
  return values;
}

TEST(DefaultVaultConf, HoldsTheServicesDefaults) {
  ErrorState state;
  OwnedDict conf = defaultVaultConf(&state);
  ASSERT_TRUE(conf) << state.text();
  Value* mdata = nullptr;
  ASSERT_TRUE(retrieveDict__value(conf.dict, "mdata", &mdata));
  // The 8 is the length of the key. The stored type is checked here because parseVolumeConf gives
  // back a plain number, which would hide it.
  EXPECT_EQ(retrieveChild__value(mdata, "isActive", 8)->type, ValueType::Bool);
  const VolumeConfArrays arrays = parseVolumeConf(conf.dict);
  EXPECT_EQ(arrays.isActive, 0);
  EXPECT_EQ(Texts(arrays.folders), (std::vector<std::u16string>{u"\\Users", u"\\Documents and Settings"}));
  EXPECT_EQ(Texts(arrays.patterns),
            (std::vector<std::u16string>{u".*", u"*.bak", u"*~", u"$*", u"System Volume Information"}));
  // Flags belong to patterns by index: ".*" has 3, "*.bak" has 1 and "System Volume Information"
  // has 2.
  EXPECT_EQ(Numbers(arrays.flags), (std::vector<uint64_t>{3, 1, 1, 3, 2}));
}

// Patterns and flags are parallel arrays, so an empty pattern must go together with the flag at
// its index. Here index 1 drops "" and 2, which leaves "x" paired with 5; dropping the pattern
// alone would give "x" the flag 2. An empty folder has no partner and stays.
TEST(VolumeConf, RoundTripLeavesOutEmptyPatternsWithTheirFlags) {
  ErrorState state;
  DocumentPtr document(createDocument__value(&state));
  Value* root = rootDict__value(document.get());
  ASSERT_TRUE(serializeVolumeConf(root, 1, Strings({u"/docs", u"", u"/ünï"}), Strings({u"*.tmp", u"", u"x"}),
                                  {CVarObj::MakeU32(1), CVarObj::MakeU32(2), CVarObj::MakeU32(5)}, &state));
  const VolumeConfArrays arrays = parseVolumeConf(root);
  EXPECT_EQ(arrays.isActive, 1);
  EXPECT_EQ(Texts(arrays.folders), (std::vector<std::u16string>{u"/docs", u"", u"/ünï"}));
  EXPECT_EQ(Texts(arrays.patterns), (std::vector<std::u16string>{u"*.tmp", u"x"}));
  EXPECT_EQ(Numbers(arrays.flags), (std::vector<uint64_t>{1, 5}));
  // Serialising again replaces the old "mdata" whole.
  ASSERT_TRUE(serializeVolumeConf(root, 0, {}, {}, {}, &state));
  const VolumeConfArrays cleared = parseVolumeConf(root);
  EXPECT_EQ(cleared.isActive, 0);
  EXPECT_TRUE(cleared.folders.empty() && cleared.patterns.empty() && cleared.flags.empty());
}

// Folders are read up to the first element that is not a string, so "c" after the number 5 is lost
// too. A pattern counts only with an integer flag at the same index: two patterns with one flag
// give one pair, and a flag stored as the string "1" gives none.
TEST(VolumeConf, ParsingStopsAtTheFirstElementThatDoesNotFit) {
  struct Case {
    const char* name;
    std::function<void(Value* mdata)> build;
    std::vector<std::u16string> folders, patterns;
    std::vector<uint64_t> flags;
  } cases[] = {
      {"folders stop at a number",
       [](Value* mdata) {
         // The number after each key is the key's length, and the number after each string value
         // is that value's length.
         Value* folders = placeArray__value(mdata, "folders", 7, nullptr);
         placeStringAt__value(folders, 0, "a", 1, nullptr);
         placeIntAt__value(folders, 1, 5, nullptr);
         placeStringAt__value(folders, 2, "c", 1, nullptr);
       },
       {u"a"},
       {},
       {}},
      {"patterns without flags",
       [](Value* mdata) {
         placeStringAt__value(placeArray__value(mdata, "patterns", 8, nullptr), 0, "a", 1, nullptr);
       },
       {},
       {},
       {}},
      {"fewer flags than patterns",
       [](Value* mdata) {
         Value* patterns = placeArray__value(mdata, "patterns", 8, nullptr);
         placeStringAt__value(patterns, 0, "a", 1, nullptr);
         placeStringAt__value(patterns, 1, "b", 1, nullptr);
         placeIntAt__value(placeArray__value(mdata, "patternsFlags", 13, nullptr), 0, 6, nullptr);
       },
       {},
       {u"a"},
       {6}},
      {"a flag that is a string",
       [](Value* mdata) {
         placeStringAt__value(placeArray__value(mdata, "patterns", 8, nullptr), 0, "a", 1, nullptr);
         placeStringAt__value(placeArray__value(mdata, "patternsFlags", 13, nullptr), 0, "1", 1, nullptr);
       },
       {},
       {},
       {}},
  };
  for (const Case& c : cases) {
    ErrorState state;
    DocumentPtr document(createDocument__value(&state));
    Value* root = rootDict__value(document.get());
    // The builder fills "mdata", but the parser is given the root above it. Each case has its own
    // document, so nothing carries over.
    c.build(placeDict__value(root, "mdata", &state));
    const VolumeConfArrays arrays = parseVolumeConf(root);
    EXPECT_EQ(Texts(arrays.folders), c.folders) << c.name;
    EXPECT_EQ(Texts(arrays.patterns), c.patterns) << c.name;
    EXPECT_EQ(Numbers(arrays.flags), c.flags) << c.name;
  }
  // A null dictionary reads as an inactive, empty configuration.
  const VolumeConfArrays none = parseVolumeConf(nullptr);
  EXPECT_EQ(none.isActive, 0);
  EXPECT_TRUE(none.folders.empty());
}

// A record as the service sends it.
struct Record {
  // An empty optional leaves the key out of the dictionary, which is a different case from sending
  // an empty string.
  std::optional<std::string> folder = "/docs";
  std::optional<std::string> file = "a.txt";
  int64_t size = 100;
  // Offsets and extents pair up by index: the defaults describe one run of 1 unit at unit 10.
  std::vector<int64_t> offsets = {10};
  std::vector<int64_t> extents = {1};
  // When false, both run arrays are left out altogether instead of being sent empty.
  bool runs = true;
  int64_t modified = 1700000000;
};

// Builds the service's dictionary from `record` and returns what onVaultRecord makes of it, null
// when the record is dropped. The document lives only as long as this call, so the tests look at
// the file after its source is gone.
std::unique_ptr<CAbstractFile> Convert(const Record& record) {
  ErrorState state;
  DocumentPtr document(createDocument__value(&state));
  Value* dict = rootDict__value(document.get());
  placeString__value(dict, "sNsPath", "mps/cb/func00000000", &state);
  if (record.folder) placeString__value(dict, "sFolder", *record.folder, &state);
  if (record.file) placeString__value(dict, "sFile", *record.file, &state);
  placeInt64__value(dict, "nSize", record.size, &state);
  placeInt__value(dict, "dtModf", static_cast<int32_t>(record.modified), &state);
  if (record.runs) {
    Value* offsets = placeArray__value(dict, "rgOffsets", 9, &state);
    Value* extents = placeArray__value(dict, "rgExtents", 9, &state);
    // The arrays are written by separate loops, so a test can give them different lengths.
    for (uint32_t i = 0; i < record.offsets.size(); ++i)
      placeInt64At__value(offsets, i, record.offsets[i], &state);
    for (uint32_t i = 0; i < record.extents.size(); ++i)
      placeInt64At__value(extents, i, record.extents[i], &state);
  }
  return onVaultRecord(dict);
}

// The folder is split at "/", empty components vanish and the rest are joined with backslashes. A
// leading "/" survives as a leading backslash, while a missing or empty folder gives the bare
// name. Each ".." becomes "_", so a record cannot climb out of its folder: "/../../etc" with the
// file ".." gives \_\_\etc\_. A backslash or control character inside a name also becomes "_",
// since a backslash would otherwise add a path level.
TEST(OnVaultRecord, PathsAreBuiltFromCleanedComponents) {
  struct Case {
    std::optional<std::string> folder;
    std::string file;
    std::u16string path;
  } cases[] = {
      {"/docs", "a.txt", u"\\docs\\a.txt"},
      {"", "a.txt", u"a.txt"},
      {std::nullopt, "a.txt", u"a.txt"},
      {"/", "a.txt", u"\\a.txt"},
      {"//x///y//", "a.txt", u"\\x\\y\\a.txt"},
      {"/../../etc", "..", u"\\_\\_\\etc\\_"},
      {"/docs", "a\\b", u"\\docs\\a_b"},
      {"/do\\cs", "a\x01z", u"\\do_cs\\a_z"},
      {"/Фото/été", "снимок 1.jpg", u"\\Фото\\été\\снимок 1.jpg"},
  };
  for (const Case& c : cases) {
    Record record;
    record.folder = c.folder;
    record.file = c.file;
    std::unique_ptr<CAbstractFile> file = Convert(record);
    ASSERT_NE(file, nullptr) << c.file;
    EXPECT_EQ(file->GetPath(), c.path) << Utf16ToUtf8(file->GetPath());
  }
}

TEST(OnVaultRecord, KeepsFullSizesRunsAndHolesAndDropsWhatCannotBeRecovered) {
  Record base;
  std::unique_ptr<CAbstractFile> file = Convert(base);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->size, 100u);
  EXPECT_EQ(file->time, 1700000000);
  EXPECT_EQ(file->group, static_cast<uint8_t>(FoundFileGroup::Pellisk));
  EXPECT_EQ(file->deleted, 1);
  ASSERT_NE(file->place, nullptr);
  EXPECT_EQ(file->place->unit, FileSystemBlocks);
  EXPECT_EQ(file->place->extents, (std::vector<FileExtent>{{10, 1}}));

  Record large;
  // The values exceed 32 bits, so a narrowing anywhere on the way would show. The casts come
  // before the shifts because shifting a plain int this far would overflow.
  large.size = int64_t{5} << 30;
  // An offset of -1 marks a hole and comes out as kHoleStart with its length of 3 kept. The offset
  // 7 has no extent beside it.
  large.offsets = {int64_t{1} << 33, -1, 7};
  large.extents = {(int64_t{1} << 32) + 1, 3};  // one fewer: the third run is dropped
  file = Convert(large);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->size, uint64_t{5} << 30);
  EXPECT_EQ(file->place->extents,
            (std::vector<FileExtent>{{uint64_t{1} << 33, (uint64_t{1} << 32) + 1}, {kHoleStart, 3}}));

  // Each change spoils one thing in a record that otherwise converts, so a null result can be
  // traced to it. "empty runs" clears only the offsets; the extent left over has nothing to pair
  // with.
  struct Dropped {
    const char* name;
    std::function<void(Record&)> change;
  } dropped[] = {
      {"no name", [](Record& r) { r.file.reset(); }},
      {"empty name", [](Record& r) { r.file = ""; }},
      {"size 0", [](Record& r) { r.size = 0; }},
      {"no runs", [](Record& r) { r.runs = false; }},
      {"empty runs", [](Record& r) { r.offsets.clear(); }},
  };
  for (const Dropped& d : dropped) {
    Record record;
    d.change(record);
    EXPECT_EQ(Convert(record), nullptr) << d.name;
  }
}

}  // namespace
}  // namespace qx
