/*
 * Checks the binary property list writer and reader against hand-assembled bytes and against
 * Python's plistlib. Writer tests build a value tree in a Doc, serialize it with write() and
 * compare bytes at known offsets. Reader tests run the other way, through a builder that receives
 * events or through the overload that returns a document, which the caller has to release after a
 * success. Damaged input has to end in a code and text in an ErrorState. The interop tests bring
 * both sides to one canonical JSON string and compare those, so they need python3 and
 * plist_oracle.py at run time.
 */
#include "common/bplist/bplist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/flavour_guard.h"

namespace qx {
namespace {

// Ties a document to the scope of a test. Values are released through their document, so a Value
// pointer taken from here must not be used after the Doc is gone.
class Doc {
 public:
  Doc() : document_(createDocument__value(nullptr)), top_(createDict__value(document_, 0, nullptr)) {}
  ~Doc() { releaseDocument__value(document_); }
  ValueDocument* get() const { return document_; }
  Value* top() const { return top_; }

 private:
  // Has to stay declared before top_: members are initialized in this order, and top_ is created
  // inside the document.
  ValueDocument* document_;
  Value* top_;
};

std::vector<uint8_t> bytesOf(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The terminating null is left out, so the bytes can be placed in the middle of a file.
std::vector<uint8_t> text(const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }
std::vector<uint8_t> zeros(size_t n) { return std::vector<uint8_t>(n, 0); }

// The 32-byte trailer: offset size, reference size, count, top 0, table offset.
std::vector<uint8_t> trailer(uint8_t offsetSize, uint8_t refSize, uint8_t count, uint8_t tableOffset) {
  // The parts add up to 6 + 2 + 7 + 1 + 8 + 7 + 1 = 32 bytes. The count and the table offset are
  // eight-byte big-endian fields of which just the lowest byte can be set, so the helper serves
  // for values up to 255.
  return bytesOf({zeros(6), {offsetSize, refSize}, zeros(7), {count}, zeros(8), zeros(7), {tableOffset}});
}

std::vector<uint8_t> write(const Value* dict) {
  ByteBuffer buffer;
  ErrorState state;
  // A failed write is reported with the writer's own text but does not stop the test, which goes
  // on with whatever the buffer holds.
  EXPECT_TRUE(writeDocument__bplist(dict, &buffer, &state)) << state.text();
  return std::vector<uint8_t>(buffer.data, buffer.data + buffer.length);
}

TEST(BplistWriter, TheSingleEntryExampleIs53Bytes) {
  Doc doc;
  placeInt__value(doc.top(), "a", 1, nullptr);
  // In 0xD1 the high half marks a dictionary and the low half its one entry. The key reference
  // comes first and is 2, the value reference is 1, because the writer numbers a value before its
  // key. The total is 8 + 3 + 5 + 2 + 3 + 32 = 53.
  std::vector<uint8_t> expected = bytesOf({text("bplist00"),
                                           {0xD1, 0x02, 0x01},              // dictionary at 8
                                           {0x12, 0x00, 0x00, 0x00, 0x01},  // integer at 11
                                           {0x51, 'a'},                     // key at 16
                                           {0x08, 0x0B, 0x10},              // offset table at 18
                                           trailer(1, 1, 3, 18)});
  ASSERT_EQ(expected.size(), 53u);
  EXPECT_EQ(write(doc.top()), expected);
}

TEST(BplistWriter, NestedDictionaryObjectOrder) {
  Doc doc;
  Value* inner = placeDict__value(doc.top(), "d", nullptr);
  placeInt__value(inner, "x", 1, nullptr);
  // Objects are numbered level by level: the inner dictionary and its key "d" take 1 and 2 before
  // the inner entry gets 3 and 4. A depth-first writer would give "d" the number 4.
  std::vector<uint8_t> expected = bytesOf({text("bplist00"),
                                           {0xD1, 0x02, 0x01},              // 0 outer at 8
                                           {0xD1, 0x04, 0x03},              // 1 inner at 11
                                           {0x51, 'd'},                     // 2 key at 14
                                           {0x12, 0x00, 0x00, 0x00, 0x01},  // 3 integer at 16
                                           {0x51, 'x'},                     // 4 key at 21
                                           {0x08, 0x0B, 0x0E, 0x10, 0x15},  // table at 23
                                           trailer(1, 1, 5, 23)});
  EXPECT_EQ(write(doc.top()), expected);
}

TEST(BplistWriter, NonAsciiTextIsUtf16) {
  Doc doc;
  placeString__value(doc.top(), "s", "\xC3\xA9", nullptr);
  // The two UTF-8 bytes C3 A9 are the single character U+00E9. The marker 0x61 counts UTF-16
  // units, here one, and the unit is stored high byte first.
  std::vector<uint8_t> expected = bytesOf({text("bplist00"),
                                           {0xD1, 0x02, 0x01},  // at 8
                                           {0x61, 0x00, 0xE9},  // at 11
                                           {0x51, 's'},         // at 14
                                           {0x08, 0x0B, 0x0E},  // table at 16
                                           trailer(1, 1, 3, 16)});
  EXPECT_EQ(write(doc.top()), expected);
}

TEST(BplistWriter, EmojiBecomesASurrogatePair) {
  Doc doc;
  placeString__value(doc.top(), "s", "\xF0\x9F\x98\x80x", nullptr);
  std::vector<uint8_t> bytes = write(doc.top());
  // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give D83D and its lower ten, 0x200,
  // give DE00. The count is 3 because the pair is two units, and the plain x takes two bytes as
  // well.
  std::vector<uint8_t> object = {0x63, 0xD8, 0x3D, 0xDE, 0x00, 0x00, 'x'};
  ASSERT_GE(bytes.size(), 11u + object.size());
  // The value starts at 11, after the 8-byte header and the 3-byte dictionary.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 11, bytes.begin() + 11 + object.size()), object);
}

TEST(BplistWriter, EmptyDictionary) {
  Doc doc;
  // Even with no entries there is one object, so the table holds a single offset and the size is 8
  // + 1 + 1 + 32 = 42.
  std::vector<uint8_t> expected = bytesOf({text("bplist00"), {0xD0}, {0x08}, trailer(1, 1, 1, 9)});
  EXPECT_EQ(expected.size(), 42u);
  EXPECT_EQ(write(doc.top()), expected);
}

TEST(BplistWriter, CallDictionary) {
  Doc doc;
  placeString__value(doc.top(), "sNsPath", "os/handle", nullptr);
  placeString__value(doc.top(), "sNsFunc", "OpenFile", nullptr);
  // With two entries the dictionary lists both key references, 2 and 4, before both value
  // references, 1 and 3, while the objects themselves alternate value and key.
  std::vector<uint8_t> expected = bytesOf({text("bplist00"),
                                           {0xD2, 0x02, 0x04, 0x01, 0x03},  // at 8
                                           {0x59}, text("os/handle"),       // at 13
                                           {0x57}, text("sNsPath"),         // at 23
                                           {0x58}, text("OpenFile"),        // at 31
                                           {0x57}, text("sNsFunc"),         // at 40
                                           {0x08, 0x0D, 0x17, 0x1F, 0x28},  // table at 48
                                           trailer(1, 1, 5, 48)});
  EXPECT_EQ(expected.size(), 85u);
  EXPECT_EQ(write(doc.top()), expected);
}

TEST(BplistWriter, CountsOf15AndMoreUseAnIntegerObject) {
  Doc doc;
  placeString__value(doc.top(), "s", "abcdefghijklmno", nullptr);
  std::vector<uint8_t> bytes = write(doc.top());
  // The low half of the marker can hold counts up to 14. The value 15 there means that an integer
  // object with the real count follows, here 0x10 0x0F, so the characters begin at 14.
  EXPECT_EQ(bytes[11], 0x5F);
  EXPECT_EQ(bytes[12], 0x10);
  EXPECT_EQ(bytes[13], 0x0F);
  EXPECT_EQ(std::string(bytes.begin() + 14, bytes.begin() + 29), "abcdefghijklmno");
}

TEST(BplistWriter, DataValuesAreSkippedWithTheirKey) {
  Doc doc;
  // The 4 and the 2 are the lengths of "blob" and "xy".
  placeChild__value(doc.top(), "blob", 4, createData__value(doc.get(), "xy", 2, nullptr), nullptr);
  placeInt__value(doc.top(), "a", 1, nullptr);
  std::vector<uint8_t> bytes = write(doc.top());
  // The same 53 bytes as the single-entry example: a data value leaves neither an object nor a key
  // nor a slot in the dictionary's count.
  EXPECT_EQ(bytes.size(), 53u);
  EXPECT_EQ(bytes[8], 0xD1);
}

TEST(BplistWriter, IntegerWidthsFollowThePayload) {
  Doc doc;
  // The width follows the stored type and not the size of the number: -2 would fit in less, but as
  // a 64-bit value it is written with eight bytes.
  placeInt64__value(doc.top(), "w", -2, nullptr);
  placeReal__value(doc.top(), "r", 1.5, nullptr);
  placeBool__value(doc.top(), "t", true, nullptr);
  placeBool__value(doc.top(), "f", false, nullptr);
  std::vector<uint8_t> bytes = write(doc.top());
  // dict(0) at 8: D4 + 4 key refs + 4 value refs = 9 bytes; then the int64 at 17.
  std::vector<uint8_t> int64 = {0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 17, bytes.begin() + 26), int64);
  std::vector<uint8_t> real = {0x23, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0};  // after the key "w" (2 bytes)
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 28, bytes.begin() + 37), real);
  // The real ends at 36 and the key "r" fills 37 and 38, so true is the single byte at 39. The key
  // "t" takes 40 and 41, which puts false at 42.
  EXPECT_EQ(bytes[39], 0x09);
  EXPECT_EQ(bytes[42], 0x08);
}

TEST(BplistWriter, SharedAndTooManyContainersFail) {
  {
    Doc doc;
    Value* shared = placeDict__value(doc.top(), "a", nullptr);
    // The same dictionary now hangs under "a" and "b". The writer takes trees only, so a container
    // reached twice makes it fail with code 25.
    placeChild__value(doc.top(), "b", 1, shared, nullptr);
    ByteBuffer buffer;
    ErrorState state;
    EXPECT_FALSE(writeDocument__bplist(doc.top(), &buffer, &state));
    EXPECT_EQ(state.code, 25);
    EXPECT_EQ(state.text(), "Some frame is referenced more then one time.");
  }
  for (LibraryFlavour flavour : {LibraryFlavour::Desktop, LibraryFlavour::Service}) {
    test::FlavourGuard guard(flavour);
    Doc doc;
    // Together with the top dictionary this makes 129 containers.
    for (int i = 0; i < 128; ++i) {
      std::string name = "d" + std::to_string(i);
      placeDict__value(doc.top(), name, nullptr);
    }
    ByteBuffer buffer;
    ErrorState state;
    // An earlier error is planted first, since the flavours differ in what they do with it:
    // Desktop keeps the 26, Service replaces it with 28. The text is the same for both and ends
    // with the sentence that belongs to the earlier code.
    setCode__cause(&state, 26);
    EXPECT_FALSE(writeDocument__bplist(doc.top(), &buffer, &state));
    EXPECT_EQ(state.code, flavour == LibraryFlavour::Desktop ? 26 : 28);
    EXPECT_EQ(state.text(), "Too many basket frames. Data is not found.");
  }
}

TEST(BplistWriter, ManyObjectsWidenReferencesAndOffsets) {
  Doc doc;
  Value* array = placeArray__value(doc.top(), "l", 1, nullptr);
  // The 300 integers, the array, its key and the top dictionary make 303 objects, just past what a
  // one-byte reference can number.
  for (uint32_t i = 0; i < 300; ++i) placeIntAt__value(array, i, int32_t(i), nullptr);
  std::vector<uint8_t> bytes = write(doc.top());
  // The start of the trailer, from which the fields below are counted.
  size_t t = bytes.size() - 32;
  EXPECT_EQ(bytes[t + 6], 2);  // offsets beyond 255
  EXPECT_EQ(bytes[t + 7], 2);  // 303 objects
  // 303 is 0x012F, so the lowest byte of the count is 0x2F and the one before it 0x01.
  EXPECT_EQ(bytes[t + 15], 303 & 0xFF);
  EXPECT_EQ(bytes[t + 14], 303 >> 8);
}

// ---- reader ----

class RecordingBuilder final : public PlistBuilder {
 public:
  // Names arrive with a length and may be empty, as for the top object, so a dictionary holding k
  // = "v" is logged as {;k='v';}.
  void beginDict(const char* name, size_t length) override { log << "{" << std::string(name, length) << ";"; }
  void endDict() override { log << "}"; }
  void beginArray(const char* name, size_t length) override { log << "[" << std::string(name, length) << ";"; }
  void endArray() override { log << "]"; }
  void addBool(const char* name, size_t length, bool truth) override {
    log << std::string(name, length) << "=" << (truth ? "true" : "false") << ";";
  }
  void addNumber(const char* name, size_t length, int kind, const void*, int width) override {
    // Only the kind and the width are logged, the value itself is ignored.
    log << std::string(name, length) << "=n" << kind << "/" << width << ";";
  }
  void addString(const char* name, size_t length, const char* text, size_t textLength) override {
    log << std::string(name, length) << "='" << std::string(text, textLength) << "';";
  }
  std::ostringstream log;
};

TEST(BplistReader, ReadsTheExampleBack) {
  // The same bytes that the writer has to produce for this document, which ties the two directions
  // together.
  std::vector<uint8_t> bytes = bytesOf({text("bplist00"), {0xD1, 0x02, 0x01}, {0x12, 0, 0, 0, 1}, {0x51, 'a'},
                                        {0x08, 0x0B, 0x10}, trailer(1, 1, 3, 18)});
  ValueDocument* document = nullptr;
  Value* top = nullptr;
  ErrorState state;
  ASSERT_TRUE(readDocument__bplist(bytes.data(), bytes.size(), &document, &top, &state)) << state.text();
  int32_t a = 0;
  EXPECT_TRUE(retrieveInt__value(top, "a", &a));
  EXPECT_EQ(a, 1);
  EXPECT_FALSE(isArray__value(top));
  releaseDocument__value(document);
}

TEST(BplistReader, LengthAndHeaderChecks) {
  // A header and a trailer with nothing between them: 40 bytes leave no room for an object and its
  // table entry.
  std::vector<uint8_t> forty = bytesOf({text("bplist00"), zeros(32)});
  ErrorState state;
  setCode__cause(&state, 26);
  RecordingBuilder builder;
  EXPECT_FALSE(readDocument__bplist(forty.data(), forty.size(), builder, &state));
  EXPECT_EQ(state.code, 28);
  // The second sentence comes from the 26 planted above. A read that fails from a fresh state
  // yields the first sentence alone, as the cases in OutOfRangeNumbersAreRefused show.
  EXPECT_EQ(state.text(), "Binary plist is corrupted. Data is not found.");

  // 41 bytes pass the length test: the offset table's one entry (8) is also
  // the object it points at, a boolean false.
  std::vector<uint8_t> fortyOne = bytesOf({text("bplist00"), {0x08}, trailer(1, 1, 1, 8)});
  ASSERT_EQ(fortyOne.size(), 41u);
  ErrorState ok;
  RecordingBuilder accepted;
  EXPECT_TRUE(readDocument__bplist(fortyOne.data(), fortyOne.size(), accepted, &ok)) << ok.text();
  EXPECT_EQ(accepted.log.str(), "=false;");

  std::vector<uint8_t> wrongMagic = fortyOne;
  // Just the last character of the header changes, so the version digits are part of the check.
  wrongMagic[7] = '1';
  ErrorState bad;
  EXPECT_FALSE(readDocument__bplist(wrongMagic.data(), wrongMagic.size(), accepted, &bad));
  EXPECT_EQ(bad.code, 28);
}

// Builds a list of nested arrays, each holding the next, `depth` deep.
std::vector<uint8_t> nestedArrays(int depth) {
  std::vector<uint8_t> bytes = text("bplist00");
  std::vector<uint8_t> offsets;
  for (int i = 0; i < depth; ++i) {
    offsets.push_back(static_cast<uint8_t>(bytes.size()));
    // Array i refers to object i + 1 and the last one is empty. For a depth of 2 the objects are
    // A1 01 and A0, at offsets 8 and 10.
    if (i + 1 < depth) bytes.insert(bytes.end(), {0xA1, static_cast<uint8_t>(i + 1)});
    else bytes.push_back(0xA0);
  }
  // The table starts at 8 + 2 * depth - 1, which is 47 for 20 arrays, and has to stay below 256
  // because the trailer takes it as one byte.
  uint8_t table = static_cast<uint8_t>(bytes.size());
  bytes.insert(bytes.end(), offsets.begin(), offsets.end());
  std::vector<uint8_t> tail = trailer(1, 1, static_cast<uint8_t>(depth), table);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

TEST(BplistReader, TwentyNestedArraysReadAndTheTwentyFirstOverflows) {
  {
    std::vector<uint8_t> bytes = nestedArrays(20);
    ValueDocument* document = nullptr;
    Value* top = nullptr;
    ErrorState state;
    ASSERT_TRUE(readDocument__bplist(bytes.data(), bytes.size(), &document, &top, &state)) << state.text();
    EXPECT_TRUE(isArray__value(top));
    releaseDocument__value(document);
  }
  std::vector<uint8_t> bytes = nestedArrays(21);
  ValueDocument* document = nullptr;
  Value* top = nullptr;
  ErrorState state;
  EXPECT_FALSE(readDocument__bplist(bytes.data(), bytes.size(), &document, &top, &state));
  EXPECT_EQ(state.code, 25);
  EXPECT_EQ(state.text(), "Frames stack is overflowed.");
  // A failed read leaves the pointer null, so there is nothing to release here.
  EXPECT_EQ(document, nullptr);
}

TEST(BplistReader, ReferenceCyclesAreRefused) {
  // An array whose only element is itself.
  std::vector<uint8_t> bytes = bytesOf({text("bplist00"), {0xA1, 0x00}, {0x08}, trailer(1, 1, 1, 10)});
  RecordingBuilder builder;
  ErrorState state;
  EXPECT_FALSE(readDocument__bplist(bytes.data(), bytes.size(), builder, &state));
  EXPECT_EQ(state.text(), "Binary plist is corrupted.");
  // The array is opened once. Its reference to itself is refused before a second begin, and the
  // open one is still ended.
  EXPECT_EQ(builder.log.str(), "[;]");  // begin and end stay balanced
}

TEST(BplistReader, OutOfRangeNumbersAreRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // The files are small enough to check by hand. The first refers to object 5 where just object 0
  // exists, and a table of 40 entries at 9 would end at 49 in a file of 42 bytes. In the last,
  // 0x40000000 units of two bytes come to 0x80000000 bytes, more than a signed 32-bit number
  // holds.
  const Case cases[] = {
      {"reference beyond the object count",
       bytesOf({text("bplist00"), {0xA1, 0x05}, {0x08}, trailer(1, 1, 1, 10)})},
      {"count beyond the data", bytesOf({text("bplist00"), {0x5F, 0x12, 0x7F, 0xFF, 0xFF, 0xFF}, {0x08},
                                         trailer(1, 1, 1, 14)})},
      {"long count with a bad integer marker",
       bytesOf({text("bplist00"), {0x5F, 0x13, 0, 0, 0, 0, 0, 0, 0, 1, 'a'}, {0x08}, trailer(1, 1, 1, 19)})},
      {"offset into the trailer", bytesOf({text("bplist00"), {0x08}, {0x30}, trailer(1, 1, 1, 9)})},
      {"offset table beyond the data", bytesOf({text("bplist00"), {0x08}, {0x08}, trailer(1, 1, 40, 9)})},
      {"zero reference size", bytesOf({text("bplist00"), {0xA1, 0x00}, {0x08}, trailer(1, 0, 1, 10)})},
      {"zero offset size", bytesOf({text("bplist00"), {0xA0}, {0x08}, trailer(0, 1, 1, 9)})},
      {"top index beyond the count", [] {
         std::vector<uint8_t> b = bytesOf({text("bplist00"), {0xA0}, {0x08}, trailer(1, 1, 1, 9)});
         // The top index is a big-endian field that ends nine bytes before the end of the file.
         // Setting its lowest byte asks for object 1 of a file whose only object is 0.
         b[b.size() - 9] = 1;
         return b;
       }()},
      {"top index with high bits", [] {
         std::vector<uint8_t> b = bytesOf({text("bplist00"), {0xA0}, {0x08}, trailer(1, 1, 1, 9)});
         // This is the highest byte of the same field. A reader that kept just the low 32 bits
         // would see index 0 and accept the file.
         b[b.size() - 16] = 1;
         return b;
       }()},
      {"huge UTF-16 count", bytesOf({text("bplist00"), {0x6F, 0x12, 0x40, 0, 0, 0}, {0x08}, trailer(1, 1, 1, 14)})},
  };
  for (const Case& c : cases) {
    RecordingBuilder builder;
    ErrorState state;
    EXPECT_FALSE(readDocument__bplist(c.bytes.data(), c.bytes.size(), builder, &state)) << c.name;
    EXPECT_EQ(state.code, 28) << c.name;
    EXPECT_EQ(state.text(), "Binary plist is corrupted.") << c.name;
  }
}

TEST(BplistReader, SharedReferencesCannotBlowUp) {
  // 30 arrays, each holding the next one twice: 2^30 paths through 30 objects.
  std::vector<uint8_t> bytes = text("bplist00");
  std::vector<uint8_t> offsets;
  for (int i = 0; i < 30; ++i) {
    offsets.push_back(static_cast<uint8_t>(bytes.size()));
    // Both references name the next array, so each level doubles the number of paths while adding
    // three bytes.
    if (i + 1 < 30) bytes.insert(bytes.end(), {0xA2, static_cast<uint8_t>(i + 1), static_cast<uint8_t>(i + 1)});
    else bytes.push_back(0xA0);
  }
  uint8_t table = static_cast<uint8_t>(bytes.size());
  bytes.insert(bytes.end(), offsets.begin(), offsets.end());
  std::vector<uint8_t> tail = trailer(1, 1, 30, table);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  // Counts the arrays instead of logging them, so that a runaway read shows up as a number and
  // does not fill memory with text.
  struct Counting final : PlistBuilder {
    void beginDict(const char*, size_t) override {}
    void endDict() override {}
    void beginArray(const char*, size_t) override { ++count; }
    void endArray() override {}
    void addBool(const char*, size_t, bool) override {}
    void addNumber(const char*, size_t, int, const void*, int) override {}
    void addString(const char*, size_t, const char*, size_t) override {}
    uint64_t count = 0;
  } builder;
  ErrorState state;
  EXPECT_FALSE(readDocument__bplist(bytes.data(), bytes.size(), builder, &state));
  EXPECT_EQ(state.code, 28);
  // Far below the 2^30 paths, so the reader has to give up early and not merely fail at the end.
  EXPECT_LT(builder.count, 100000u);
}

// An array of `outer` references to one array of `inner` references to one
// boolean: about outer + inner bytes that decode to outer x (inner + 1)
// objects.
std::vector<uint8_t> sharedFanOut(uint32_t outer, uint8_t inner) {
  std::vector<uint8_t> bytes = text("bplist00");
  uint32_t top = static_cast<uint32_t>(bytes.size());
  bytes.insert(bytes.end(),
               {0xAF, 0x12, uint8_t(outer >> 24), uint8_t(outer >> 16), uint8_t(outer >> 8), uint8_t(outer)});
  // References are one byte each, so this adds `outer` bytes with the value 1.
  bytes.insert(bytes.end(), outer, 1);  // object 1, the inner array
  uint32_t innerAt = static_cast<uint32_t>(bytes.size());
  // The count shares a byte with the marker, so `inner` must not exceed 14.
  bytes.push_back(static_cast<uint8_t>(0xA0 | inner));
  bytes.insert(bytes.end(), inner, 2);  // object 2, the boolean
  uint32_t boolAt = static_cast<uint32_t>(bytes.size());
  bytes.push_back(0x09);
  uint32_t table = static_cast<uint32_t>(bytes.size());
  // Offsets are four bytes wide, because the inner array lies behind all the outer references and
  // can start far beyond 255.
  for (uint32_t offset : {top, innerAt, boolAt})
    bytes.insert(bytes.end(),
                 {uint8_t(offset >> 24), uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset)});
  // The first 28 bytes of the trailer: offset size 4, reference size 1, three objects, top 0 and
  // the upper half of the table offset. The lower half follows.
  bytes.insert(bytes.end(),
               {0, 0, 0, 0, 0, 0, 4, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  bytes.insert(bytes.end(),
               {uint8_t(table >> 24), uint8_t(table >> 16), uint8_t(table >> 8), uint8_t(table)});
  return bytes;
}

TEST(BplistReader, DecodedObjectsHaveAnAbsoluteLimit) {
  struct Counting final : PlistBuilder {
    void beginDict(const char*, size_t) override {}
    void endDict() override {}
    void beginArray(const char*, size_t) override { ++count; }
    void endArray() override {}
    void addBool(const char*, size_t, bool) override { ++count; }
    void addNumber(const char*, size_t, int, const void*, int) override {}
    void addString(const char*, size_t, const char*, size_t) override {}
    uint64_t count = 0;
  };
  // Within both budgets: read whole.
  std::vector<uint8_t> fits = sharedFanOut(1000, 6);
  Counting small;
  ErrorState fine;
  EXPECT_TRUE(readDocument__bplist(fits.data(), fits.size(), small, &fine)) << fine.text();
  // One outer array, then for each of its 1000 references one inner array and six booleans: 7001
  // in all.
  EXPECT_EQ(small.count, 1u + 1000u * 7u);
  // 40 KiB standing for 280 001 objects: below 8 times the input, above the
  // absolute limit.
  std::vector<uint8_t> bytes = sharedFanOut(40000, 6);
  // These two checks keep the test aimed at the absolute limit. If the limit were raised above
  // 280001 objects, the test would stop here and not fail for an unrelated reason.
  ASSERT_LT(40000u * 7u + 1u, 8 * bytes.size());
  ASSERT_GT(40000u * 7u + 1u, kPlistMaxDecodedObjects);
  Counting builder;
  ErrorState state;
  EXPECT_FALSE(readDocument__bplist(bytes.data(), bytes.size(), builder, &state));
  EXPECT_EQ(state.code, 28);
  // The refusal has to come before the builder has been given more than the limit, not after the
  // whole tree was delivered.
  EXPECT_LE(builder.count, kPlistMaxDecodedObjects);
}

TEST(BplistReader, SkipsUnknownKindsAndNonStringKeys) {
  // {"d": <date>, 5: "x", "k": "v"} with the date and the integer key skipped.
  std::vector<uint8_t> bytes = bytesOf({text("bplist00"),
                                        {0xD3, 1, 3, 5, 2, 4, 6},              // 0 at 8
                                        {0x51, 'd'},                           // 1 at 15
                                        {0x33, 0, 0, 0, 0, 0, 0, 0, 0},        // 2 date at 17
                                        {0x10, 0x05},                          // 3 integer key at 26
                                        {0x51, 'x'},                           // 4 at 28
                                        {0x51, 'k'},                           // 5 at 30
                                        {0x51, 'v'},                           // 6 at 32
                                        {8, 15, 17, 26, 28, 30, 32},           // table at 34
                                        trailer(1, 1, 7, 34)});
  RecordingBuilder builder;
  ErrorState state;
  EXPECT_TRUE(readDocument__bplist(bytes.data(), bytes.size(), builder, &state)) << state.text();
  // An entry is dropped as a pair: the date takes its key "d" with it and the integer key takes
  // its value "x". The read still succeeds with what is left.
  EXPECT_EQ(builder.log.str(), "{;k='v';}");
}

TEST(BplistReader, TopObjectThatIsNoContainerYieldsNoDocument) {
  // The file is well formed. The builder overload accepts a lone boolean in LengthAndHeaderChecks,
  // but a document needs a dictionary or an array at the top.
  std::vector<uint8_t> bytes = bytesOf({text("bplist00"), {0x51, 'a'}, {0x08}, trailer(1, 1, 1, 10)});
  ValueDocument* document = nullptr;
  ErrorState state;
  EXPECT_FALSE(readDocument__bplist(bytes.data(), bytes.size(), &document, nullptr, &state));
  EXPECT_EQ(document, nullptr);
  EXPECT_EQ(state.code, 28);
}

// ---- round trips and Python's plistlib ----

std::string shortestReal(double real) {
  char buffer[40];
  // Takes the fewest digits that parse back to the same double. 17 digits are enough for any
  // finite double, so the loop always ends with a usable text; 0.1 already passes with 15 and
  // stays "0.1".
  for (int precision = 15; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*g", precision, real);
    if (std::strtod(buffer, nullptr) == real) break;
  }
  std::string out = buffer;
  // A whole number such as 2 prints without a point and becomes "2.0", which keeps it apart from
  // an integer. The e covers exponents and the n covers inf and nan.
  if (out.find_first_of(".en") == std::string::npos) out += ".0";
  return out;
}

std::string jsonString(const char* text, size_t length) {
  std::string out = "\"";
  for (size_t i = 0; i < length; ++i) {
    // Read as unsigned, since a plain char may be negative: the bytes of UTF-8 text would then
    // pass the test for control characters below and be escaped. As it is, they are copied
    // unchanged.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
}

// The same canonical JSON as plist_oracle.py prints.
std::string canonical(const Value* value) {
  switch (value->type) {
    case ValueType::Int: {
      // For -5 the four stored bytes are FF FF FF FB, which plistlib reads as 4294967291, so the
      // same number is wanted here.
      uint64_t number = 0;  // 1- to 4-byte integers are unsigned in the format
      readInt__value(value, &number, 8);
      return std::to_string(number);
    }
    case ValueType::Int64: {
      int64_t number = 0;
      readInt__value(value, &number, 8);
      return std::to_string(number);
    }
    case ValueType::Real: return shortestReal(*static_cast<const double*>(value->payload));
    case ValueType::Bool: {
      bool truth = false;
      readBool__value(value, &truth);
      return truth ? "true" : "false";
    }
    case ValueType::String: {
      const char* text;
      size_t length;
      readString__value(value, &text, &length);
      return jsonString(text, length);
    }
    case ValueType::Dict: {
      // Arrays carry the Dict type too, so this has to be asked before the entries are treated as
      // named.
      if (isArray__value(value)) {
        std::string out = "[";
        Value* element = nullptr;
        // The loop ends when there is no child at the index, which also makes an empty array come
        // out as [].
        for (uint32_t i = 0; retrieveChildAt__value(value, i, &element); ++i) {
          if (i) out += ",";
          out += canonical(element);
        }
        return out + "]";
      }
      // Sorting the keys makes the text independent of the order of the entries. Byte order of
      // UTF-8 is the same as code point order, which is how Python compares strings.
      std::map<std::string, std::string> sorted;
      forEachEntry(value, [&](DictEntry* entry) {
        sorted[std::string(entry->key->text.data, entry->key->text.length)] = canonical(entry->value);
        return true;
      });
      std::string out = "{";
      bool first = true;
      for (const auto& [key, item] : sorted) {
        if (!first) out += ",";
        first = false;
        out += jsonString(key.data(), key.size()) + ":" + item;
      }
      return out + "}";
    }
    default: return "?";
  }
}

std::string run(const std::string& command) {
  std::string output;
  // Only standard output is captured; error messages of the command do not become part of the
  // result.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "<popen failed>";
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  int status = pclose(pipe);
  // The status is added to the text, so a command that failed cannot match an expected string, not
  // even an empty one.
  if (status != 0) output += "<exit " + std::to_string(status) + ">";
  return output;
}

std::string shellQuote(const std::string& text) {
  std::string out = "'";
  // A quote cannot be escaped inside single quotes, so the string is closed, an escaped quote is
  // added and the string is opened again: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The build has to define QX_COMMON_TEST_DIR as the directory that holds the script.
const std::string oracle = std::string("python3 ") + QX_COMMON_TEST_DIR + "/plist_oracle.py";

class TempFile {
 public:
  TempFile() {
    char pattern[] = "/tmp/qx-plist-XXXXXX";
    // mkstemp creates the file and writes the chosen name over the X characters, so the pattern is
    // the path only after this call. The descriptor is closed because the tests reopen the file by
    // name.
    int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    path_ = pattern;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  // A copy would remove the same file a second time. With no move either, a vector of these must
  // be built at its final size and cannot grow.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Fills `doc` with a document that exercises every kind the writer handles.
void fillRichDocument(Doc& doc) {
  // One state goes through all the calls, so the single check at the end covers them.
  ErrorState state;
  Value* top = doc.top();
  placeString__value(top, "sNsPath", "os/handle", &state);
  placeString__value(top, "name", "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE5\x90\x8D\xE5\x89\x8D.txt", &state);
  // The key and the value are both 15 characters long, the first length that needs a separate
  // count object.
  placeString__value(top, "fifteen chars..", "abcdefghijklmno", &state);
  // A length of 300 does not fit in one byte, so the count object itself has to be wider.
  placeString__value(top, "long", std::string(300, 'L'), &state);
  placeString__value(top, "", "empty key", &state);
  placeInt__value(top, "small", 7, &state);
  placeInt__value(top, "negative32", -5, &state);
  // 2^40 needs more than 32 bits, so a value cut to four bytes would show as 0.
  placeInt64__value(top, "big", int64_t{1} << 40, &state);
  placeInt64__value(top, "negative64", -123456789012, &state);
  placeReal__value(top, "real", 0.1, &state);
  placeBool__value(top, "isActive", true, &state);
  placeBool__value(top, "off", false, &state);
  Value* nested = placeDict__value(top, "nested", &state);
  // The 4 is the length of the name "list", not a number of elements.
  Value* list = placeArray__value(nested, "list", 4, &state);
  for (uint32_t i = 0; i < 20; ++i) placeIntAt__value(list, i, int32_t(i * 1000), &state);
  Value* inner = createDict__value(doc.get(), 0, &state);
  placeString__value(inner, "k", "v", &state);
  // The elements 0 to 19 exist, so index 20 appends. The dictionary was created on its own and
  // filled before it is attached.
  placeChildAt__value(list, 20, inner, &state);
  placeDict__value(nested, "empty", &state);
  placeArray__value(nested, "emptyList", 9, &state);
  // A failed ASSERT leaves just this function, which therefore returns void, and the calling test
  // goes on.
  ASSERT_EQ(state.code, 0) << state.text();
}

TEST(BplistInterop, PlistlibReadsWhatWeWrite) {
  Doc doc;
  fillRichDocument(doc);
  std::vector<uint8_t> bytes = write(doc.top());
  TempFile file;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the script opens the file.
  std::ofstream(file.path(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  EXPECT_EQ(run(oracle + " read " + file.path()), canonical(doc.top()));
}

TEST(BplistInterop, PlistlibReadsLargeLists) {
  Doc doc;
  ErrorState state;
  placeString__value(doc.top(), "huge", std::string(70000, 'h'), &state);
  Value* list = placeArray__value(doc.top(), "l", 1, &state);
  // With the two keys, the string, the array and the top dictionary this makes 70005 objects.
  for (uint32_t i = 0; i < 70000; ++i) placeIntAt__value(list, i, int32_t(i), &state);
  std::vector<uint8_t> bytes = write(doc.top());
  // The last 32 bytes are the trailer, so 26 from the end is its byte 6, the offset size, and 25
  // from the end is the reference size. Three bytes would be enough for both, but the widths go
  // from 2 to 4.
  EXPECT_EQ(bytes[bytes.size() - 26], 4);  // offsets beyond 65535
  EXPECT_EQ(bytes[bytes.size() - 25], 4);  // more than 65535 objects
  TempFile file;
  std::ofstream(file.path(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  EXPECT_EQ(run(oracle + " read " + file.path()), canonical(doc.top()));
}

TEST(BplistInterop, WeReadWhatPlistlibWrites) {
  // The integers step over the edge of each width, such as 255 to 256 and 65535 to 65536, and -1
  // is there because plistlib writes negative numbers with eight bytes. plistlib also stores equal
  // strings once, so "shared" checks that two entries may refer to one string object.
  const char* values[] = {
      R"({"a":1})",
      R"({})",
      R"({"d":{"x":1},"list":[1,2,3,[4,[5]]],"t":true,"f":false})",
      R"({"s":"é","emoji":"😀 file.txt","名前":"値","mixed":"a😀b"})",
      R"({"n":[0,255,256,65535,65536,4294967295,4294967296,-1,-4294967296,9223372036854775807]})",
      R"({"r":[0.1,1.5,-2.25,1e+300]})",
      R"({"same":"shared","again":"shared","keys":[{"k":1},{"k":2}]})",
      R"({"long":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"})",
  };
  // One interpreter writes every list and one reads them all back.
  std::vector<TempFile> files(std::size(values));
  std::string writeCommand = oracle + " write";
  std::string readCommand = oracle + " read";
  for (size_t i = 0; i < files.size(); ++i) {
    // The script takes pairs of a JSON text and a path. The text has quotes and spaces, so it is
    // quoted for the shell.
    writeCommand += " " + shellQuote(values[i]) + " " + files[i].path();
    readCommand += " " + files[i].path();
  }
  // Any output, including the exit mark that run() adds, means that the files cannot be relied on,
  // so the test stops here.
  ASSERT_EQ(run(writeCommand), "");
  std::istringstream expected(run(readCommand));
  for (size_t i = 0; i < files.size(); ++i) {
    const char* json = values[i];
    std::string plistlibView;
    // The script prints one line per file in the order of its arguments, which pairs line i with
    // file i.
    std::getline(expected, plistlibView);
    std::ifstream in(files[i].path(), std::ios::binary);
    // The extra parentheses keep the compiler from taking this line for a function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ValueDocument* document = nullptr;
    Value* top = nullptr;
    ErrorState state;
    ASSERT_TRUE(readDocument__bplist(bytes.data(), bytes.size(), &document, &top, &state)) << json << state.text();
    // plistlib prints the same JSON canonically.
    EXPECT_EQ(canonical(top), plistlibView) << json;
    releaseDocument__value(document);
  }
}

TEST(BplistInterop, OurRoundTripKeepsEverything) {
  Doc doc;
  fillRichDocument(doc);
  std::vector<uint8_t> bytes = write(doc.top());
  ValueDocument* document = nullptr;
  Value* top = nullptr;
  ErrorState state;
  ASSERT_TRUE(readDocument__bplist(bytes.data(), bytes.size(), &document, &top, &state)) << state.text();
  EXPECT_EQ(canonical(top), canonical(doc.top()));
  int32_t negative = 0;
  // The canonical text shows -5 as an unsigned number on both sides, so the sign is checked here
  // by reading the value as a 32-bit integer.
  EXPECT_TRUE(retrieveInt__value(top, "negative32", &negative));
  EXPECT_EQ(negative, -5);
  releaseDocument__value(document);
}

}  // namespace
}  // namespace qx
