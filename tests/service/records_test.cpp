// Record encodings written by hand from the layout tables, decoder
// rejections, the path split, the texts, times and the record dictionary.
#include <algorithm>

#include <gtest/gtest.h>

#include "common/bplist/bplist.h"
#include "common/byte_order.h"
#include "common/value/value.h"
#include "service/store/dead_record_dict.h"
#include "service/store/record_text.h"
#include "service/store/records.h"

namespace qx::service {
namespace {

// The list holds int rather than uint8_t so that character literals, values such as 0xED and int
// variables such as the k used further down fit in the braces without a cast. Each number is then
// narrowed to one byte, so callers must keep to 0 to 255.
std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
  return std::vector<uint8_t>(list.begin(), list.end());
}
std::vector<uint8_t> Text(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }
// Joins the parts in the order given, with nothing between them, so an expected encoding can be
// spelled field by field. An empty part adds nothing.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(RecordEncoding, LiveKeyAndRecordInBothByteOrders) {
  ErrorState state;
  std::vector<uint8_t> key, value;
  // A live key is the folder and then the name, each behind its own 4-byte length. Only the
  // lengths depend on the byte order: 10 is 10, 0, 0, 0 here and 0, 0, 0, 10 in the swapped form,
  // while the text bytes stay as they are.
  ASSERT_TRUE(EncodeLiveKey({"/Docs/2014", "report.txt"}, false, &key, &state));
  EXPECT_EQ(key, Cat({Bytes({10, 0, 0, 0}), Text("/Docs/2014"), Bytes({10, 0, 0, 0}), Text("report.txt")}));
  ASSERT_TRUE(EncodeLiveKey({"/Docs/2014", "report.txt"}, true, &key, &state));
  EXPECT_EQ(key, Cat({Bytes({0, 0, 0, 10}), Text("/Docs/2014"), Bytes({0, 0, 0, 10}), Text("report.txt")}));

  // The numbers have a different value in each byte, so a field written at the wrong width, at the
  // wrong place or in the wrong order shows up in the comparison. The second run's start fills all
  // 8 bytes for the same reason.
  LiveRecord record{kLiveKindFile, 0x1122334455, 0x01020304, {{100, 8}, {0x0102030405060708, 1}}};
  ASSERT_TRUE(EncodeLiveRecord(record, false, &value, &state));
  // Read in order: a 4-byte kind (8), the 8-byte size, the 4-byte time, a 4-byte run count (2),
  // then start and length of 8 bytes each for both runs. That is 4 + 8 + 4 + 4 = 20 fixed bytes
  // and 16 per run, 52 in total.
  EXPECT_EQ(value, Bytes({8, 0, 0,   0, 0x55, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 4, 3, 2, 1, 2, 0,
                          0, 0, 100, 0, 0,    0,    0,    0,    0,    0, 8, 0, 0, 0, 0, 0, 0, 0,
                          8, 7, 6,   5, 4,    3,    2,    1,    1,    0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(value.size(), 20u + 16 * 2);
  LiveRecord back;
  ASSERT_TRUE(DecodeLiveRecord(value, false, &back, &state));
  EXPECT_EQ(back, record);

  ASSERT_TRUE(EncodeLiveRecord(record, true, &value, &state));
  // Only the kind, size and time are compared byte by byte in the swapped form. The count and the
  // runs are covered by the decode that follows, which would not give the same record if their
  // order were mixed.
  EXPECT_EQ(std::vector<uint8_t>(value.begin(), value.begin() + 16),
            Bytes({0, 0, 0, 8, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 1, 2, 3, 4}));
  ASSERT_TRUE(DecodeLiveRecord(value, true, &back, &state));
  EXPECT_EQ(back, record);

  // A live record may have no runs: it is then just the 20 fixed bytes with a count of 0. Dead
  // records differ, since their key is taken from a run.
  LiveRecord folder{kLiveKindFolder, 0, 7, {}};
  ASSERT_TRUE(EncodeLiveRecord(folder, false, &value, &state));
  EXPECT_EQ(value.size(), 20u);
}

TEST(RecordEncoding, DeadRecordKeyIsTheFirstRunStart) {
  ErrorState state;
  // The first run starts at 0x0A0B, which is 2571 and larger than the 50 and 90 after it. The key
  // therefore has to come from the first run in list order; picking the lowest start would give 50
  // and fail the check below.
  DeadRecord record{"/Docs", "a.jpg", 12345, 1700000000, {{0x0A0B, 3}, {50, 2}, {90, 1}}};
  std::vector<uint8_t> key, value;
  ASSERT_TRUE(EncodeDeadRecord(record, false, &key, &value, &state));
  EXPECT_EQ(key, Bytes({0x0B, 0x0A, 0, 0, 0, 0, 0, 0}));
  // The 32 is the 8-byte key plus 24 fixed bytes in the value: two text lengths of 4, the size of
  // 8, the time of 4 and the run count of 4. With two 5-byte texts and three runs of 16 that makes
  // 90. The first start is stored twice, in the key and again in the value's run list.
  EXPECT_EQ(key.size() + value.size(), 32u + 5 + 5 + 48) << "32 + folder + name + 16 per run";
  EXPECT_EQ(std::vector<uint8_t>(value.begin(), value.begin() + 9),
            Cat({Bytes({5, 0, 0, 0}), Text("/Docs")}));
  DeadRecord back;
  ASSERT_TRUE(DecodeDeadRecord(key, value, false, &back, &state));
  EXPECT_EQ(back, record);

  ASSERT_TRUE(EncodeDeadRecord(record, true, &key, &value, &state));
  EXPECT_EQ(key, Bytes({0, 0, 0, 0, 0, 0, 0x0A, 0x0B}));
  ASSERT_TRUE(DecodeDeadRecord(key, value, true, &back, &state));
  EXPECT_EQ(back, record);

  // Without a run there is no start to build the key from, so encoding has to fail with a code and
  // a text instead of producing a key that other such records would share.
  DeadRecord no_runs{"/", "x", 1, 1, {}};
  EXPECT_FALSE(EncodeDeadRecord(no_runs, false, &key, &value, &state));
  EXPECT_EQ(state.code, 28);
  EXPECT_EQ(state.text(), "Incorrect size in placeDead__metadb_blob.");
}

// The content check follows the runs as a trailer with its kind; what comes
// before it is byte for byte the form earlier builds write, and read, since
// every reader ignores the bytes after the last run. A check keeps its kind
// through a write and a read: kind 2 (what the previous build wrote) as kind
// 2, kind 3 (what new records get) as kind 3.
TEST(RecordEncoding, ContentCheckTrailsTheRunsWithItsKindInBothByteOrders) {
  ErrorState state;
  for (const uint32_t kind : {kWholeTo256KiBContentCheckKind, kContentCheckKind}) {
    // The kind is converted to int first because a uint32_t variable inside a braced list of int
    // would be a narrowing conversion, which does not compile.
    const int k = static_cast<int>(kind);
    // The trailer is 16 bytes: a 4-byte tag, the 4-byte kind and the 8-byte check. The tag is
    // swapped like a number too, which is why it reads QXCK in one order and KCXQ in the other.
    const std::vector<uint8_t> trailerLe = Bytes({'Q', 'X', 'C', 'K', k, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1});
    const std::vector<uint8_t> trailerBe = Bytes({'K', 'C', 'X', 'Q', 0, 0, 0, k, 1, 2, 3, 4, 5, 6, 7, 8});
    for (const bool swapped : {false, true}) {
      SCOPED_TRACE(testing::Message() << (swapped ? "byte-swapped" : "little-endian") << ", kind " << kind);
      const std::vector<uint8_t>& trailer = swapped ? trailerBe : trailerLe;
      LiveRecord plain{kLiveKindFile, 9000, 7, {{100, 3}}};
      LiveRecord checked = plain;
      checked.content_check = KindedContentCheck{kind, 0x0102030405060708ull};
      std::vector<uint8_t> earlier, value;
      // The same record is encoded without and with a check, and the second result must be the
      // first plus the trailer. This also pins the run count: it counts the runs alone and does
      // not change when a trailer follows.
      ASSERT_TRUE(EncodeLiveRecord(plain, swapped, &earlier, &state));
      ASSERT_TRUE(EncodeLiveRecord(checked, swapped, &value, &state));
      EXPECT_EQ(value, Cat({earlier, trailer}));
      LiveRecord back;
      ASSERT_TRUE(DecodeLiveRecord(value, swapped, &back, &state));
      EXPECT_EQ(back, checked);
      // The record decoded into still holds the check from the decode just before. The decoder
      // must therefore clear the field when no trailer is found; leaving it untouched would attach
      // one file's check to another. The dead record below is reused in the same way.
      ASSERT_TRUE(DecodeLiveRecord(earlier, swapped, &back, &state));
      EXPECT_EQ(back.content_check, std::nullopt);

      DeadRecord dead{"/Docs", "a.jpg", 9000, 1700000000, {{100, 3}}};
      std::vector<uint8_t> key, earlierKey, deadValue, earlierValue;
      ASSERT_TRUE(EncodeDeadRecord(dead, swapped, &earlierKey, &earlierValue, &state));
      dead.content_check = KindedContentCheck{kind, 0x0102030405060708ull};
      ASSERT_TRUE(EncodeDeadRecord(dead, swapped, &key, &deadValue, &state));
      // The check has no part in the key, so a record can gain or lose one and still be found
      // under the same first run start.
      EXPECT_EQ(key, earlierKey);
      EXPECT_EQ(deadValue, Cat({earlierValue, trailer}));
      DeadRecord deadBack;
      ASSERT_TRUE(DecodeDeadRecord(key, deadValue, swapped, &deadBack, &state));
      EXPECT_EQ(deadBack, dead);
      ASSERT_TRUE(DecodeDeadRecord(earlierKey, earlierValue, swapped, &deadBack, &state));
      EXPECT_EQ(deadBack.content_check, std::nullopt);
    }
  }
  // A kind 3 trailer in little-endian order, needed after the loop to build a copy that is one
  // byte short.
  const std::vector<uint8_t> trailerLe = Bytes({'Q', 'X', 'C', 'K', 3, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1});

  // A live record the previous build wrote, byte for byte, with its check
  // of kind 2: it keeps that check and its kind, and is written back as it
  // was (its file's bytes are compared as kind 2 covers them).
  const std::vector<uint8_t> kindTwoLive =
      Cat({Bytes({8, 0, 0, 0}), Bytes({0x00, 0x60, 0x09, 0, 0, 0, 0, 0}), Bytes({7, 0, 0, 0}),
           Bytes({1, 0, 0, 0}), Bytes({100, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}),
           Bytes({'Q', 'X', 'C', 'K', 2, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1})});
  LiveRecord kindTwo;
  ASSERT_TRUE(DecodeLiveRecord(kindTwoLive, false, &kindTwo, &state)) << state.text();
  // The size bytes 0x00, 0x60, 0x09 are 0x096000, that is 614400 or 600 * 1024. Comparing the
  // whole record shows that the trailer was taken as a check and that the fields before it were
  // not shifted.
  EXPECT_EQ(kindTwo, (LiveRecord{kLiveKindFile,
                                 600 * 1024,
                                 7,
                                 {{100, 3}},
                                 KindedContentCheck{kWholeTo256KiBContentCheckKind, 0x0102030405060708ull}}));
  std::vector<uint8_t> kindTwoBack;
  ASSERT_TRUE(EncodeLiveRecord(kindTwo, false, &kindTwoBack, &state));
  EXPECT_EQ(kindTwoBack, kindTwoLive);

  // Bytes after the runs that are no whole check of a known kind are
  // passed over: the record reads, without a check. Among them the check
  // earlier builds stored (kind 1, both ends only), and one of a kind this
  // build does not compute: its file comes back unverified.
  std::vector<uint8_t> earlier;
  ASSERT_TRUE(EncodeLiveRecord({kLiveKindFile, 9000, 7, {{100, 3}}}, false, &earlier, &state));
  // Appends a tail to the valid record without a check, so each case below differs from a good
  // record only after its last run.
  auto with = [&](std::vector<uint8_t> tail) { return Cat({earlier, tail}); };
  // Each tail breaks one condition: a single stray byte, a trailer cut to 15 of its 16 bytes, the
  // kinds 1, 0 and 4, a kind 3 stored in the other byte order (read here as 0x03000000), and a tag
  // with a wrong last letter in front of kinds 2 and 3. A decoder that skipped one of these tests
  // would return a check for that case.
  const std::vector<std::vector<uint8_t>> notChecks = {
      with(Bytes({0xEE})),
      with(std::vector<uint8_t>(trailerLe.begin(), trailerLe.end() - 1)),
      with(Cat({Bytes({'Q', 'X', 'C', 'K', 1, 0, 0, 0}), Bytes({1, 2, 3, 4, 5, 6, 7, 8})})),
      with(Cat({Bytes({'Q', 'X', 'C', 'K', 0, 0, 0, 0}), Bytes({1, 2, 3, 4, 5, 6, 7, 8})})),
      with(Cat({Bytes({'Q', 'X', 'C', 'K', 4, 0, 0, 0}), Bytes({1, 2, 3, 4, 5, 6, 7, 8})})),
      with(Cat({Bytes({'Q', 'X', 'C', 'K', 0, 0, 0, 3}), Bytes({1, 2, 3, 4, 5, 6, 7, 8})})),
      with(Cat({Bytes({'Q', 'X', 'C', 'J', 2, 0, 0, 0}), Bytes({1, 2, 3, 4, 5, 6, 7, 8})})),
      with(Cat({Bytes({'Q', 'X', 'C', 'J', 3, 0, 0, 0}), Bytes({1, 2, 3, 4, 5, 6, 7, 8})})),
  };
  for (const auto& bytes : notChecks) {
    LiveRecord back;
    ASSERT_TRUE(DecodeLiveRecord(bytes, false, &back, &state));
    EXPECT_EQ(back.content_check, std::nullopt) << bytes.size();
    // The runs must survive as well: an unusable tail costs the record its check and nothing else.
    EXPECT_EQ(back.runs, (std::vector<service::Run>{{100, 3}}));
  }
  // A dead record an earlier build wrote, byte for byte, with its check of
  // kind 1: it reads whole, without a check, and is written back without.
  const std::vector<uint8_t> earlierKey = Bytes({100, 0, 0, 0, 0, 0, 0, 0});
  // The fields can be checked by hand: 0x28, 0x23 is 0x2328, the size 9000, and 0x00, 0xF1, 0x53,
  // 0x65 is 0x6553F100, the time 1700000000. The key above holds 100, the start of the single run.
  const std::vector<uint8_t> earlierDead =
      Cat({Bytes({5, 0, 0, 0}), Text("/Docs"), Bytes({5, 0, 0, 0}), Text("a.jpg"),
           Bytes({0x28, 0x23, 0, 0, 0, 0, 0, 0}), Bytes({0x00, 0xF1, 0x53, 0x65}), Bytes({1, 0, 0, 0}),
           Bytes({100, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}),
           Bytes({'Q', 'X', 'C', 'K', 1, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1})});
  DeadRecord earlierRecord;
  ASSERT_TRUE(DecodeDeadRecord(earlierKey, earlierDead, false, &earlierRecord, &state)) << state.text();
  EXPECT_EQ(earlierRecord, (DeadRecord{"/Docs", "a.jpg", 9000, 1700000000, {{100, 3}}}));
  std::vector<uint8_t> key, value;
  ASSERT_TRUE(EncodeDeadRecord(earlierRecord, false, &key, &value, &state));
  EXPECT_EQ(key, earlierKey);
  // Writing the record back drops exactly the 16 trailer bytes, because the decoded record carries
  // no check to write. Everything before them has to stay identical.
  EXPECT_EQ(value, std::vector<uint8_t>(earlierDead.begin(), earlierDead.end() - 16));
}

TEST(RecordDecoding, DamagedRecordsAreRejected) {
  std::vector<uint8_t> good_live;
  std::vector<uint8_t> dead_key, good_dead;
  ErrorState state;
  ASSERT_TRUE(EncodeLiveRecord({kLiveKindFile, 10, 1, {{1, 1}, {2, 2}}}, false, &good_live, &state));
  ASSERT_TRUE(EncodeDeadRecord({"/f", "n", 10, 1, {{1, 1}}}, false, &dead_key, &good_dead, &state));

  struct LiveCase {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // Offset 16 is the run count, after the kind (4), the size (8) and the time (4). The copy keeps
  // its two runs and only claims a different number of them.
  auto claims = [&](uint32_t count) {
    auto v = good_live;
    StoreLe32(v.data() + 16, count);
    return v;
  };
  // Three runs would need 68 bytes where the item has 52. The count near 2^32 guards the
  // arithmetic: 20 + 16 * 0xFFFFFFFF wraps to 4 in 32 bits, which would seem to fit, so the size
  // has to be worked out in a wider type or by division. The 15-byte case ends inside the time
  // field.
  LiveCase live_cases[] = {
      {"run count beyond the item", claims(3)},
      {"run count near 2^32", claims(0xFFFFFFFF)},
      {"missing fixed field", std::vector<uint8_t>(good_live.begin(), good_live.begin() + 15)},
      {"empty", {}},
  };
  for (const auto& c : live_cases) {
    LiveRecord record;
    // A new error state for each case, so that a code left by an earlier failure cannot satisfy
    // the checks.
    ErrorState s;
    EXPECT_FALSE(DecodeLiveRecord(c.bytes, false, &record, &s)) << c.name;
    EXPECT_EQ(s.code, 25) << c.name;
    EXPECT_EQ(s.text(), "Incorrect live record in Pellisk.") << c.name;
  }
  // Bytes after the last run are ignored.
  auto longer = good_live;
  longer.push_back(0xEE);
  LiveRecord record;
  EXPECT_TRUE(DecodeLiveRecord(longer, false, &record, &state));

  LiveKey key;
  ErrorState s;
  // The length says 5 but only two bytes follow, so the folder must be refused before it is read.
  // Keys report the same text as records.
  EXPECT_FALSE(DecodeLiveKey(Bytes({5, 0, 0, 0, '/', 'a'}), false, &key, &s)) << "folder runs past the end";
  EXPECT_EQ(s.text(), "Incorrect live record in Pellisk.");

  struct DeadCase {
    const char* name;
    std::vector<uint8_t> key, value;
  } dead_cases[] = {
      {"key too short", Bytes({1, 2, 3}), good_dead},
      {"name length past the end", dead_key,
       [&] {
         auto v = good_dead;
         // The value starts with a 4-byte length and the two bytes of "/f", so offset 6 is the low
         // byte of the name length. Setting it to 200 points far beyond the 43 bytes of the value.
         v[6] = 200;
         return v;
       }()},
      {"no runs", dead_key,
       [&] {
         auto v = good_dead;
         // Offset 23 is the low byte of the run count: 4 + 2 for the folder, 4 + 1 for the name, 8
         // for the size and 4 for the time come before it. The count goes from 1 to 0, and a dead
         // record without runs is refused on reading as it is on writing.
         v[23] = 0;
         return v;
       }()},
      {"cut in the runs", dead_key, std::vector<uint8_t>(good_dead.begin(), good_dead.end() - 1)},
  };
  for (const auto& c : dead_cases) {
    DeadRecord dead;
    ErrorState d;
    EXPECT_FALSE(DecodeDeadRecord(c.key, c.value, false, &dead, &d)) << c.name;
    EXPECT_EQ(d.text(), "Incorrect dead record in Pellisk.") << c.name;
  }
}

TEST(RecordEncoding, FlatDeadRecordsRoundTripAndRejectTruncation) {
  std::vector<uint8_t> batch;
  DeadRecord first{"/a", "one", 1, 2, {{3, 4}}};
  DeadRecord second{"/", "two", 5, 6, {{7, 8}, {9, 10}}};
  // Flat records stand back to back in one buffer with no separate key and no count of records.
  // The two differ in text lengths and run counts, so the reader has to find the border from the
  // first record's own fields.
  AppendFlatDeadRecord(first, &batch);
  AppendFlatDeadRecord(second, &batch);
  ErrorState state;
  // The reader takes its starting place from this variable and moves it past the record it read.
  // After the last record it equals the buffer size, which is how a caller can tell that the batch
  // is used up.
  size_t position = 0;
  DeadRecord got;
  ASSERT_TRUE(ReadFlatDeadRecord(batch, &position, &got, &state));
  EXPECT_EQ(got, first);
  ASSERT_TRUE(ReadFlatDeadRecord(batch, &position, &got, &state));
  EXPECT_EQ(got, second);
  EXPECT_EQ(position, batch.size());
  // Dropping one byte damages only the second record. The first must still read, since a record is
  // judged by its own bytes and not by the state of the whole batch.
  batch.pop_back();
  position = 0;
  ASSERT_TRUE(ReadFlatDeadRecord(batch, &position, &got, &state));
  EXPECT_FALSE(ReadFlatDeadRecord(batch, &position, &got, &state));
  EXPECT_EQ(state.code, 28);
  EXPECT_EQ(state.text(), "Serialization is broken.");
}

TEST(RecordPath, SplitsIntoFolderAndName) {
  // The cut is made at the last separator, and backslashes in the folder come out as slashes:
  // \Docs\2014\report.txt gives /Docs/2014 and report.txt. One trailing separator is dropped
  // first, so /x/y/ gives /x and y. An item directly under the root has the folder "/", while a
  // path with no separator has an empty folder, and the two must stay distinct.
  struct Case {
    std::u16string path;
    std::string folder, name;
  } cases[] = {
      {u"\\Docs\\2014\\report.txt", "/Docs/2014", "report.txt"},
      {u"\\notes.txt", "/", "notes.txt"},
      {u"\\A\\", "/", "A"},
      {u"/x/y/", "/x", "y"},
      {u"plain", "", "plain"},
      {u"\\", "/", ""},
      {u"\\archive.tar.gz", "/", "archive.tar.gz"},
  };
  for (const Case& c : cases) {
    LiveKey key = SplitRecordPath(std::u16string_view(c.path));
    EXPECT_EQ(key.folder, c.folder) << key.name;
    EXPECT_EQ(key.name, c.name);
  }
}

TEST(RecordText, UnitsAreEncodedOneByOneAndReadBack) {
  // U+1F600 as a surrogate pair: two 3-byte sequences.
  const std::u16string smiley = u"a\U0001F600\u00e9\u4e2d";
  // The pair is D83D DE00, and each half is encoded as if it were a character: ED A0 BD and ED B8
  // 80. Standard UTF-8 would use the four bytes F0 9F 98 80, so a general converter cannot replace
  // this function without changing the stored names.
  const std::string encoded = Utf16ToRecordUtf8(smiley);
  EXPECT_EQ(std::vector<uint8_t>(encoded.begin(), encoded.end()),
            Bytes({'a', 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80, 0xC3, 0xA9, 0xE4, 0xB8, 0xAD}));
  EXPECT_EQ(RecordUtf8ToUtf16(encoded), smiley);
  // Ordinary 4-byte UTF-8, as Linux names come, reads as the same pair.
  EXPECT_EQ(RecordUtf8ToUtf16("a\xF0\x9F\x98\x80"), u"a\U0001F600");
  // A broken sequence becomes one question mark however many bytes it had: the cut E4 B8 gives
  // one, and so does the overlong C0 80. A byte that cannot continue the sequence is not
  // swallowed, so C3 followed by "(" gives "?(".
  struct Bad {
    std::string bytes;
    std::u16string text;
  } bad[] = {{"ab\xE4\xB8", u"ab?"}, {"\xC3(", u"?("}, {"\xFF", u"?"}, {"\xC0\x80", u"?"}, {"\x80x", u"?x"}};
  for (const Bad& b : bad) EXPECT_EQ(RecordUtf8ToUtf16(b.bytes), b.text);
}

// File times count steps of 100 ns from 1601. 133444736000000000 / 10^7 is 13344473600 seconds,
// and taking off the 11644473600 seconds between 1601 and 1970 leaves 1700000000.
TEST(RecordText, TimesConvertLikeTheWindowsService) {
  // 2023-11-14 22:13:20 UTC.
  EXPECT_EQ(RecordTimeFromFileTime(133444736000000000ull), 1700000000u);
  // The fraction is cut off, not rounded: one nanosecond short of the next second still gives the
  // current one.
  EXPECT_EQ(RecordTimeFromTimespec({1700000000, 999999999}), 1700000000u);
  // One second before 1970: the unsigned arithmetic gives
  // ((2^64 - 1000) / 1000) mod 2^32, kept for compatibility with existing files.
  EXPECT_EQ(RecordTimeFromTimespec({-1, 0}), 1271310318u);
  // File time 0 lies before 1970, so the subtraction wraps around in 64 bits and the quotient is
  // then cut to 32 bits. The expected value is written with the same unsigned steps.
  EXPECT_EQ(RecordTimeFromFileTime(0), static_cast<uint32_t>((0 - 11644473600000ull) / 1000));
}

TEST(RecordOrder, LiveKeysCompareFoldersThenNames) {
  ErrorState state;
  // Builds the stored form of a key, because the comparison works on encoded bytes and not on
  // LiveKey values. The swapped flag must match the comparison function used, as the lengths
  // inside the key are read in that order.
  auto key = [&](const char* folder, const char* name, bool swapped = false) {
    std::vector<uint8_t> out;
    EncodeLiveKey({folder, name}, swapped, &out, &state);
    return out;
  };
  // The name "z" sorts after "a", yet the result is negative because the folders already differ.
  // Names count only when the folders are equal.
  EXPECT_LT(CompareLiveKeys(key("/a", "z"), key("/b", "a")), 0);
  EXPECT_LT(CompareLiveKeys(key("/a", "z"), key("/a/b", "a")), 0) << "prefix folder first";
  EXPECT_LT(CompareLiveKeys(key("/a", "x"), key("/a", "xy")), 0);
  // The first byte of the name is 0xC3. As a signed char it would be negative and sort before "z"
  // (0x7A); as an unsigned byte it is larger. An ordered store depends on every comparison
  // agreeing on this.
  EXPECT_GT(CompareLiveKeys(key("/a", "\xC3\xA9"), key("/a", "z")), 0) << "unsigned bytes";
  EXPECT_EQ(CompareLiveKeys(key("/a", "x"), key("/a", "x")), 0);
  // Same order as the prefix case above, on keys with big-endian lengths. Read in the wrong order,
  // the folder length 2 would become 0x02000000 and run far past the key.
  EXPECT_LT(CompareLiveKeysSwapped(key("/a", "z", true), key("/a/b", "a", true)), 0);
  // Damaged keys compare without reading past their end.
  EXPECT_NE(CompareLiveKeys(Bytes({0xFF, 0xFF, 0xFF, 0x7F, 'a'}), key("/a", "b")), 2);
  EXPECT_LT(CompareLiveKeys(Bytes({}), key("/", "")), 0);
}

TEST(DeadRecordDict, HoldsTheRecordUnderItsKeys) {
  ErrorState state;
  ValueDocument* document = createDocument__value(&state);
  ASSERT_NE(document, nullptr);
  Value* dict = createDict__value(document, 0, &state);
  // The size is above 2^32, so it is lost unless the entry is stored and read as a 64-bit number.
  DeadRecord record{"/Docs", "a.jpg", 5000000000ull, 1700000000, {{10, 3}, {50, 2}, {90, 1}}};
  ASSERT_TRUE(PlaceDeadRecordDict(record, dict, &state)) << state.text();

  std::vector<std::string> keys;
  // The key texts are copied with their stored length, so the walk does not count on a terminating
  // zero. The callback returns true to go on to the next entry.
  forEachEntry(dict, [&](DictEntry* entry) {
    keys.emplace_back(reinterpret_cast<const char*>(entry->key->text.data), entry->key->text.length);
    return true;
  });
  // The lists are compared in order, so the position of each entry is fixed along with its name.
  // The byte comparison with the flat writer further down depends on the same order.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"sFolder", "sFile", "nSize", "dtModf", "rgOffsets", "rgExtents"}));
  std::string_view folder, name;
  ASSERT_TRUE(retrieveString__value(dict, "sFolder", &folder));
  ASSERT_TRUE(retrieveString__value(dict, "sFile", &name));
  EXPECT_EQ(folder, "/Docs");
  EXPECT_EQ(name, "a.jpg");
  int64_t size = 0;
  int32_t time = 0;
  ASSERT_TRUE(retrieveInt64__value(dict, "nSize", &size));
  ASSERT_TRUE(retrieveInt__value(dict, "dtModf", &time));
  EXPECT_EQ(size, 5000000000);
  EXPECT_EQ(time, 1700000000);
  Value* offsets = nullptr;
  Value* extents = nullptr;
  // Arrays are fetched through the same call as dictionaries, so a success here does not yet say
  // which of the two was found. The array check below settles that for the offsets.
  ASSERT_TRUE(retrieveDict__value(dict, "rgOffsets", &offsets));
  ASSERT_TRUE(retrieveDict__value(dict, "rgExtents", &extents));
  EXPECT_TRUE(isArray__value(offsets));
  ASSERT_EQ(arrayLength__value(offsets), 3u);
  ASSERT_EQ(arrayLength__value(extents), 3u);
  // The two arrays run in parallel: entry i of the offsets and entry i of the extents together
  // make run i. A run left out of one of them would shift all the later pairs.
  for (uint32_t i = 0; i < 3; ++i) {
    Value* v = nullptr;
    int64_t n = 0;
    ASSERT_TRUE(retrieveChildAt__value(offsets, i, &v));
    ASSERT_TRUE(readInt__value(v, &n, 8));
    EXPECT_EQ(uint64_t(n), record.runs[i].start);
    ASSERT_TRUE(retrieveChildAt__value(extents, i, &v));
    ASSERT_TRUE(readInt__value(v, &n, 8));
    EXPECT_EQ(uint64_t(n), record.runs[i].length);
  }
  releaseDocument__value(document);
}

// A check travels under its kind's key, last: "nContentCheck2" for kind 2,
// which a program of the previous build compares as it always did, and
// "nContentCheck3" for kind 3, which such a program does not know and so
// never compares as kind 2.
TEST(DeadRecordDict, ACheckTravelsUnderItsKindsKey) {
  for (const auto& [kind, key] : {std::pair{kWholeTo256KiBContentCheckKind, "nContentCheck2"},
                                  std::pair{kContentCheckKind, "nContentCheck3"}}) {
    SCOPED_TRACE(key);
    ErrorState state;
    ValueDocument* document = createDocument__value(&state);
    ASSERT_NE(document, nullptr);
    Value* dict = createDict__value(document, 0, &state);
    // The check is 2^64 - 5, above the signed 64-bit range. The dictionary is read through a
    // signed number, where the same bits are -5, and the cast back to unsigned must restore the
    // value exactly.
    const DeadRecord record{"/Docs", "a.jpg", 600 * 1024, 17, {{10, 3}}, KindedContentCheck{kind, ~0ull - 4}};
    ASSERT_TRUE(PlaceDeadRecordDict(record, dict, &state)) << state.text();
    std::vector<std::string> keys;
    forEachEntry(dict, [&](DictEntry* entry) {
      keys.emplace_back(reinterpret_cast<const char*>(entry->key->text.data), entry->key->text.length);
      return true;
    });
    EXPECT_EQ(keys, (std::vector<std::string>{"sFolder", "sFile", "nSize", "dtModf", "rgOffsets", "rgExtents",
                                              key}));
    int64_t check = 0;
    ASSERT_TRUE(retrieveInt64__value(dict, key, &check));
    EXPECT_EQ(static_cast<uint64_t>(check), ~0ull - 4);
    releaseDocument__value(document);
  }
}

// The bytes of the notification body built through the value model.
std::vector<uint8_t> DictionaryBytes(std::string_view path, const DeadRecord& record, bool overwritten) {
  ErrorState state;
  ValueDocument* document = createDocument__value(&state);
  Value* dict = createDict__value(document, 0, &state);
  // The path goes in before the record's entries because the flat writer adds it first too. Placed
  // later, the dictionary would hold the same data but give different bytes.
  EXPECT_NE(placeString__value(dict, "sNsPath", path, &state), nullptr);
  EXPECT_TRUE(PlaceDeadRecordDict(record, dict, &state, overwritten)) << state.text();
  ByteBuffer buffer;
  EXPECT_TRUE(writeDocument__bplist(dict, &buffer, &state)) << state.text();
  releaseDocument__value(document);
  // The bytes are copied out after the document is released, so this relies on the buffer owning
  // its contents and not pointing into the document.
  return std::vector<uint8_t>(buffer.data, buffer.data + buffer.length);
}

std::vector<Run> ManyRuns(size_t count) {
  std::vector<Run> runs;
  // Starts are i * 2^32 + 7, so from the second run on they need 8-byte integers. Lengths go from
  // 1 to 300 and begin again, which mixes 1-byte and 2-byte integers and brings in repeated values
  // on the longer lists.
  for (size_t i = 0; i < count; ++i) runs.push_back({0x100000000ull * i + 7, i % 300 + 1});
  return runs;
}

// The flat writer (what enumRecords sends) and the dictionary path (what the
// client's reader and the earlier server were built against) must give the
// same bytes. One writer serves the whole table, as it serves a whole walk.
TEST(DeadRecordDict, FlatWriterBytesEqualTheDictionaryPath) {
  struct Case {
    const char* what;
    std::string path;
    DeadRecord record;
    bool overwritten = false;
  };
  const std::string longName(300, 'n');
  // The sizes sit on the borders of the binary property list format. A count up to 14 fits in the
  // marker byte and 15 needs a separate integer; 200 runs bring 400 different numbers, too many
  // for 1-byte references; the 300-letter name needs a 2-byte length. The checks with the top bit
  // set are negative as signed numbers, so both paths must write them alike.
  const Case cases[] = {
      {"plain", "visit", {"/Docs", "a.jpg", 5000000000ull, 1700000000, {{10, 3}, {50, 2}, {90, 1}}}},
      {"empty texts, no runs", "", {"", "", 0, 0, {}}},
      {"non-ASCII names",
       "cb/\xC3\xA9t\xC3\xA9",
       {"/Fotos/\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x93\xB7 photo.jpg", 1, 2, {{1, 1}}}},
      {"damaged UTF-8", "visit", {"/a\xFF\xC3", "b\xE6\x97", 3, 4, {{5, 6}}}},
      {"14 runs", "visit", {"/x", "y", 7, 8, ManyRuns(14)}},
      {"15 runs (long marker)", "visit", {"/x", "y", 7, 8, ManyRuns(15)}},
      {"200 runs (2-byte references)", "visit", {"/x", longName, 9, 10, ManyRuns(200)}},
      {"largest numbers",
       "visit",
       {"/x", "y", UINT64_MAX, UINT32_MAX, {{UINT64_MAX, UINT64_MAX}, {kHoleStart, 0}}}},
      {"40000 runs (4-byte references)", "visit", {"/x", "y", 1ull << 40, 1, ManyRuns(40000)}},
      {"overwritten", "visit", {"/Docs", "a.jpg", 5000, 17, {{10, 3}}}, true},
      {"overwritten, 200 runs", "visit", {"/x", longName, 9, 10, ManyRuns(200)}, true},
      {"content check",
       "visit",
       {"/Docs", "a.jpg", 5000, 17, {{10, 3}}, KindedContentCheck{kContentCheckKind, 0x8877665544332211ull}}},
      {"content check of kind 2",
       "visit",
       {"/Docs",
        "a.jpg",
        5000,
        17,
        {{10, 3}},
        KindedContentCheck{kWholeTo256KiBContentCheckKind, 0x8877665544332211ull}}},
      {"content check with the top bit, overwritten",
       "visit",
       {"/Docs", "a.jpg", 5000, 17, {{10, 3}}, KindedContentCheck{kContentCheckKind, 0xF0E0D0C0B0A09080ull}},
       true},
  };
  // Small cases follow the one with 40000 runs, so objects, offsets or reference widths left over
  // in the shared writer would change their bytes.
  FlatDictWriter writer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Has to come before the first entry of each case, or the dictionary of the case before would
    // still be in the writer.
    writer.clear();
    writer.addString("sNsPath", c.path);
    AddDeadRecordEntries(c.record, writer, c.overwritten);
    ErrorState state;
    ASSERT_TRUE(writer.finish(&state)) << state.text();
    EXPECT_EQ(writer.bytes(), DictionaryBytes(c.path, c.record, c.overwritten));
  }
}

}  // namespace
}  // namespace qx::service
