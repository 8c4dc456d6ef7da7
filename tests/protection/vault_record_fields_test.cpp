// Record notifications read without a document (readVaultRecordFields) must
// route, convert and refuse exactly as their parsed document does: a table of
// bodies as the service writes them, as the document writer writes them, and
// hand-made lists with duplicate keys, odd types, skipped objects, deep
// nesting and damage, plus every body with each byte changed.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/bplist/bplist.h"
#include "common/bplist/bplist_flat_writer.h"
#include "common/mps/mps_message.h"
#include "platform/text/text_codec.h"
#include "protection/vault_client.h"
#include "protection/vault_record.h"
#include "protection/vault_record_fields.h"

namespace qx {
namespace {

using Bytes = std::vector<uint8_t>;

// A binary property list laid out object by object, so that a test can write
// what no dictionary of the value model holds: a key twice, objects the
// reader skips, references back to an ancestor. References are one byte.
class RawPlist {
 public:
  // Gives out a reference before the object's bytes exist, which lets an object refer to itself or
  // to a later one. Set must follow, or the object stays without a single byte.
  int Reserve() {
    objects_.emplace_back();
    return static_cast<int>(objects_.size() - 1);
  }
  void Set(int index, Bytes bytes) { objects_[index] = std::move(bytes); }
  int Add(Bytes bytes) {
    const int index = Reserve();
    Set(index, std::move(bytes));
    return index;
  }

  // The low half of the marker is the power of two of the width: 1, 2, 4 and 8 bytes give 0x10 to
  // 0x13. Other widths would get the marker of 8 bytes with a different number of bytes behind it.
  // Bytes go highest first, so Int(7, 2) is 11 00 07.
  int Int(uint64_t value, int width) {
    Bytes bytes{static_cast<uint8_t>(0x10 | (width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3))};
    for (int i = width - 1; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return Add(bytes);
  }
  // The bits are copied with memcpy, as reading a double through an integer pointer is undefined,
  // then written highest byte first like the integers.
  int Real(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    Bytes bytes{0x23};
    for (int i = 7; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    return Add(bytes);
  }
  int Bool(bool truth) { return Add({static_cast<uint8_t>(truth ? 0x09 : 0x08)}); }
  int Null() { return Add({0x00}); }
  int Date() { return Add({0x33, 0, 0, 0, 0, 0, 0, 0, 0}); }
  // The length comes from the view, so a zero byte inside the text is written like any other.
  int Text(std::string_view text) {
    Bytes bytes = Marker(0x50, text.size());
    bytes.insert(bytes.end(), text.begin(), text.end());
    return Add(bytes);
  }
  // The count is in 16-bit units, not bytes or characters: a surrogate pair counts as two. Units
  // are not checked, so a lone surrogate can be written.
  int Utf16(std::u16string_view text) {
    Bytes bytes = Marker(0x60, text.size());
    for (char16_t unit : text) {
      bytes.push_back(static_cast<uint8_t>(unit >> 8));
      bytes.push_back(static_cast<uint8_t>(unit));
    }
    return Add(bytes);
  }
  // Kept apart from Array so that the bytes can also go into a reserved object. References are cut
  // to one byte, so a list must stay within 256 objects.
  Bytes ArrayBytes(const std::vector<int>& elements) {
    Bytes bytes = Marker(0xA0, elements.size());
    for (int element : elements) bytes.push_back(static_cast<uint8_t>(element));
    return bytes;
  }
  int Array(const std::vector<int>& elements) { return Add(ArrayBytes(elements)); }
  // The format wants the key references together, then the value references in the same order:
  // {1,2} and {3,4} become D2 01 03 02 04. Entries are neither sorted nor merged, which is what
  // keeps duplicate keys.
  Bytes DictBytes(const std::vector<std::pair<int, int>>& entries) {
    Bytes bytes = Marker(0xD0, entries.size());
    for (const auto& entry : entries) bytes.push_back(static_cast<uint8_t>(entry.first));
    for (const auto& entry : entries) bytes.push_back(static_cast<uint8_t>(entry.second));
    return bytes;
  }
  int Dict(const std::vector<std::pair<int, int>>& entries) { return Add(DictBytes(entries)); }
  // Key and value objects in one step.
  std::pair<int, int> Entry(std::string_view key, int value) { return {Text(key), value}; }
  // `inner` wrapped in `arrays` arrays of one element each.
  int Nested(int inner, int arrays) {
    // Wraps from the inside out and answers the outermost array. With `arrays` 0 that is `inner`
    // itself.
    for (int i = 0; i < arrays; ++i) inner = Array({inner});
    return inner;
  }

  // Lays out the header, the objects, the table of their offsets and the 32-byte trailer. Any
  // object can be the top, even one that is not a dictionary.
  Bytes Finish(int top) const {
    Bytes out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<uint32_t> offsets;
    for (const Bytes& object : objects_) {
      // Taken before the object is appended, so it is where the object starts, counted from the
      // header: the first one is at 8.
      offsets.push_back(static_cast<uint32_t>(out.size()));
      out.insert(out.end(), object.begin(), object.end());
    }
    const uint64_t table = out.size();
    for (uint32_t offset : offsets)
      for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(offset >> (8 * i)));
    Bytes trailer(32, 0);
    trailer[6] = 4;  // offset size
    trailer[7] = 1;  // reference size
    // The trailer's last three numbers take eight bytes each, highest first: object count, top
    // object, start of the offset table.
    auto put = [&](int at, uint64_t value) {
      for (int i = 0; i < 8; ++i) trailer[at + i] = static_cast<uint8_t>(value >> (8 * (7 - i)));
    };
    put(8, objects_.size());
    put(16, static_cast<uint64_t>(top));
    put(24, table);
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
  }

 private:
  static Bytes Marker(uint8_t kind, size_t count) {
    // Counts up to 14 fit into the marker. From 15 on the low half is F and a two-byte integer
    // follows, so 300 characters of text begin 5F 11 01 2C. The largest count is 65535.
    if (count < 15) return {static_cast<uint8_t>(kind | count)};
    return {static_cast<uint8_t>(kind | 0x0F), 0x11, static_cast<uint8_t>(count >> 8),
            static_cast<uint8_t>(count)};
  }

  // The position in this vector is the object's reference number.
  std::vector<Bytes> objects_;
};

// What the client makes of a body: refused (with why), or the callback
// index (or its refusal) and the found file.
struct Outcome {
  // When the body is refused the remaining members keep their defaults, so two refusals compare
  // equal whatever their error texts say.
  bool read = false;
  bool routed = false;
  uint32_t index = 0;
  std::string routeCause;
  bool hasFile = false;
  std::u16string path;
  uint64_t size = 0;
  int64_t time = 0;
  uint8_t condition = 0;
  std::vector<FileExtent> extents;
  std::optional<KindedContentCheck> contentCheck;
  int checks = 0;  // attributes holding a check: one at most

  // Compares the members one by one, so a new member takes part at once, but it proves nothing
  // until Finish fills it in.
  bool operator==(const Outcome&) const = default;
};

// Condition and kind need care when printed: the condition is a byte and would come out as a
// character without the cast. Runs are printed as a count, so two outcomes that print alike may
// still differ in their runs.
void Describe(const Outcome& outcome, std::ostream* os) {
  *os << "read=" << outcome.read << " routed=" << outcome.routed << " index=" << outcome.index << " cause='"
      << outcome.routeCause << "' file=" << outcome.hasFile << " path=" << Utf16ToUtf8(outcome.path)
      << " size=" << outcome.size << " time=" << outcome.time << " condition=" << int{outcome.condition}
      << " runs=" << outcome.extents.size()
      << " check=" << (outcome.contentCheck ? std::to_string(outcome.contentCheck->value) : "none")
      << " kind=" << (outcome.contentCheck ? outcome.contentCheck->kind : 0) << " checks=" << outcome.checks;
}
// googletest finds this by its name and argument type and uses it when an EXPECT_EQ on outcomes
// fails.
void PrintTo(const Outcome& outcome, std::ostream* os) { Describe(outcome, os); }

// Shared by both routes, so a difference between outcomes comes from the readers and not from how
// results are collected. The file is owned here and freed on return, so what is compared gets
// copied out.
void Finish(Outcome& outcome, bool routed, uint32_t index, ErrorState& route,
            std::unique_ptr<CAbstractFile> file) {
  outcome.routed = routed;
  // What the parser leaves in the index after a refusal is not compared, so it is set to 0.
  outcome.index = routed ? index : 0;
  outcome.routeCause = routed ? "" : route.text();
  if (!file) return;
  outcome.hasFile = true;
  outcome.path = file->GetPath();
  outcome.size = file->size;
  outcome.time = file->time;
  outcome.condition = file->condition;
  outcome.extents = file->place->extents;
  // The outcome may be a copy that already holds a check, as with the batch in ThroughFields.
  // Without the reset, a check lost by the batch would go unseen and `checks` would count on from
  // the old number.
  outcome.contentCheck.reset();
  outcome.checks = 0;
  // Both keys are looked up although a file should hold one check at most: finding both gives
  // `checks` 2, which the tests can then see.
  for (const auto& [key, kind] : {std::pair{ContentCheck2, kWholeTo256KiBContentCheckKind},
                                  std::pair{ContentCheck3, kContentCheckKind}}) {
    if (const CVarObj* check = file->FindAttribute(key)) {
      outcome.contentCheck = KindedContentCheck{kind, check->value};
      ++outcome.checks;
    }
  }
}

// The reference route: the body is parsed into a value document and the record is read from its
// dictionary. The message owns that dictionary and has to outlive both reads.
Outcome ThroughDocument(const Bytes& body) {
  Outcome outcome;
  ErrorState state;
  std::unique_ptr<MpsMessage> message = createMessage__mps(&state);
  // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
  // The empty body still goes to the parser, which accepts it.
  if (!body.empty())
    std::memcpy(reserveBody__mps(message.get(), body.size(), &state), body.data(), body.size());
  if (!parseBody__mps(message.get(), &state)) return outcome;
  outcome.read = true;
  uint32_t index = 0;
  ErrorState route;
  // A refused callback path does not end the reading: the file is looked at regardless, so a
  // record without a path can still give one.
  const bool routed = parseCallbackPath__api(message->dict, &index, &route);
  Finish(outcome, routed, index, route, onVaultRecord(message->dict));
  return outcome;
}

// A record that gives a file: name, size and one run starting at 1 with length 1. The has flags
// are set by hand because no reader fills them here.
VaultRecordFields Fields(const std::string& folder, const std::string& file) {
  VaultRecordFields fields;
  fields.folder = folder;
  fields.file = file;
  fields.size = 1;
  fields.offsets = fields.extents = {1};
  fields.hasFolder = fields.hasFile = fields.hasSize = fields.hasOffsets = fields.hasExtents = true;
  return fields;
}

// The route under test: the same body read straight into fields, then turned into a file twice,
// singly and through a batch.
Outcome ThroughFields(const Bytes& body) {
  Outcome outcome;
  VaultRecordFields fields;
  fields.hasFile = true;  // left from an earlier record: must not survive
  fields.file = "stale";
  ErrorState state;
  if (!readVaultRecordFields(body.data(), body.size(), &fields, &state)) {
    // The two routes need not give the same error text for an unreadable body, but this one must
    // report an error and not just answer false.
    EXPECT_TRUE(state.failed());
    return outcome;
  }
  outcome.read = true;
  uint32_t index = 0;
  ErrorState route;
  const bool routed = parseCallbackPath__api(fields.nsPath(), &index, &route);
  Finish(outcome, routed, index, route, onVaultRecord(fields));
  // The same file through a batch, behind a record left in it.
  VaultRecordBatch batch;
  batch.add(Fields("/earlier", "first"));
  // add answers whether the record gave a file, which has to match what the single conversion
  // found.
  EXPECT_EQ(batch.add(fields), outcome.hasFile);
  std::vector<std::unique_ptr<CAbstractFile>> files;
  batch.moveFilesTo(files);
  EXPECT_TRUE(batch.empty());
  // Two files are the earlier record's and this one's, in that order. With no file from this
  // record just the earlier one comes out, and the other branch checks that this was expected.
  if (files.size() == 2) {
    Outcome batched = outcome;
    Finish(batched, routed, index, route, std::move(files[1]));
    EXPECT_EQ(batched, outcome);
  } else {
    EXPECT_FALSE(outcome.hasFile);
  }
  return outcome;
}

// Both routes agree; answers what they gave.
Outcome Agreed(const Bytes& body, const std::string& name) {
  // The document's outcome is what callers get, so their tables check the reference route while
  // the equality here carries the result over to the fields route. A mismatch is recorded and the
  // test goes on.
  const Outcome document = ThroughDocument(body);
  EXPECT_EQ(ThroughFields(body), document) << name;
  return document;
}

// `checks`: content checks under their keys, after the record's own.
Bytes ServiceBody(const std::string& folder, const std::string& file, const std::vector<int64_t>& runs,
                  bool overwritten = false, const std::vector<std::pair<const char*, int64_t>>& checks = {}) {
  FlatDictWriter writer;
  // Index 3, which the tests of these bodies expect back.
  writer.addString(CallEnvelope::kPathKey, "mps/cb/func00000003");
  writer.addString("sFolder", folder);
  writer.addString("sFile", file);
  writer.addInt64("nSize", 12345);
  writer.addInt32("dtModf", 1700000000);
  // `runs` alternates start and length and is split into two parallel arrays: {1, 2, -1, 3} gives
  // offsets 1, -1 and extents 2, 3. A last start without a length is dropped.
  int64_t* offsets = writer.addInt64Array("rgOffsets", runs.size() / 2);
  for (size_t i = 0; i < runs.size() / 2; ++i) offsets[i] = runs[2 * i];
  int64_t* extents = writer.addInt64Array("rgExtents", runs.size() / 2);
  for (size_t i = 0; i < runs.size() / 2; ++i) extents[i] = runs[2 * i + 1];
  // Left out when false, so the ordinary body has no such key and tests the default.
  if (overwritten) writer.addBool("fOverwritten", true);
  for (const auto& [key, value] : checks) writer.addInt64(key, value);
  ErrorState state;
  EXPECT_TRUE(writer.finish(&state));
  return writer.bytes();
}

Bytes DocumentBody(const std::function<void(Value*)>& build) {
  ErrorState state;
  ValueDocument* document = createDocument__value(&state);
  Value* dict = rootDict__value(document);
  build(dict);
  ByteBuffer buffer;
  EXPECT_TRUE(writeDocument__bplist(dict, &buffer, &state)) << state.text();
  // Copied out of the buffer, so the result depends on neither the buffer nor the document
  // released next.
  Bytes bytes(buffer.data, buffer.data + buffer.length);
  releaseDocument__value(document);
  return bytes;
}

TEST(VaultRecordFields, ServiceBodiesGiveTheirDocumentsFiles) {
  // The large run starts at 2^40 with length 2^32 + 1, which would turn into 0 and 1 if cut to 32
  // bits. The names of 300 characters are too long for a length held in the marker.
  struct Case {
    std::string folder, file;
    std::vector<int64_t> runs;  // start, length pairs
  } cases[] = {
      {"/docs", "a.txt", {10, 1}},
      {"/", "b.bin", {1, 2, -1, 3, int64_t{1} << 40, (int64_t{1} << 32) + 1}},
      {"", "c", {7, 7}},
      {"/../../etc//x/", "..", {5, 5}},
      {"/Фото/été", "снимок 1.jpg", {9, 1}},
      {"/docs", "", {1, 1}},
      {"/docs", "no runs", {}},
      {std::string(300, 'f'), std::string(300, 'n'), {1, 1}},
  };
  for (const Case& c : cases) {
    const Outcome outcome = Agreed(ServiceBody(c.folder, c.file, c.runs), c.file);
    EXPECT_TRUE(outcome.read && outcome.routed && outcome.index == 3) << c.file;
    // A file needs a name and at least one run. An empty folder does not prevent it, nor does the
    // name "..".
    EXPECT_EQ(outcome.hasFile, !c.file.empty() && !c.runs.empty()) << c.file;
  }
  const Outcome plain = Agreed(ServiceBody("/docs", "a.txt", {10, 1}), "plain");
  EXPECT_EQ(plain.path, u"\\docs\\a.txt");
  EXPECT_EQ(plain.size, 12345u);
  EXPECT_EQ(plain.time, 1700000000);
  EXPECT_EQ(plain.extents, (std::vector<FileExtent>{{10, 1}}));
  EXPECT_EQ(plain.condition, ConditionUnknown);
  // A record whose blocks hold other data now is found, marked so.
  const Outcome overwritten = Agreed(ServiceBody("/docs", "a.txt", {10, 1}, true), "overwritten");
  EXPECT_TRUE(overwritten.hasFile);
  EXPECT_EQ(overwritten.condition, ConditionOverwritten);
  EXPECT_EQ(plain.contentCheck, std::nullopt);
  // A check of a kind this build computes is the file's, with its kind:
  // "nContentCheck2" kind 2 (a service of the previous build, or a record it
  // stored), "nContentCheck3" kind 3. One of kind 1 (both ends only), which a
  // service of an older build sends under its own key, is never compared:
  // the file comes back unverified.
  const Outcome checked =
      Agreed(ServiceBody("/docs", "a.txt", {10, 1}, false, {{"nContentCheck2", -5}}), "checked");
  // Checks travel as signed 64-bit integers and are compared unsigned: -5 becomes 2^64 - 5.
  EXPECT_EQ(checked.contentCheck, (KindedContentCheck{2, uint64_t(-5)}));
  const Outcome checked3 =
      Agreed(ServiceBody("/docs", "a.txt", {10, 1}, false, {{"nContentCheck3", -6}}), "checked of kind 3");
  EXPECT_EQ(checked3.contentCheck, (KindedContentCheck{3, uint64_t(-6)}));
  EXPECT_EQ(checked3.checks, 1);
  // Were both sent, the current kind's is taken (it covers more), never both.
  const Outcome both = Agreed(
      ServiceBody("/docs", "a.txt", {10, 1}, false, {{"nContentCheck3", 8}, {"nContentCheck2", 9}}), "both");
  // Kind 3 is sent first here and still wins, so the choice goes by kind and not by order.
  EXPECT_EQ(both.contentCheck, (KindedContentCheck{3, 8}));
  EXPECT_EQ(both.checks, 1);
  const Outcome earlier =
      Agreed(ServiceBody("/docs", "a.txt", {10, 1}, false, {{"nContentCheck", 77}}), "earlier");
  EXPECT_TRUE(earlier.hasFile);
  // The bare key is the beginning of the two known ones, so this also shows that keys are matched
  // as a whole.
  EXPECT_EQ(earlier.contentCheck, std::nullopt);
  const Outcome later =
      Agreed(ServiceBody("/docs", "a.txt", {10, 1}, false, {{"nContentCheck4", 78}}), "a later kind");
  EXPECT_TRUE(later.hasFile);
  EXPECT_EQ(later.contentCheck, std::nullopt);
}

// These cases state no expected outcome: the types are ones the service does not write, and what
// counts is that both routes treat them alike.
TEST(VaultRecordFields, DocumentBodiesWithOtherTypesAndShapes) {
  struct Case {
    const char* name;
    std::function<void(Value*)> build;
  } cases[] = {
      {"4-byte size and runs",
       [](Value* d) {
         placeString__value(d, "sFile", "x", nullptr);
         // A negative number in the 32-bit form, where the two routes could differ in how they
         // extend the sign.
         placeInt__value(d, "nSize", -1, nullptr);
         placeIntAt__value(placeArray__value(d, "rgOffsets", 9, nullptr), 0, -2, nullptr);
         placeIntAt__value(placeArray__value(d, "rgExtents", 9, nullptr), 0, 3, nullptr);
       }},
      {"size as text",
       [](Value* d) {
         placeString__value(d, "sFile", "x", nullptr);
         placeString__value(d, "nSize", "5", nullptr);
       }},
      {"size as real and runs as a dictionary",
       [](Value* d) {
         placeString__value(d, "sFile", "x", nullptr);
         placeReal__value(d, "nSize", 5.0, nullptr);
         placeInt64__value(placeDict__value(d, "rgOffsets", nullptr), "0", 1, nullptr);
       }},
      {"folder as a number, a boolean time",
       [](Value* d) {
         placeInt__value(d, "sFolder", 1, nullptr);
         placeString__value(d, "sFile", "x", nullptr);
         placeInt64__value(d, "nSize", 9, nullptr);
         placeBool__value(d, "dtModf", true, nullptr);
         placeInt64At__value(placeArray__value(d, "rgOffsets", 9, nullptr), 0, 1, nullptr);
         placeInt64At__value(placeArray__value(d, "rgExtents", 9, nullptr), 0, 1, nullptr);
       }},
      {"record keys one level down",
       [](Value* d) {
         Value* inner = placeDict__value(d, "inner", nullptr);
         // The record's keys sit in an inner dictionary here. A reader that goes through the bytes
         // in order must not mistake them for keys of the top one.
         placeString__value(inner, "sNsPath", "mps/cb/func1", nullptr);
         placeString__value(inner, "sFile", "x", nullptr);
         placeInt64__value(inner, "nSize", 9, nullptr);
       }},
      {"a path with a wrapping index",
       [](Value* d) { placeString__value(d, "sNsPath", "mps/cb/func100000001", nullptr); }},
      {"no keys at all", [](Value*) {}},
  };
  for (const Case& c : cases) Agreed(DocumentBody(c.build), c.name);
}

// A record of raw objects around `extra` entries (added last, so they win
// over the record's own keys).
Bytes RawRecord(RawPlist& p, const std::vector<std::pair<int, int>>& extra, bool record = true) {
  // The objects of `extra` were added by the caller before this runs, so they come first in the
  // body. That does no harm, as entries refer to objects by number and the order of the dictionary
  // is the order of this vector.
  std::vector<std::pair<int, int>> entries;
  if (record) {
    // Index 31, the last valid slot, and two runs: start 5 with length 1, start 6 with length 2.
    entries = {p.Entry("sNsPath", p.Text("mps/cb/func0000001f")),
               p.Entry("sFolder", p.Text("/d")),
               p.Entry("sFile", p.Text("f.txt")),
               p.Entry("nSize", p.Int(77, 8)),
               p.Entry("dtModf", p.Int(1234, 4)),
               p.Entry("rgOffsets", p.Array({p.Int(5, 8), p.Int(6, 8)})),
               p.Entry("rgExtents", p.Array({p.Int(1, 8), p.Int(2, 8)}))};
  }
  entries.insert(entries.end(), extra.begin(), extra.end());
  return p.Finish(p.Dict(entries));
}

TEST(VaultRecordFields, HandMadeListsAgreeWithTheirDocuments) {
  struct Case {
    const char* name;
    std::function<Bytes(RawPlist&)> body;
    // An agreement alone would also hold if both routes refused a body by mistake. These two
    // columns rule that out.
    bool read;  // what the document route answers, so the table checks itself
    bool hasFile;
  } cases[] = {
      {"the record", [](RawPlist& p) { return RawRecord(p, {}); }, true, true},
      {"name given twice, then as a number",
       [](RawPlist& p) { return RawRecord(p, {p.Entry("sFile", p.Int(3, 1))}); }, true, false},
      {"name given twice, the last wins",
       [](RawPlist& p) { return RawRecord(p, {p.Entry("sFile", p.Text("second"))}); }, true, true},
      {"a skipped value changes nothing",
       [](RawPlist& p) {
         // Null and date objects are skipped along with their keys, so the earlier "f.txt" and 77
         // stay in force and the file is found.
         return RawRecord(p, {p.Entry("sFile", p.Null()), p.Entry("nSize", p.Date())});
       },
       true, true},
      {"sizes of 1, 2 and 4 bytes and a negative 8-byte one",
       [](RawPlist& p) {
         // The last entries count: FFFFFFFF in four bytes for the size and eight bytes of ones for
         // the time. Both have the top bit set, where signed and unsigned reading part.
         return RawRecord(p,
                          {p.Entry("nSize", p.Int(0xFF, 1)), p.Entry("dtModf", p.Int(0xFFFF, 2)),
                           p.Entry("nSize", p.Int(0xFFFFFFFF, 4)), p.Entry("dtModf", p.Int(UINT64_MAX, 8))});
       },
       true, true},
      {"size as a real", [](RawPlist& p) { return RawRecord(p, {p.Entry("nSize", p.Real(77))}); }, true,
       false},
      {"size as a boolean", [](RawPlist& p) { return RawRecord(p, {p.Entry("nSize", p.Bool(true))}); }, true,
       false},
      {"folder as a dictionary",
       [](RawPlist& p) { return RawRecord(p, {p.Entry("sFolder", p.Dict({p.Entry("a", p.Int(1, 1))}))}); },
       true, true},
      {"runs as a dictionary",
       [](RawPlist& p) { return RawRecord(p, {p.Entry("rgOffsets", p.Dict({p.Entry("0", p.Int(1, 8))}))}); },
       true, false},
      {"runs given twice",
       [](RawPlist& p) { return RawRecord(p, {p.Entry("rgExtents", p.Array({p.Int(9, 1)}))}); }, true, true},
      {"runs then a number", [](RawPlist& p) { return RawRecord(p, {p.Entry("rgOffsets", p.Int(1, 8))}); },
       true, false},
      {"overwritten", [](RawPlist& p) { return RawRecord(p, {p.Entry("fOverwritten", p.Bool(true))}); }, true,
       true},
      {"overwritten, then not",
       [](RawPlist& p) {
         // The table's columns do not show the condition. It is compared between the routes inside
         // Agreed, as in the next two cases.
         return RawRecord(p, {p.Entry("fOverwritten", p.Bool(true)), p.Entry("fOverwritten", p.Bool(false))});
       },
       true, true},
      {"overwritten as a number or a dictionary",
       [](RawPlist& p) {
         return RawRecord(p, {p.Entry("fOverwritten", p.Bool(true)), p.Entry("fOverwritten", p.Int(1, 1))});
       },
       true, true},
      {"overwritten, then as a dictionary",
       [](RawPlist& p) {
         return RawRecord(p, {p.Entry("fOverwritten", p.Bool(true)),
                              p.Entry("fOverwritten", p.Dict({p.Entry("a", p.Int(1, 1))}))});
       },
       true, true},
      {"a content check of every integer width, the last wins",
       [](RawPlist& p) {
         // The last value has its top bit and its lowest bit set, so losing the sign or going
         // through a double would change it.
         return RawRecord(p,
                          {p.Entry("nContentCheck2", p.Int(0xFF, 1)), p.Entry("nContentCheck2", p.Int(7, 2)),
                           p.Entry("nContentCheck2", p.Int(0xFFFFFFFF, 4)),
                           p.Entry("nContentCheck2", p.Int(0x8000000000000001ull, 8))});
       },
       true, true},
      {"a content check of the earlier kind, under its own key, between two of this kind",
       [](RawPlist& p) {
         // The bare key stands between two entries of the longer one and must not disturb them:
         // the last "nContentCheck2", 11, is the one that counts.
         return RawRecord(p, {p.Entry("nContentCheck2", p.Int(9, 8)), p.Entry("nContentCheck", p.Int(5, 8)),
                              p.Entry("nContentCheck2", p.Int(11, 8))});
       },
       true, true},
      {"only a content check of the earlier kind",
       [](RawPlist& p) { return RawRecord(p, {p.Entry("nContentCheck", p.Int(5, 8))}); }, true, true},
      {"a check of kind 3 of every integer width, the last wins",
       [](RawPlist& p) {
         // The last value is four bytes of ones, so how it is widened to 64 bits shows in the
         // check.
         return RawRecord(p,
                          {p.Entry("nContentCheck3", p.Int(0xFF, 1)), p.Entry("nContentCheck3", p.Int(7, 2)),
                           p.Entry("nContentCheck3", p.Int(0xFFFFFFFF, 4))});
       },
       true, true},
      {"checks of both kinds, kind 3 first",
       [](RawPlist& p) {
         return RawRecord(p,
                          {p.Entry("nContentCheck3", p.Int(9, 8)), p.Entry("nContentCheck2", p.Int(11, 8))});
       },
       true, true},
      {"a check of kind 3, then as a text, beside one of kind 2",
       [](RawPlist& p) {
         // The last entry for kind 3 is not an integer, while kind 2 has a usable 4. Whatever the
         // document route makes of this, the fields route must do the same.
         return RawRecord(p, {p.Entry("nContentCheck2", p.Int(4, 8)), p.Entry("nContentCheck3", p.Int(5, 8)),
                              p.Entry("nContentCheck3", p.Text("5"))});
       },
       true, true},
      {"a content check, then as a text",
       [](RawPlist& p) {
         return RawRecord(p,
                          {p.Entry("nContentCheck2", p.Int(5, 8)), p.Entry("nContentCheck2", p.Text("5"))});
       },
       true, true},
      {"runs with skipped objects, a real and a nested array",
       [](RawPlist& p) {
         // Whether a skipped object leaves a gap decides which start is paired with which length.
         // The odd objects stand at different places in the two arrays, so a difference between
         // the routes would change the runs.
         return RawRecord(p, {p.Entry("rgOffsets", p.Array({p.Int(1, 8), p.Null(), p.Int(2, 2), p.Date(),
                                                            p.Int(3, 4), p.Real(4), p.Int(5, 8)})),
                              p.Entry("rgExtents", p.Array({p.Int(1, 8), p.Array({p.Int(7, 1)}), p.Int(3, 8),
                                                            p.Int(4, 8)}))});
       },
       true, true},
      {"runs stopped by a string or a boolean first",
       [](RawPlist& p) {
         // The first element already ends the reading of the array, so the 2 behind the text does
         // not count and there is no run left for a file.
         return RawRecord(p, {p.Entry("rgOffsets", p.Array({p.Text("1"), p.Int(2, 8)})),
                              p.Entry("rgExtents", p.Array({p.Bool(false)}))});
       },
       true, false},
      {"texts in UTF-16, keys too",
       [](RawPlist& p) {
         // D83D DE00 is a valid surrogate pair, while D800 before a space stands alone, so both
         // decodings are covered. The keys must match their one-byte spelling, and 0000000A is
         // index 10.
         return RawRecord(p, {{p.Utf16(u"sFile"), p.Utf16(u"\xD83D\xDE00 \xD800 x")},
                              {p.Utf16(u"sNsPath"), p.Utf16(u"mps/cb/func0000000A")}});
       },
       true, true},
      {"a key that is no text is skipped",
       [](RawPlist& p) {
         // Integers as keys are passed over with their values, one of which is a text and one a
         // number.
         return RawRecord(p, {{p.Int(1, 1), p.Text("x")}, {p.Int(2, 1), p.Int(3, 1)}});
       },
       true, true},
      {"a key with a zero byte is another key",
       [](RawPlist& p) { return RawRecord(p, {p.Entry(std::string_view("sFile\0", 6), p.Int(1, 1))}); }, true,
       true},
      {"no path", [](RawPlist& p) { return RawRecord(p, {p.Entry("sNsPath", p.Int(1, 1))}); }, true, true},
      {"containers 20 deep",
       [](RawPlist& p) { return RawRecord(p, {p.Entry("deep", p.Nested(p.Int(1, 1), 19))}); }, true, true},
      {"containers 21 deep",
       [](RawPlist& p) { return RawRecord(p, {p.Entry("deep", p.Nested(p.Int(1, 1), 20))}); }, false, false},
      {"21 deep inside the runs",
       [](RawPlist& p) {
         // The top dictionary counts as a level: with it and the "rgOffsets" array, 19 nested
         // arrays make 21, one more than allowed. In the "deep" cases 19 arrays make 20 and pass,
         // 20 make 21 and fail.
         const int inner = p.Nested(p.Int(1, 1), 19);
         return RawRecord(p, {p.Entry("rgOffsets", p.Array({p.Int(1, 8), inner}))});
       },
       false, false},
      {"a reference back to an ancestor",
       [](RawPlist& p) {
         // The index has to be known before the bytes are written, because the array's second
         // element is the array itself. A reader that followed it without a limit would not come
         // to an end.
         const int loop = p.Reserve();
         p.Set(loop, p.ArrayBytes({p.Int(1, 1), loop}));
         return RawRecord(p, {p.Entry("rgOffsets", loop)});
       },
       false, false},
      {"a reference past the objects",
       [](RawPlist& p) {
         // The record has about 20 objects, so reference 200 lies past the offset table's entries.
         return RawRecord(p, {{p.Text("k"), 200}});
       },
       false, false},
      {"the top is an array",
       [](RawPlist& p) {
         // The array holds the same objects as an entry of a record would, yet without a
         // dictionary at the top there are no keys to read.
         return p.Finish(p.Array({p.Text("sFile"), p.Int(1, 1)}));
       },
       false, false},
      {"the top is a text", [](RawPlist& p) { return p.Finish(p.Text("sFile")); }, false, false},
      {"an empty dictionary", [](RawPlist& p) { return RawRecord(p, {}, false); }, true, false},
      {"an empty body", [](RawPlist&) { return Bytes{}; }, true, false},
      {"a short body", [](RawPlist&) { return Bytes{'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xD0}; }, false,
       false},
      {"a truncated record",
       [](RawPlist& p) {
         // The trailer is found from the end of the body. With 7 bytes gone, the last 32 bytes
         // begin inside the objects' offset table and their numbers no longer fit.
         Bytes bytes = RawRecord(p, {});
         bytes.resize(bytes.size() - 7);
         return bytes;
       },
       false, false},
  };
  for (const Case& c : cases) {
    // A new list for each case, as objects pile up in it and would shift the references of the
    // next one.
    RawPlist plist;
    const Outcome outcome = Agreed(c.body(plist), c.name);
    EXPECT_EQ(outcome.read, c.read) << c.name;
    EXPECT_EQ(outcome.hasFile, c.hasFile) << c.name;
  }
}

// Every byte of a few bodies changed to a few values: whatever the damage
// does, both routes give the same outcome.
TEST(VaultRecordFields, DamagedBodiesAgreeWithTheirDocuments) {
  RawPlist plist;
  const Bytes bodies[] = {ServiceBody("/docs/sub", "name.txt", {1, 2, 3, 4}), RawRecord(plist, {})};
  size_t disagreements = 0;
  for (const Bytes& body : bodies) {
    for (size_t at = 0; at < body.size(); ++at) {
      // Adding 0x10 changes the upper half of a byte, the object type in a marker: 0x50 becomes
      // 0x60, a text of bytes turned into UTF-16. Flipping the low bit changes a width or count:
      // 0x13 becomes 0x12. A value equal to the old byte just repeats the intact body.
      for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, static_cast<uint8_t>(body[at] ^ 0x01),
                            static_cast<uint8_t>(body[at] + 0x10)}) {
        Bytes damaged = body;
        damaged[at] = value;
        // The count goes up only on a mismatch, since && stops before it otherwise. The first five
        // are reported in detail, and the total is checked after the loops.
        if (ThroughFields(damaged) != ThroughDocument(damaged) && ++disagreements <= 5)
          ADD_FAILURE() << "byte " << at << " set to " << int{value};
      }
    }
  }
  EXPECT_EQ(disagreements, 0u);
}

}  // namespace
}  // namespace qx
