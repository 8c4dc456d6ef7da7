// ArchiveFields: one list of fields stores and loads the same bytes as the
// hand-written primitives, and schema gates leave older forms' missing fields
// at the loading object's own values.
#include "storage/archive/archive_fields.h"

#include <gtest/gtest.h>

#include "storage/archive/byte_stream.h"
#include "tests/storage/model/archive_test_util.h"

namespace qx::test {
namespace {

// Runs a sample object through ArchiveFields in both directions and at several schemas. Serialize
// is the single field list: StoreAt runs it on a storing archive to get bytes, and LoadAt runs it
// on a loading archive to fill a new Sample. The tests compare those bytes with literal ones, load
// them back at the same schema, and cut them short.
struct Sample {
  uint64_t start = 0;
  int32_t counter = 0;
  std::u16string name;
  uint8_t marker[2] = {0, 0};
  std::optional<std::vector<uint8_t>> pattern;
  bool flag = false;   // from schema 5
  uint32_t width = 0;  // from schema 5, kept as i32
  int64_t extra = -1;  // from schema 7

  // The order of the calls is the byte order. A gate covers the fields after it up to the next
  // gate, so at schema 6 flag and width are present but extra is not.
  void Serialize(Archive& ar) {
    ArchiveFields(ar)
        .U64(start)
        .I32(counter)
        .WideString(name)
        .Block(marker, sizeof marker)
        .ByteArrayRef(pattern)
        .FromSchema(5)
        .Bool8(flag)
        .U32AsI32(width)
        .FromSchema(7)
        .I64(extra);
  }
};

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes StoreAt(Sample& sample, uint32_t schema) {
  MemorySink sink;
  Archive ar = Archive::ForStoring(sink);
  ar.SetObjectSchema(schema);
  sample.Serialize(ar);
  // Flush pushes what the archive still buffers into the sink; without it Take could miss the last
  // bytes.
  ar.Flush();
  return sink.Take();
}

Sample LoadAt(const Bytes& bytes, uint32_t schema, size_t* left = nullptr) {
  MemorySource source(bytes);
  Archive ar = Archive::ForLoading(source);
  ar.SetObjectSchema(schema);
  // Gated fields that are not loaded keep what this new object holds, so extra stays -1 below
  // schema 7.
  Sample loaded;
  loaded.Serialize(ar);
  if (left != nullptr) *left = source.Remaining();
  return loaded;
}

Sample Filled() {
  Sample sample;
  sample.start = 0x0102;
  sample.counter = -2;
  sample.name = u"ab";
  sample.marker[0] = 0xFF;
  sample.marker[1] = 0xD9;
  sample.pattern = Bytes{7, 8};
  sample.flag = true;
  // This value is above the signed 32-bit range, so it shows that passing through an i32 keeps all
  // the bits: it is stored as 01 00 00 80.
  sample.width = 0x80000001u;
  sample.extra = 9;
  return sample;
}

TEST(ArchiveFields, StoresTheHandWrittenFormInOrder) {
  Sample sample = Filled();
  // In order: start in 8 bytes, counter -2 in 4, the wide string's marker, length and two
  // characters, then the two marker bytes without any length.
  const Bytes base = Join({Hex("02 01 00 00 00 00 00 00  FE FF FF FF  FF FE FF 02 61 00 62 00  FF D9"),
                           Hex("FF FF 00 00 0A 00"), Ascii("CByteArray"), Hex("02 00 07 08")});
  const Bytes schema5 = Join({base, Hex("01  01 00 00 80")});
  const Bytes schema8 = Join({schema5, Hex("09 00 00 00 00 00 00 00")});
  EXPECT_EQ(StoreAt(sample, 8), schema8);
  EXPECT_EQ(StoreAt(sample, 7), schema8);
  EXPECT_EQ(StoreAt(sample, 6), schema5);
  EXPECT_EQ(StoreAt(sample, 5), schema5);
  EXPECT_EQ(StoreAt(sample, 4), base);
}

TEST(ArchiveFields, AFormBelowAGateLoadsWithTheGatedFieldsAtANewObjectsValues) {
  const Sample fresh;
  for (uint32_t schema = 1; schema <= 8; ++schema) {
    Sample sample = Filled();
    const Bytes stored = StoreAt(sample, schema);
    // 99 is a start value no correct load leaves behind, so the 0 below must have been set by
    // LoadAt.
    size_t left = 99;
    const Sample loaded = LoadAt(stored, schema, &left);
    EXPECT_EQ(left, 0u) << schema;
    EXPECT_EQ(loaded.start, sample.start);
    EXPECT_EQ(loaded.name, sample.name);
    EXPECT_EQ(loaded.pattern, sample.pattern);
    EXPECT_EQ(loaded.flag, schema >= 5 ? sample.flag : fresh.flag) << schema;
    EXPECT_EQ(loaded.width, schema >= 5 ? sample.width : fresh.width) << schema;
    EXPECT_EQ(loaded.extra, schema >= 7 ? sample.extra : fresh.extra) << schema;
  }
}

TEST(ArchiveFields, ATruncatedFormIsAnArchiveError) {
  Sample sample = Filled();
  const Bytes stored = StoreAt(sample, 8);
  // The full form is 55 bytes, so the cuts run from 0 to 54, one byte short. The cut at 42 is a
  // complete schema 4 form, yet it must fail because schema 8 expects the gated fields.
  for (size_t cut = 0; cut < stored.size(); cut += 3) {
    Bytes part(stored.begin(), stored.begin() + static_cast<ptrdiff_t>(cut));
    EXPECT_THROW(LoadAt(part, 8), ArchiveError) << cut;
  }
}

}  // namespace
}  // namespace qx::test
