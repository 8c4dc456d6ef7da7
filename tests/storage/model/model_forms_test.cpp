// Golden bytes of the found-file model's archive forms, and the class registry.
#include <gtest/gtest.h>

#include "archive_test_util.h"
#include "storage/model/abstract_file.h"
#include "storage/model/abstract_file_place.h"
#include "storage/model/abstract_folder.h"
#include "storage/model/var_obj.h"

namespace qx::test {
namespace {

// ---- CVarObj ---------------------------------------------------------------

struct VarObjCase {
  CVarObj value;
  const char* hex;
};

// The form is a type byte and then a payload whose width depends on the type, low byte first.
// 10001 is 0x2711 and so gives 11 27, and 1700000000 is 0x6553F100 and gives 00 F1 53 65 with four
// zero bytes above it. A string has the marker FF FE FF, a length in characters and two bytes for
// each character.
TEST(VarObjForm, EveryTypeHasItsPayload) {
  const VarObjCase cases[] = {
      {CVarObj::MakeU8(0xAB), "00 AB"},
      {CVarObj::MakeU16(10001), "01 11 27"},
      {CVarObj::MakeU32(0x01020304), "02 04 03 02 01"},
      {CVarObj::MakeU64(0x1122334455667788ull), "03 88 77 66 55 44 33 22 11"},
      {CVarObj::MakeTime(1700000000), "04 00 F1 53 65 00 00 00 00"},
      {CVarObj::MakeString(u"ab"), "05 FF FE FF 02 61 00 62 00"},
  };
  for (const VarObjCase& c : cases) {
    // Serialize both loads and stores, so it needs an object it may change; the const case is
    // copied first.
    CVarObj value = c.value;
    Bytes bytes = StoreObject(value);
    EXPECT_EQ(bytes, Hex(c.hex)) << c.hex;
    CVarObj loaded;
    // No byte may be left over: a wrong payload width would shift every field that follows the
    // value in a larger form.
    EXPECT_EQ(Load(bytes, [&](Archive& ar) { loaded.Serialize(ar); }), 0u);
    EXPECT_EQ(loaded, c.value) << c.hex;
  }
}

TEST(VarObjForm, UnknownTypeHasNoPayloadAndLoadsValueZero) {
  CVarObj value;
  value.type = 7;
  value.value = 99;  // not archived for type 7
  EXPECT_EQ(StoreObject(value), Hex("07"));
  // The target starts with type and value set, so the test also shows that loading replaces both
  // instead of leaving the old 5 behind.
  CVarObj loaded = CVarObj::MakeU64(5);
  // AA is the byte after the object. It must stay unread, which is why one byte is left over.
  EXPECT_EQ(Load(Hex("07 AA"), [&](Archive& ar) { loaded.Serialize(ar); }), 1u);
  EXPECT_EQ(loaded.type, 7);
  EXPECT_EQ(loaded.value, 0u);
}

// The form of the string is told by its first bytes. Here 02 stands where the wide marker FF FE FF
// would begin, so it is a length, followed by one byte for each character.
TEST(VarObjForm, StringLoadsFromANarrowStringToo) {
  CVarObj loaded;
  Load(Hex("05 02 61 62"), [&](Archive& ar) { loaded.Serialize(ar); });
  EXPECT_EQ(loaded, CVarObj::MakeString(u"ab"));
}

// The value is held in 64 bits whatever the type, and the type decides how much is archived. For
// type 2 the lower half 0x55667788 is kept and the upper half is dropped without an error.
TEST(VarObjForm, SmallTypesStoreTheLowBitsOnly) {
  CVarObj value;
  value.type = 2;
  value.value = 0x1122334455667788ull;
  EXPECT_EQ(StoreObject(value), Hex("02 88 77 66 55"));
}

// ---- CAbstractFilePlace --------------------------------------------------------

TEST(FilePlaceForm, ExtentsFollowUnitAndCount) {
  CAbstractFilePlace place;
  place.unit = DeviceSectors;
  // The second extent is a hole: its start is the marker kHoleStart, archived as eight FF bytes,
  // and its length is stored like that of any other extent.
  place.extents = {{2048, 8}, {kHoleStart, 2}};
  Bytes bytes = StoreObject(place);
  // A unit byte and a four-byte count come first, then 16 bytes for each extent, eight for the
  // start and eight for the length. The start 2048 is 0x800, hence 00 08.
  EXPECT_EQ(bytes, Hex("00 02 00 00 00"
                       "00 08 00 00 00 00 00 00  08 00 00 00 00 00 00 00"
                       "FF FF FF FF FF FF FF FF  02 00 00 00 00 00 00 00"));
  CAbstractFilePlace loaded;
  EXPECT_EQ(Load(bytes, [&](Archive& ar) { loaded.Serialize(ar); }), 0u);
  EXPECT_EQ(loaded.unit, DeviceSectors);
  EXPECT_EQ(loaded.extents, place.extents);
}

TEST(FilePlaceForm, CountZeroLoadsWithoutExtentsAndUnitIsZeroOrOne) {
  CAbstractFilePlace loaded;
  // An extent is put in beforehand to show that loading a count of zero clears what the place
  // held.
  loaded.extents = {{1, 1}};
  // The unit byte 05 is neither of the two units and loads as 1, so a loaded place holds 0 or 1
  // whatever the file says.
  EXPECT_EQ(Load(Hex("05 00 00 00 00"), [&](Archive& ar) { loaded.Serialize(ar); }), 0u);
  EXPECT_EQ(loaded.count(), 0);
  EXPECT_EQ(loaded.unit, 1);
}

TEST(FilePlaceForm, RefusesNegativeAndOversizedCounts) {
  CAbstractFilePlace loaded;
  // The count is signed: FF FF FF FF reads as -1 and must be refused before it is turned into a
  // size.
  EXPECT_THROW(Load(Hex("01 FF FF FF FF"), [&](Archive& ar) { loaded.Serialize(ar); }), ArchiveError);
  // 0x7FFFFFFF extents announced, one present: refused before allocating 32 GiB.
  Bytes huge = Cat({Hex("01 FF FF FF 7F"), Bytes(16, 0)});
  EXPECT_THROW(Load(huge, [&](Archive& ar) { loaded.Serialize(ar); }), ArchiveError);
}

TEST(FilePlace, SetCountKeepsThePrefixAndZeroEmpties) {
  CAbstractFilePlace place;
  // True tells that the place has extents after the call.
  EXPECT_TRUE(place.SetCount(3));
  place.extents[0] = {7, 1};
  EXPECT_TRUE(place.SetCount(1));
  EXPECT_EQ(place.extents, (std::vector<FileExtent>{{7, 1}}));
  // Zero and negative counts both empty the place and return false, so a caller can't take false
  // to mean that the old extents were kept.
  EXPECT_FALSE(place.SetCount(0));
  EXPECT_EQ(place.count(), 0);
  EXPECT_FALSE(place.SetCount(-4));
  EXPECT_EQ(place.count(), 0);
}

// ---- CAbstractFile --------------------------------------------------------------

Bytes EmptyFileTail() {
  // These 31 bytes follow the attributes and the place in the form of a file whose fields are all
  // at their defaults. Tests put the two leading parts in front, and some index into the result,
  // so a change in the order or width of a field here also moves their offsets.
  return Hex(
      "00 00"                                  // path, recoveredPath
      "FF FE FF 00"                            // errorText
      "00 00 00 00 00"                         // recovered, checked, condition, group, deleted
      "00 00 00 00 00 00 00 00"                // size
      "0A 00 00 80 00 00 00 00 00 00 00 00");  // time
}

TEST(FoundFileForm, NoPlaceNoAttributes) {
  CAbstractFile file;
  Bytes bytes = StoreObject(file);
  // A leading 01 says that an optional object is absent and 00 that it follows. With both the
  // attributes and the place absent, the whole file takes 2 + 31 = 33 bytes.
  EXPECT_EQ(bytes, Cat({Hex("01 01"), EmptyFileTail()}));
  CAbstractFile loaded;
  EXPECT_EQ(Load(bytes, [&](Archive& ar) { loaded.Serialize(ar); }), 0u);
  EXPECT_FALSE(loaded.attributes);
  EXPECT_FALSE(loaded.place);
}

// Each field gets a value of its own where it can, so that two swapped fields show up as different
// bytes. The order is attributes, place, the two paths, error text, five flag bytes, size and
// time.
TEST(FoundFileForm, EveryFieldInOrder) {
  CAbstractFile file;
  file.SetPath(u"\\a\\\u4E2D.jpg");
  file.recoveredPath = u"/r";
  file.errorText = u"E";
  file.recovered = 2;  // any non-zero flag archives as 1
  file.checked = 1;
  file.condition = 2;
  file.group = static_cast<uint8_t>(FoundFileGroup::Found);
  file.deleted = 1;
  file.size = 0x1234;
  file.time = 1700000000;
  file.SetAttributes(std::make_unique<AttributeMap>());
  file.attributes->Set(CreationTime, CVarObj::MakeTime(1600000000));
  file.attributes->Set(LinkMark, CVarObj::MakeU16(kLinkMarkValue));
  auto place = std::make_unique<CAbstractFilePlace>();
  place->extents = {{5, 1}};
  file.SetPlace(std::move(place));

  // The map's count takes two bytes, and each entry is a two-byte key followed by an archived
  // CVarObj. The entries come out as 5 and then 3, so a reader must not expect ascending keys.
  Bytes expected = Cat({
      Hex("00 02 00"                                                             // map present, 2 entries
          "05 00 04 00 10 5E 5F 00 00 00 00"                                     // CreationTime
          "03 00 01 11 27"),                                                     // LinkMark
      Hex("00 01 01 00 00 00 05 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00"),  // place
      Hex("0A 5C 61 5C E4 B8 AD 2E 6A 70 67"),                                   // path in UTF-8
      Hex("02 2F 72"),                                                           // recoveredPath
      Hex("FF FE FF 01 45 00"),                                                  // errorText
      Hex("01 01 02 02 01"),                                                     // flags
      Hex("34 12 00 00 00 00 00 00"),                                            // size
      Hex("0A 00 00 80 00 F1 53 65 00 00 00 00"),                                // time
  });
  // The path is counted in UTF-8 bytes, not characters: three for the first part, three for U+4E2D
  // and four for ".jpg" make 0A. The error text is a wide string instead, counted in characters.
  Bytes bytes = StoreObject(file);
  EXPECT_EQ(bytes, expected);

  CAbstractFile loaded;
  EXPECT_EQ(Load(bytes, [&](Archive& ar) { loaded.Serialize(ar); }), 0u);
  EXPECT_EQ(loaded.GetPath(), u"\\a\\\u4E2D.jpg");  // survives outside any 8-bit code page
  EXPECT_EQ(loaded.recovered, 1);
  EXPECT_EQ(loaded.Group(), FoundFileGroup::Found);
  ASSERT_TRUE(loaded.attributes);
  EXPECT_EQ(*loaded.attributes, *file.attributes);
  ASSERT_TRUE(loaded.place);
  EXPECT_EQ(loaded.place->extents, file.place->extents);
  // The second save is identical although `recovered` went from 2 to 1 on the way, since both are
  // archived as 01.
  EXPECT_EQ(StoreObject(loaded), bytes);
}

TEST(FoundFileForm, OldSchemaAttributesAreMemoryImages) {
  // Schema 2: key 5 with an 18-byte image whose bytes 8..15 are the value and
  // byte 16 the type; key 9 a string entry whose text the file cannot hold.
  Bytes image5 = Hex("DE AD BE EF DE AD BE EF  00 F1 53 65 00 00 00 00  04 CC");
  Bytes image9 = Hex("11 22 33 44 55 66 77 88  01 00 00 00 00 00 00 00  05 00");
  // The map's count is 2, each key stands before its 18-byte image, and the 01 after the images
  // says that there is no place. The rest of the file has the same form as under the current
  // schema.
  Bytes bytes = Cat({Hex("00 02 00 05 00"), image5, Hex("09 00"), image9, Hex("01"), EmptyFileTail()});
  CAbstractFile loaded;
  // The last argument sets schema 2. Under the default of 8 the same bytes would be read as typed
  // entries instead of images.
  EXPECT_EQ(Load(
                bytes, [&](Archive& ar) { loaded.Serialize(ar); }, 2),
            0u);
  ASSERT_TRUE(loaded.attributes);
  ASSERT_NE(loaded.FindAttribute(5), nullptr);
  EXPECT_EQ(*loaded.FindAttribute(5), CVarObj::MakeTime(1700000000));
  ASSERT_NE(loaded.FindAttribute(9), nullptr);
  // The eight value bytes of a string image are of no use after loading, so the entry is kept
  // under its key with an empty text.
  EXPECT_EQ(*loaded.FindAttribute(9), CVarObj::MakeString(u""));
}

TEST(FoundFileForm, RefusesAnOutOfRangeGroup) {
  Bytes bytes = Cat({Hex("01 01"), EmptyFileTail()});
  // Before the group come two presence bytes, two empty path lengths, four bytes of error text and
  // three flags, so it is byte 11.
  bytes[2 + 2 + 4 + 3] = 5;  // the group byte
  CAbstractFile loaded;
  EXPECT_THROW(Load(bytes, [&](Archive& ar) { loaded.Serialize(ar); }), ArchiveError);
}

TEST(FoundFileForm, EveryTruncationIsRefused) {
  CAbstractFile file;
  file.SetPath(u"\\x\\y.txt");
  file.SetAttributes(std::make_unique<AttributeMap>());
  file.attributes->Set(CreationTime, CVarObj::MakeTime(1));
  file.SetPlace(std::make_unique<CAbstractFilePlace>());
  file.place->extents = {{1, 2}};
  Bytes bytes = StoreObject(file);
  // The cut runs from an empty file to one byte short of the full length, so it falls at and
  // inside each field. A read past the end must throw, since a field filled up with zeros would
  // pass for real data.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    Bytes part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    CAbstractFile loaded;
    EXPECT_THROW(Load(part, [&](Archive& ar) { loaded.Serialize(ar); }), ArchiveError) << cut;
  }
}

TEST(FoundFileForm, HugeAttributeCountIsRefused) {
  CAbstractFile loaded;
  // After the presence byte, FF FF announces a longer count, here 0x0FFFFFFF, while a single entry
  // follows. The load must fail on the missing entries and not trust the count.
  EXPECT_THROW(Load(Hex("00 FF FF FF FF FF 0F 05 00 03 01 00 00 00 00 00 00 00"),
                    [&](Archive& ar) { loaded.Serialize(ar); }),
               ArchiveError);
}

TEST(FoundFile, SetPathCleansAndSetPlaceTakesOwnership) {
  CAbstractFile file;
  // Outer spaces, the colon, the leading dot of ".Trash" and the ".." component all disappear. The
  // path of a found file thus has no step upwards left when it is used to build a place to write
  // to.
  file.SetPath(u"  \\a:b\\.Trash\\..\\x  ");
  EXPECT_EQ(file.GetPath(), u"\\ab\\Trash\\x");
  auto place = std::make_unique<CAbstractFilePlace>();
  CAbstractFilePlace* raw = place.get();
  file.SetPlace(std::move(place));
  EXPECT_EQ(file.place.get(), raw);
  // For a moment two unique_ptrs own the same object. SetPlace must notice that it is handed the
  // pointer it holds: a plain move assignment would delete the object and keep its dead address.
  file.SetPlace(std::unique_ptr<CAbstractFilePlace>(raw));  // the place already held
  EXPECT_EQ(file.place.get(), raw);
}

TEST(FolderForm, PathCheckStateAndTotalSize) {
  CAbstractFolder folder;
  folder.path = u"\\d";
  folder.totalSize = 3;
  // Unlike a file's path, the folder's is a wide string. The FE after it is the check state, and
  // the total size takes the last eight bytes.
  EXPECT_EQ(StoreObject(folder), Hex("FF FE FF 02 5C 00 64 00 FE 03 00 00 00 00 00 00 00"));
}

// ---- class registry -----------------------------------------------------------

TEST(ClassRegistry, CreatesModelClassesByNameWhereAllowed) {
  for (const char* name :
       {"CAbstract", "CVarObj", "CAbstractFilePlace", "CAbstractFile", "CAbstractFolder"}) {
    // The second argument is the base the caller accepts. Create gives an object only if the named
    // class is that base or derives from it, which keeps a name read from a file from bringing in
    // an unrelated type.
    auto object = class_registry::Create(name, CAbstract::Class());
    ASSERT_TRUE(object) << name;
    EXPECT_STREQ(object->GetRuntimeClass().className, name);
    // The schema number 8 is stored with the top bit set, so it can't be compared with a plain 8.
    EXPECT_EQ(object->GetRuntimeClass().schema, 0x80000008u);
  }
  EXPECT_TRUE(class_registry::Create("CAbstractFile", CAbstractFile::Class()));
  // A known name of the wrong kind gives null just as an unknown name does, so the caller has one
  // failure to handle.
  EXPECT_FALSE(class_registry::Create("CAbstractFile", CVarObj::Class()));  // not a CVarObj
  EXPECT_FALSE(class_registry::Create("CNoSuchClass", CAbstract::Class()));
  CAbstractFile file;
  EXPECT_TRUE(file.IsKindOf(CAbstract::Class()));
  EXPECT_FALSE(file.IsKindOf(CVarObj::Class()));
}

}  // namespace
}  // namespace qx::test
