// Golden bytes of the archive primitives, and refusal of damaged input.
#include <gtest/gtest.h>

#include "archive_test_util.h"
#include "storage/archive/archive.h"

namespace qx::test {
namespace {

// Pins the byte form of each archive primitive and how damaged input is refused. Store runs a
// lambda on a storing archive and returns the bytes, which are compared with literal hex; Load
// runs a lambda on given bytes, and malformed ones must raise ArchiveError. Reads must follow the
// order of the writes, since plain values carry no tags. References to byte arrays also depend on
// numbers the archive gives to classes and objects as it goes.
struct CountCase {
  uint32_t count;
  const char* hex;
};

TEST(ArchiveCount, EncodesShortAndLongForms) {
  // FF FF is the escape to a 32-bit count, so 0xFFFE is the largest short count and 0xFFFF itself
  // already needs six bytes.
  const CountCase cases[] = {
      {0, "00 00"},
      {0xFFFE, "FE FF"},
      {0xFFFF, "FF FF FF FF 00 00"},
      {0x12345678, "FF FF 78 56 34 12"},
  };
  for (const CountCase& c : cases) {
    Bytes bytes = Store([&](Archive& ar) { ar.WriteCount(c.count); });
    EXPECT_EQ(bytes, Hex(c.hex)) << c.count;
    uint32_t read = 0;
    EXPECT_EQ(Load(bytes, [&](Archive& ar) { read = ar.ReadCount(); }), 0u);
    EXPECT_EQ(read, c.count);
  }
}

struct LengthCase {
  size_t length;
  const char* prefixHex;
};

TEST(ArchiveString, NarrowLengthPrefixForms) {
  // Each escape widens the length: one byte, then FF with 16 bits, then FF FF FF with 32 bits.
  // 0xFFFE cannot use the 16-bit form, because FF FE FF is the marker of a wide string.
  const LengthCase cases[] = {
      {0, "00"},
      {0xFE, "FE"},
      {0xFF, "FF FF 00"},
      {0xFFFD, "FF FD FF"},
      {0xFFFE, "FF FF FF FE FF 00 00"},
      {0x10000, "FF FF FF 00 00 01 00"},
  };
  for (const LengthCase& c : cases) {
    std::string text(c.length, 'x');
    Bytes bytes = Store([&](Archive& ar) { ar.WriteNarrowString(text); });
    Bytes prefix = Hex(c.prefixHex);
    ASSERT_EQ(bytes.size(), prefix.size() + c.length);
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), bytes.begin())) << c.length;
    std::string read;
    Load(bytes, [&](Archive& ar) { read = ar.ReadNarrowString(); });
    EXPECT_EQ(read, text);
  }
}

TEST(ArchiveString, WideStringHasMarkerAndUtf16) {
  Bytes bytes = Store([](Archive& ar) { ar.WriteWideString(u"Aé"); });
  // After the marker FF FE FF the length counts UTF-16 units, not bytes: 02 here stands for four
  // bytes of text.
  EXPECT_EQ(bytes, Hex("FF FE FF 02 41 00 E9 00"));
  Bytes empty = Store([](Archive& ar) { ar.WriteWideString(u""); });
  EXPECT_EQ(empty, Hex("FF FE FF 00"));
  Bytes longer = Store([](Archive& ar) { ar.WriteWideString(std::u16string(300, u'z')); });
  // 300 units do not fit the one-byte length, so FF is followed by 0x012C in 16 bits, low byte
  // first.
  EXPECT_EQ(Bytes(longer.begin(), longer.begin() + 6), Hex("FF FE FF FF 2C 01"));
}

TEST(ArchiveString, CrossReadsUseWindows1252) {
  // Narrow bytes read as wide text: 0x80 is the euro sign in Windows-1252.
  Bytes narrow = Hex("03 41 80 E9");
  std::u16string wide;
  Load(narrow, [&](Archive& ar) { wide = ar.ReadWideString(); });
  EXPECT_EQ(wide, u"A\u20AC\u00E9");
  // Wide text read as narrow bytes; a character outside the code page is '?'.
  Bytes wideBytes = Store([](Archive& ar) { ar.WriteWideString(u"A\u20AC\u4E2D"); });
  std::string bytes;
  Load(wideBytes, [&](Archive& ar) { bytes = ar.ReadNarrowString(); });
  // The euro sign maps back to the single byte 0x80, while U+4E2D has no place in the code page
  // and becomes a question mark.
  EXPECT_EQ(bytes, std::string("A\x80?"));
}

TEST(ArchiveString, RefusesLengthsTheDataCannotHold) {
  // 0x7FFFFFFF units announced, 2 bytes present: refused before any allocation.
  EXPECT_THROW(Load(Hex("FF FE FF FF FF FF FF FF FF 7F 41 00"), [](Archive& ar) { ar.ReadWideString(); }),
               ArchiveError);
  // Above 0x7FFFFFFF is damaged whatever follows.
  EXPECT_THROW(Load(Hex("FF FF FF 00 00 00 80"), [](Archive& ar) { ar.ReadNarrowString(); }), ArchiveError);
  // The 64-bit form.
  EXPECT_THROW(Load(Hex("FF FF FF FF FF FF FF 05 00 00 00 00 00 00 00 41"),
                    [](Archive& ar) { ar.ReadNarrowString(); }),
               ArchiveError);
  // The short form is checked as well: it announces five bytes and only two follow.
  EXPECT_THROW(Load(Hex("05 41 42"), [](Archive& ar) { ar.ReadNarrowString(); }), ArchiveError);
}

TEST(ArchiveTime, CurrentAndOlderForms) {
  Bytes bytes = Store([](Archive& ar) { ar.WriteTime(1700000000); });
  // The first four bytes are the marker 0x8000000A, which tells this form from the older one; the
  // time follows as 64 bits, 0x6553F100 for 1700000000.
  EXPECT_EQ(bytes, Hex("0A 00 00 80 00 F1 53 65 00 00 00 00"));
  // The older form: a first u32 other than 0x8000000A is the time itself, and
  // the next field starts right after it.
  int64_t time = 0;
  uint8_t next = 0;
  Load(Hex("05 00 00 00 2A"), [&](Archive& ar) {
    time = ar.ReadTime();
    // Reading one more byte shows that the older form used up exactly four bytes; a reader that
    // expected 64 bits would not find 2A here.
    next = ar.ReadU8();
  });
  EXPECT_EQ(time, 5);
  EXPECT_EQ(next, 0x2A);
  // The older form is signed.
  Load(Hex("FF FF FF FF"), [&](Archive& ar) { time = ar.ReadTime(); });
  // Read as unsigned, the same four bytes would be 4294967295.
  EXPECT_EQ(time, -1);
}

TEST(ArchivePrimitives, IntegersAreLittleEndianAndBoolIsZeroOrOne) {
  Bytes bytes = Store([](Archive& ar) {
    ar.WriteU16(0x1234);
    ar.WriteI32(-2);
    ar.WriteU64(0x0102030405060708ull);
    ar.WriteDouble(1.0);
    ar.WriteBool8(true);
  });
  // The values lie back to back without padding: 2 bytes, 4, 8, 8 and 1. The double 1.0 ends in F0
  // 3F because its high bytes come last.
  EXPECT_EQ(bytes, Hex("34 12 FE FF FF FF 08 07 06 05 04 03 02 01 00 00 00 00 00 00 F0 3F 01"));
  bool flag = false;
  // Writing gives only 0 or 1, but reading takes a nonzero byte such as 2 as true.
  Load(Hex("02"), [&](Archive& ar) { flag = ar.ReadBool8(); });
  EXPECT_TRUE(flag);
}

TEST(ArchivePrimitives, ReadingPastTheEndFails) {
  EXPECT_THROW(Load(Hex("01 02 03"), [](Archive& ar) { ar.ReadU32(); }), ArchiveError);
  EXPECT_THROW(Load(Hex(""), [](Archive& ar) { ar.ReadU8(); }), ArchiveError);
  // FF FF promises a 32-bit count, but one byte of the four is present.
  EXPECT_THROW(Load(Hex("FF FF 01"), [](Archive& ar) { ar.ReadCount(); }), ArchiveError);
}

TEST(ArchivePrimitives, LargeWritesPassThroughTheBuffer) {
  std::string big(10000, 'q');
  Bytes bytes = Store([&](Archive& ar) {
    ar.WriteU8(7);
    ar.WriteNarrowString(big);
    ar.WriteU8(9);
  });
  // 10000 is above 0xFE, so its length takes three bytes: FF and 16 bits. The bytes 7 and 9 around
  // the text show that small writes before and after a large one keep their place.
  ASSERT_EQ(bytes.size(), 1 + 3 + big.size() + 1);
  EXPECT_EQ(bytes.front(), 7);
  EXPECT_EQ(bytes.back(), 9);
}

// ---- object references ---------------------------------------------------

TEST(ArchiveObjectReference, ByteArraysFollowTheClassLibraryNumbering) {
  const std::vector<uint8_t> header1 = {0xFF, 0xD8}, footer1 = {0xFF, 0xD9};
  const std::vector<uint8_t> header2 = {0x25, 0x50, 0x44, 0x46}, footer2 = {0x45, 0x4F, 0x46};
  Bytes bytes = Store([&](Archive& ar) {
    ar.WriteByteArrayRef(&header1);
    ar.WriteByteArrayRef(nullptr);
    ar.WriteByteArrayRef(&footer1);
    ar.WriteByteArrayRef(&header2);
    ar.WriteByteArrayRef(nullptr);
    ar.WriteByteArrayRef(&footer2);
  });
  // The first array brings its class along: FF FF for a new class, schema 0, name length 10 and
  // the name, then a count of 2 and the bytes. Later arrays name the class by 0x8001, the class
  // bit with number 1, and a null is a plain 0.
  Bytes expected = Cat({Hex("FF FF 00 00 0A 00"), Ascii("CByteArray"), Hex("02 00 FF D8"),  //
                        Hex("00 00"),                                                       //
                        Hex("01 80 02 00 FF D9"),                                           //
                        Hex("01 80 04 00 25 50 44 46"),                                     //
                        Hex("00 00"),                                                       //
                        Hex("01 80 03 00 45 4F 46")});
  EXPECT_EQ(bytes, expected);

  std::vector<std::optional<std::vector<uint8_t>>> read;
  EXPECT_EQ(Load(bytes,
                 [&](Archive& ar) {
                   for (int i = 0; i < 6; ++i) read.push_back(ar.ReadByteArrayRef());
                 }),
            0u);
  ASSERT_EQ(read.size(), 6u);
  EXPECT_EQ(read[0], header1);
  EXPECT_FALSE(read[1].has_value());
  EXPECT_EQ(read[2], footer1);
  EXPECT_EQ(read[3], header2);
  EXPECT_FALSE(read[4].has_value());
  EXPECT_EQ(read[5], footer2);
}

TEST(ArchiveObjectReference, BackReferenceYieldsACopyOfTheEarlierArray) {
  // Class is number 1, the first array number 2; "02 00" refers back to it.
  Bytes bytes = Cat({Hex("FF FF 00 00 0A 00"), Ascii("CByteArray"), Hex("01 00 AB"), Hex("02 00")});
  std::optional<std::vector<uint8_t>> first, second;
  Load(bytes, [&](Archive& ar) {
    first = ar.ReadByteArrayRef();
    second = ar.ReadByteArrayRef();
  });
  EXPECT_EQ(first, std::vector<uint8_t>{0xAB});
  // The second read finds only a number in the data, so its content can come only from the array
  // already loaded.
  EXPECT_EQ(second, first);
}

TEST(ArchiveObjectReference, SchemaOfTheFileReturnsAfterTheArray) {
  Bytes bytes = Cat({Hex("FF FF 00 00 0A 00"), Ascii("CByteArray"), Hex("00 00")});
  uint32_t after = 0;
  Load(
      bytes,
      [&](Archive& ar) {
        // The array's class header carries schema 0 while the load runs at 5. If the 0 stayed in
        // force, schema gates of the fields after an array would wrongly skip them.
        ar.ReadByteArrayRef();
        after = ar.GetObjectSchema();
      },
      5);
  EXPECT_EQ(after, 5u);
}

TEST(ArchiveObjectReference, RefusesDamagedReferences) {
  const Bytes cases[] = {
      Cat({Hex("FF FF 00 00 07 00"), Ascii("CObList"), Hex("00 00")}),     // a class the form does not allow
      Cat({Hex("FF FF 00 00 40 00"), Bytes(64, 'A')}),                     // class name of 64 characters
      Cat({Hex("FF FF 01 00 0A 00"), Ascii("CByteArray"), Hex("00 00")}),  // wrong schema
      Hex("01 80 00 00"),                                                  // class number never read
      Hex("05 00"),                                                        // object number never read
      Cat({Hex("FF FF 00 00 0A 00"), Ascii("CByteArray"), Hex("00 00"), Hex("01 00")}),   // refers to a class
      Cat({Hex("FF FF 00 00 0A 00"), Ascii("CByteArray"), Hex("FF FF FF FF 00 01 02")}),  // count too large
      Hex("FF 7F FF FF FF FF"),                                                           // big tag, no class
  };
  for (const Bytes& bytes : cases) {
    EXPECT_THROW(Load(bytes,
                      [](Archive& ar) {
                        // Two reads are needed for the case whose first array is valid and whose
                        // second reference, 1, names the class instead of an object. The other
                        // cases already fail in the first read.
                        ar.ReadByteArrayRef();
                        ar.ReadByteArrayRef();
                      }),
                 ArchiveError);
  }
}

}  // namespace
}  // namespace qx::test
