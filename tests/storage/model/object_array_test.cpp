// The object array form: elements are recreated by class name, and only
// classes that the slot allows.
#include <gtest/gtest.h>

#include "archive_test_util.h"
#include "storage/archive/object_array.h"
#include "storage/model/abstract_file.h"

namespace qx {

// Stand-ins for a carver base and two carvers, registered like the real ones.
class CTestCarverBase : public CAbstract {
  // This and the matching QX_IMPLEMENT_SERIAL below make the class known to the registry under its
  // bare name, without the namespace. A class needs both before an array can recreate it.
  QX_DECLARE_SERIAL(CTestCarverBase)
 public:
  void Serialize(Archive& ar) override {
    if (ar.IsStoring())
      ar.WriteU32(counter);
    else
      counter = ar.ReadU32();
  }
  uint32_t counter = 0;
};

class CTestCarverJPG : public CTestCarverBase {
  QX_DECLARE_SERIAL(CTestCarverJPG)
 public:
  void Serialize(Archive& ar) override {
    // The base's fields go first in both directions. Storing and loading share this one order, so
    // the bytes are the four of `counter` and then the one of `quality`.
    CTestCarverBase::Serialize(ar);
    if (ar.IsStoring())
      ar.WriteU8(quality);
    else
      quality = ar.ReadU8();
  }
  uint8_t quality = 0;
};

QX_IMPLEMENT_SERIAL(CTestCarverBase, CAbstract)
QX_IMPLEMENT_SERIAL(CTestCarverJPG, CTestCarverBase)

namespace test {
namespace {

using CarverArray = std::unique_ptr<std::vector<std::unique_ptr<CTestCarverBase>>>;

TEST(ObjectArrayForm, ElementsCarryTheirClassNames) {
  CarverArray carvers = std::make_unique<std::vector<std::unique_ptr<CTestCarverBase>>>();
  auto jpg = std::make_unique<CTestCarverJPG>();
  jpg->counter = 7;
  jpg->quality = 90;
  carvers->push_back(std::move(jpg));
  auto base = std::make_unique<CTestCarverBase>();
  base->counter = 1;
  carvers->push_back(std::move(base));

  Bytes bytes = Store([&](Archive& ar) { SerializeObjectArray(ar, carvers); });
  // A presence byte and a four-byte count come first, then for each element its class name as a
  // wide string and its own fields. 0E and 0F are the name lengths, 14 and 15 characters, and 5A
  // is the quality 90. No element size is stored, so each class must read back exactly what it
  // wrote.
  EXPECT_EQ(bytes,
            Cat({Hex("00 02 00 00 00"), Hex("FF FE FF 0E"), Utf16Le(u"CTestCarverJPG"), Hex("07 00 00 00 5A"),
                 Hex("FF FE FF 0F"), Utf16Le(u"CTestCarverBase"), Hex("01 00 00 00")}));

  CarverArray loaded;
  EXPECT_EQ(Load(bytes, [&](Archive& ar) { SerializeObjectArray(ar, loaded); }), 0u);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 2u);
  // The kind is asserted before the cast below, which does no check of its own and would be
  // undefined on a plain base object.
  ASSERT_TRUE((*loaded)[0]->IsKindOf(CTestCarverJPG::Class()));
  EXPECT_EQ(static_cast<CTestCarverJPG&>(*(*loaded)[0]).quality, 90);
  EXPECT_EQ((*loaded)[1]->counter, 1u);
}

TEST(ObjectArrayForm, AbsentArray) {
  CarverArray none;
  EXPECT_EQ(Store([&](Archive& ar) { SerializeObjectArray(ar, none); }), Hex("01"));
  CarverArray held = std::make_unique<std::vector<std::unique_ptr<CTestCarverBase>>>();
  // The array already held must be dropped when the file says 01, or the old carvers would pass
  // for loaded ones.
  Load(Hex("01"), [&](Archive& ar) { SerializeObjectArray(ar, held); });
  EXPECT_FALSE(held);
}

TEST(ObjectArrayForm, UnknownOrForeignClassesFailTheLoadWithALogRecord) {
  // The first name is not registered at all; the second is registered but does not derive from the
  // slot's CTestCarverBase. Both must fail in the same way.
  for (const std::u16string& name : {std::u16string(u"CDeepNoSuchThing"), std::u16string(u"CAbstractFile")}) {
    // The bytes after the name are a complete, empty CAbstractFile. The load can't fail for want
    // of data, so the refusal comes from the class alone.
    Bytes bytes = Cat({Hex("00 01 00 00 00"), Store([&](Archive& ar) { ar.WriteWideString(name); }),
                       Hex("01 01 00 00 FF FE FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0A 00 00 80 00 00 "
                           "00 00 00 00 00 00")});
    CarverArray loaded;
    testing::internal::CaptureStderr();
    EXPECT_THROW(Load(bytes, [&](Archive& ar) { SerializeObjectArray(ar, loaded); }), ArchiveError);
    // The captured text is taken before the check, which ends the capture and lets a failure
    // message reach the real stderr.
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("cant create class " + std::string(name.begin(), name.end())), std::string::npos)
        << log;
  }
}

TEST(ObjectArrayForm, RefusesNegativeAndOversizedCounts) {
  CarverArray loaded;
  // The count is signed, so this one reads as -1.
  EXPECT_THROW(Load(Hex("00 FF FF FF FF"), [&](Archive& ar) { SerializeObjectArray(ar, loaded); }),
               ArchiveError);
  // This count is 0x10000000, more than 268 million elements, with only one empty class name
  // behind it.
  EXPECT_THROW(
      Load(Hex("00 00 00 00 10 FF FE FF 00"), [&](Archive& ar) { SerializeObjectArray(ar, loaded); }),
      ArchiveError);
}

}  // namespace
}  // namespace test
}  // namespace qx
