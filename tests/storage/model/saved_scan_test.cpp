// The saved-scan file: golden files written by hand, round trips, refusal of
// damaged files, and saves that fail without harming the previous file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "archive_test_util.h"
#include "platform/file/fault_injecting_file_system.h"
#include "storage/model/first_block_check.h"
#include "storage/model/saved_scan.h"

namespace qx::test {
namespace {

namespace fs = std::filesystem;

// Each test works in a folder of its own. Several tests count the folder's entries to show that a
// save leaves no temporary file behind, so helpers must not put anything else there.
class SavedScanFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name together keep tests that run at the same time out of each
    // other's folders.
    dir_ = fs::temp_directory_path() / ("qx-saved-scan-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed may have left a folder of the same name, since TearDown did not run
    // then. Its files would upset the entry counts.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  // A file that can't be opened gives empty bytes and no failure of its own, so callers compare
  // the result with bytes they expect.
  static Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  static void WriteAll(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  fs::path dir_;
};

TEST_F(SavedScanFile, NewResultIs73Bytes) {
  CScannerRezult result;
  result.kind = ScanKindDeepNotSetUp;
  const std::string path = PathOf("new.qxwscan");
  std::string error;
  ASSERT_TRUE(SaveObjectToFile(result, path, &error)) << error;
  // The parts are 9 + 20 + 4 + 28 + 12 = 73 bytes. The four in the middle are an empty wide
  // string, and the last eight are the trailer: four FF bytes and the schema 8.
  Bytes expected = Cat({Hex("01 01 00 00 00 00 00 00 00"), Bytes(20, 0), Hex("FF FE FF 00"), Bytes(28, 0),
                        Hex("20 00 00 00 FF FF FF FF 08 00 00 00")});
  EXPECT_EQ(ReadAll(path), expected);
  EXPECT_EQ(expected.size(), 73u);
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// The golden file pins both directions. Loading is checked field by field against values written
// by hand, so that a mistake made alike in loading and saving can't hide, and saving must then
// give back the same bytes.
TEST_F(SavedScanFile, GoldenTwoFilesLoadsAndSavesIdentically) {
  const Bytes golden = HexFile(GoldenPath("two_files.qxwscan.hex"));
  const std::string path = PathOf("two.qxwscan");
  WriteAll(path, golden);
  SavedScanLoad load = LoadSavedScan(path);
  ASSERT_TRUE(load.result) << load.error;
  const CScannerRezult& r = *load.result;
  // The schema comes from the file's trailer and is reported beside the result.
  EXPECT_EQ(load.schema, 8u);
  EXPECT_EQ(r.kind, ScanKindQuick);
  EXPECT_EQ(r.completed, 1u);
  EXPECT_EQ(r.fsOffset, 1048576u);
  EXPECT_EQ(r.fsSize, 67108864u);
  EXPECT_EQ(r.diskKey, u"disk1-1073741824");
  EXPECT_EQ(r.bytesScanned, 67108864.0);
  EXPECT_EQ(r.elapsedSeconds, 2.5);
  ASSERT_TRUE(r.area);
  EXPECT_EQ(r.area->unit, DeviceSectors);
  // The area matches the file system's offset and size in sectors of 512 bytes: 2048 * 512 =
  // 1048576 and 131072 * 512 = 67108864.
  EXPECT_EQ(r.area->extents, (std::vector<FileExtent>{{2048, 131072}}));
  EXPECT_EQ(r.lostPartitionOffsets,
            (std::vector<CVarObj>{CVarObj::MakeU64(32256), CVarObj::MakeU64(1048576)}));
  ASSERT_EQ(r.files.size(), 2u);

  const CAbstractFile& first = *r.files[0];
  EXPECT_EQ(first.GetPath(), u"\\Existing files\\docs\\report.txt");
  EXPECT_EQ(first.Group(), FoundFileGroup::Existing);
  EXPECT_EQ(first.checked, 1);
  EXPECT_EQ(first.condition, ConditionAllocated);
  EXPECT_EQ(first.size, 5000u);
  EXPECT_EQ(first.time, 1700000000);
  ASSERT_NE(first.FindAttribute(CreationTime), nullptr);
  EXPECT_EQ(*first.FindAttribute(CreationTime), CVarObj::MakeTime(1600000000));
  ASSERT_TRUE(first.place);
  EXPECT_EQ(first.place->unit, FileSystemBlocks);
  EXPECT_EQ(first.place->extents, (std::vector<FileExtent>{{100, 2}}));

  const CAbstractFile& second = *r.files[1];
  // A Cyrillic path shows that the names don't depend on an 8-bit code page.
  EXPECT_EQ(second.GetPath(), u"\\Found files\\\u0444\u043E\u0442\u043E\\\u043A\u043E\u0442.jpg");
  EXPECT_EQ(second.Group(), FoundFileGroup::Found);
  EXPECT_EQ(second.deleted, 1);
  EXPECT_EQ(second.errorText, u"IO");
  EXPECT_FALSE(second.attributes);
  EXPECT_EQ(second.place->extents, (std::vector<FileExtent>{{4096, 8}, {9000, 3}}));

  // The result is saved to memory and to a file, and both must match, so the two ways of saving
  // can't drift apart.
  EXPECT_EQ(SaveObjectToBytes(*load.result), golden);
  const std::string again = PathOf("again.qxwscan");
  ASSERT_TRUE(SaveObjectToFile(*load.result, again));
  EXPECT_EQ(ReadAll(again), golden);
}

// The sample of the scanned disk follows the result's last field, before
// the trailer: the bytes up to it are the form as it always was (a reader
// that stops after the last field loads the file as before), and files
// without it (earlier versions) load as they did.
TEST_F(SavedScanFile, TheDiskSampleFollowsTheLastFieldAndLoadsBack) {
  const Bytes golden = HexFile(GoldenPath("two_files.qxwscan.hex"));
  SavedScanLoad load = LoadSavedScanFromBytes(golden);
  ASSERT_TRUE(load.result) << load.error;
  EXPECT_TRUE(load.result->diskFingerprint.Empty());
  DiskFingerprint fingerprint;
  // The two samples differ in their flag, so the expected bytes hold both values of it.
  fingerprint.samples = {{0x100000, false, 0x1122334455667788ull}, {0x200200, true, 0x0102030405060708ull}};
  load.result->diskFingerprint = fingerprint;
  const Bytes saved = SaveObjectToBytes(*load.result);
  // The trailer is the last eight bytes. It is cut off here because the new block goes in front of
  // it.
  const Bytes form(golden.begin(), golden.end() - 8);
  // The block has a 20-byte header, with the version at 8 and the number of samples at 16,
  // followed by 17 bytes for each sample: eight for the offset, one for the flag and eight for the
  // hash.
  const Bytes expected =
      Cat({form, Hex("51 58 44 49 53 4B 46 50  01 00 00 00  00 02 00 00  02 00 00 00"),
           Hex("00 00 10 00 00 00 00 00  00  88 77 66 55 44 33 22 11"),
           Hex("00 02 20 00 00 00 00 00  01  08 07 06 05 04 03 02 01"), Hex("FF FF FF FF 08 00 00 00")});
  EXPECT_EQ(saved, expected);

  SavedScanLoad again = LoadSavedScanFromBytes(saved);
  ASSERT_TRUE(again.result) << again.error;
  EXPECT_EQ(again.result->diskFingerprint, fingerprint);
  EXPECT_EQ(again.result->diskKey, u"disk1-1073741824");
  ASSERT_EQ(again.result->files.size(), 2u);

  // Anything else after the last field is still refused, and so is a
  // sample whose count does not fill the bytes.
  const size_t blockStart = form.size();
  // `at` is an offset into the whole saved file, and the single byte there is overwritten.
  struct Damage {
    const char* what;
    size_t at;
    uint8_t value;
  };
  // The two samples fill 2 * 17 = 34 bytes, so a count of 3 would need 51 and does not fit. A
  // count of 0 is refused too, since a result without samples is saved with no block at all. The
  // flag is at 20 + 8, after the first sample's offset, and must be 0 or 1.
  for (const Damage& damage : {Damage{"magic", blockStart, 'X'}, Damage{"version", blockStart + 8, 2},
                               Damage{"count", blockStart + 16, 3}, Damage{"count zero", blockStart + 16, 0},
                               Damage{"blank flag", blockStart + 20 + 8, 2}}) {
    SCOPED_TRACE(damage.what);
    Bytes damaged = saved;
    damaged[damage.at] = damage.value;
    EXPECT_FALSE(LoadSavedScanFromBytes(damaged).result);
  }
  Bytes junk = golden;
  // Three stray bytes go between the last field and the trailer. Their refusal shows that a reader
  // does not skip data it can't name.
  junk.insert(junk.end() - 8, {1, 2, 3});
  EXPECT_FALSE(LoadSavedScanFromBytes(junk).result);
}

// The found files' checks follow the disk sample (or the last field when
// there is none), for the files that have one, by index: the first-block
// check and the content check; files of earlier forms load with no check,
// and a form that does not fit the files is refused.
TEST_F(SavedScanFile, TheFilesChecksFollowTheSampleAndLoadBack) {
  const Bytes golden = HexFile(GoldenPath("two_files.qxwscan.hex"));
  SavedScanLoad load = LoadSavedScanFromBytes(golden);
  ASSERT_TRUE(load.result) << load.error;
  // A file saved without checks must load without them, so that a missing check is not mistaken
  // for one whose value is zero.
  for (const auto& file : load.result->files) EXPECT_FALSE(HasFoundFileCheck(*file));
  CAbstractFile& second = *load.result->files[1];
  second.firstBlockBytes = 4096;
  second.firstBlockHash = 0x1122334455667788ull;
  second.contentCheckTaken = 1;
  second.contentCheck = 0xF1F2F3F4F5F6F7F8ull;
  const Bytes form(golden.begin(), golden.end() - 8);
  // The header takes 16 bytes, with the version at 8 and the number of entries at 12. The entry
  // takes 25: the file's index at 16, the hashed length at 20 (00 10 00 00 is 4096), its hash at
  // 24, the content flag at 32 and the content value at 33. The edits further down use these
  // offsets. Only the second file has a check, so there is one entry, with index 1.
  const Bytes checks =
      Cat({Hex("51 58 46 42 4C 4F 43 4B  02 00 00 00  01 00 00 00"),
           Hex("01 00 00 00  00 10 00 00  88 77 66 55 44 33 22 11"), Hex("01  F8 F7 F6 F5 F4 F3 F2 F1")});
  const Bytes trailer = Hex("FF FF FF FF 08 00 00 00");
  const Bytes saved = SaveObjectToBytes(*load.result);
  EXPECT_EQ(saved, Cat({form, checks, trailer}));

  DiskFingerprint fingerprint;
  fingerprint.samples = {{0x100000, false, 0x0102030405060708ull}};
  load.result->diskFingerprint = fingerprint;
  const Bytes sample = Cat({Hex("51 58 44 49 53 4B 46 50  01 00 00 00  00 02 00 00  01 00 00 00"),
                            Hex("00 00 10 00 00 00 00 00  00  08 07 06 05 04 03 02 01")});
  const Bytes both = SaveObjectToBytes(*load.result);
  // The order is fixed: the sample first, then the checks. The reverse order is among the damages
  // refused below.
  EXPECT_EQ(both, Cat({form, sample, checks, trailer}));

  // Both layouts, with and without a sample in front, must load alike and save again to the same
  // bytes.
  for (const Bytes& bytes : {saved, both}) {
    SavedScanLoad again = LoadSavedScanFromBytes(bytes);
    ASSERT_TRUE(again.result) << again.error;
    ASSERT_EQ(again.result->files.size(), 2u);
    EXPECT_FALSE(HasFoundFileCheck(*again.result->files[0]));
    const CAbstractFile& checked = *again.result->files[1];
    EXPECT_EQ(checked.firstBlockBytes, 4096u);
    EXPECT_EQ(checked.firstBlockHash, 0x1122334455667788ull);
    EXPECT_EQ(checked.contentCheckTaken, 1u);
    EXPECT_EQ(checked.contentCheck, 0xF1F2F3F4F5F6F7F8ull);
    EXPECT_EQ(SaveObjectToBytes(*again.result), bytes);
  }

  // `saved` has no disk sample, so the checks start right where the form ends.
  const size_t at = form.size();
  // Makes a damaged copy of `saved`. Offsets count from the start of the checks block, and the
  // values overwrite bytes without changing the length.
  auto with = [&](std::initializer_list<std::pair<size_t, Bytes>> edits) {
    Bytes damaged = saved;
    for (const auto& [offset, values] : edits)
      std::copy(values.begin(), values.end(), damaged.begin() + static_cast<std::ptrdiff_t>(at + offset));
    return damaged;
  };
  // A content check alone (a first block that could not be hashed) is a check.
  SavedScanLoad contentOnly = LoadSavedScanFromBytes(with({{20, {0, 0}}}));
  ASSERT_TRUE(contentOnly.result) << contentOnly.error;
  EXPECT_EQ(contentOnly.result->files[1]->firstBlockBytes, 0u);
  EXPECT_EQ(contentOnly.result->files[1]->contentCheckTaken, 1u);
  // A content value without its flag is no check: it is dropped, and the
  // save that follows holds none.
  SavedScanLoad flagless = LoadSavedScanFromBytes(with({{32, {0}}}));
  ASSERT_TRUE(flagless.result) << flagless.error;
  EXPECT_EQ(flagless.result->files[1]->contentCheckTaken, 0u);
  EXPECT_EQ(flagless.result->files[1]->contentCheck, 0u);
  // The last nine bytes of the block are the flag and the value. They are replaced by zeros, while
  // the entry itself stays because its first-block check still counts.
  EXPECT_EQ(SaveObjectToBytes(*flagless.result), Cat({form, Bytes(checks.begin(), checks.end() - 9),
                                                      Hex("00  00 00 00 00 00 00 00 00"), trailer}));

  struct Damage {
    const char* what;
    Bytes bytes;
  };
  // Each case breaks one rule of the block. The result has two files, so 3 entries are too many
  // and index 2 is one past the end. The bytes 01 10 make a length of 0x1001 = 4097, one more than
  // the bound of 4096. An entry with neither check is refused because a file without one has no
  // entry.
  const Damage damages[] = {
      {"an unknown version", with({{8, {3}}})},
      {"no entries", with({{12, {0}}})},
      {"more entries than files", with({{12, {3}}})},
      {"an index past the files", with({{16, {2}}})},
      {"neither check", with({{20, {0, 0}}, {32, {0}}})},
      {"a content flag that is no flag", with({{32, {2}}})},
      {"more bytes than the bound", with({{20, {1, 0x10}}})},
      {"the sample after the checks", Cat({form, checks, sample, trailer})},
      {"the checks twice", Cat({form, checks, checks, trailer})},
      {"cut short", Cat({form, Bytes(checks.begin(), checks.end() - 1), trailer})},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    const SavedScanLoad damaged = LoadSavedScanFromBytes(damage.bytes);
    EXPECT_FALSE(damaged.result);
    // A refusal must also say why.
    EXPECT_FALSE(damaged.error.empty());
  }
}

// Scans saved by the previous version hold first-block checks alone (form
// 1): they load as such, without content checks, save again in the current
// form and load the same; the earlier form's own faults are still refused.
TEST_F(SavedScanFile, FirstBlockChecksOfTheEarlierFormStillLoad) {
  const Bytes golden = HexFile(GoldenPath("two_files.qxwscan.hex"));
  const Bytes form(golden.begin(), golden.end() - 8);
  const Bytes trailer = Hex("FF FF FF FF 08 00 00 00");
  // In form 1 an entry ends after the hash and takes 16 bytes, with no content flag or value. The
  // version in the header is what tells the reader how long the entries are.
  const Bytes earlier = Cat({form, Hex("51 58 46 42 4C 4F 43 4B  01 00 00 00  01 00 00 00"),
                             Hex("01 00 00 00  00 10 00 00  88 77 66 55 44 33 22 11"), trailer});
  SavedScanLoad load = LoadSavedScanFromBytes(earlier);
  ASSERT_TRUE(load.result) << load.error;
  ASSERT_EQ(load.result->files.size(), 2u);
  EXPECT_FALSE(HasFoundFileCheck(*load.result->files[0]));
  EXPECT_EQ(load.result->files[1]->firstBlockBytes, 4096u);
  EXPECT_EQ(load.result->files[1]->firstBlockHash, 0x1122334455667788ull);
  // The content check stays untaken, so this file can be compared by its first block alone.
  EXPECT_EQ(load.result->files[1]->contentCheckTaken, 0u);

  const Bytes current = SaveObjectToBytes(*load.result);
  // The save writes version 2 and adds nine zero bytes, the unset flag and an empty value, to the
  // old entry.
  EXPECT_EQ(current, Cat({form, Hex("51 58 46 42 4C 4F 43 4B  02 00 00 00  01 00 00 00"),
                          Hex("01 00 00 00  00 10 00 00  88 77 66 55 44 33 22 11"),
                          Hex("00  00 00 00 00 00 00 00 00"), trailer}));
  SavedScanLoad again = LoadSavedScanFromBytes(current);
  ASSERT_TRUE(again.result) << again.error;
  EXPECT_EQ(again.result->files[1]->firstBlockHash, 0x1122334455667788ull);
  EXPECT_EQ(again.result->files[1]->contentCheckTaken, 0u);

  Bytes noBytes = earlier;
  // The hashed length becomes 0. In this form there is no content check to fall back on, so the
  // entry holds nothing and is refused.
  noBytes[form.size() + 20] = 0;
  noBytes[form.size() + 21] = 0;
  const SavedScanLoad refused = LoadSavedScanFromBytes(noBytes);
  EXPECT_FALSE(refused.result);
  EXPECT_NE(refused.error.find("holds no check"), std::string::npos) << refused.error;
}

TEST_F(SavedScanFile, GoldenSchema2UsesTheOldForms) {
  SavedScanLoad load = LoadSavedScanFromBytes(HexFile(GoldenPath("old_schema2.qxwscan.hex")));
  ASSERT_TRUE(load.result) << load.error;
  // The trailer of this file says 2, and that number picks the old readers for the nested objects,
  // such as attributes stored as memory images.
  EXPECT_EQ(load.schema, 2u);
  const CScannerRezult& r = *load.result;
  EXPECT_EQ(r.lostPartitionOffsets, (std::vector<CVarObj>{CVarObj::MakeU64(32256)}));
  // The older forms must be read to their exact length. The fields checked here and below lie
  // behind others, so a reader that took a byte too many would show up in them.
  EXPECT_EQ(r.diskKey, u"IO");
  EXPECT_EQ(r.elapsedSeconds, 7.0);
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_EQ(r.files[0]->GetPath(), u"\\Found files\\old\\a.doc");
  EXPECT_EQ(r.files[0]->time, 1262304000);
  ASSERT_NE(r.files[0]->FindAttribute(CreationTime), nullptr);
  EXPECT_EQ(*r.files[0]->FindAttribute(CreationTime), CVarObj::MakeTime(1262304000));
  // Saved again it takes the current forms and still loads the same.
  SavedScanLoad again = LoadSavedScanFromBytes(SaveObjectToBytes(*load.result));
  ASSERT_TRUE(again.result) << again.error;
  EXPECT_EQ(again.schema, 8u);
  EXPECT_EQ(again.result->lostPartitionOffsets, r.lostPartitionOffsets);
}

TEST_F(SavedScanFile, GoldenWithoutTrailerIsSchema1) {
  // With no trailer at the end, the load must settle on schema 1 by itself, and all of the bytes
  // belong to the form.
  SavedScanLoad load = LoadSavedScanFromBytes(HexFile(GoldenPath("no_trailer.qxwscan.hex")));
  ASSERT_TRUE(load.result) << load.error;
  EXPECT_EQ(load.schema, 1u);
  EXPECT_EQ(load.result->fsOffset, 512u);
  ASSERT_EQ(load.result->files.size(), 1u);
  EXPECT_EQ(load.result->files[0]->GetPath(), u"\\b.txt");
}

TEST_F(SavedScanFile, NewerSchemaIsRefused) {
  Bytes bytes = HexFile(GoldenPath("two_files.qxwscan.hex"));
  // The schema is the last four bytes, low byte first, so this turns 8 into 9, one above the
  // schema that is written today.
  bytes[bytes.size() - 4] = 9;
  SavedScanLoad load = LoadSavedScanFromBytes(bytes);
  EXPECT_FALSE(load.result);
  // The message names the schema found, which tells a file that is too new from a damaged one.
  EXPECT_NE(load.error.find("schema 9"), std::string::npos) << load.error;
}

TEST_F(SavedScanFile, EveryTruncationIsRefused) {
  const Bytes golden = HexFile(GoldenPath("two_files.qxwscan.hex"));
  for (size_t cut = 0; cut < golden.size(); ++cut) {
    // One of the cuts removes exactly the trailer. What is left then looks like a file of schema
    // 1, as in the test without a trailer, and must still be refused.
    SavedScanLoad load = LoadSavedScanFromBytes(std::span(golden).first(cut));
    EXPECT_FALSE(load.result) << "cut at " << cut;
    EXPECT_FALSE(load.error.empty());
  }
}

// These flips hit bytes that decide how the following ones are read, so each must lead to a
// refusal and not to other data.
TEST_F(SavedScanFile, StructuralBitFlipsAreRefused) {
  const Bytes golden = HexFile(GoldenPath("two_files.qxwscan.hex"));
  struct Flip {
    size_t offset;
    uint8_t mask;
    const char* what;
  };
  // Offsets in two_files.qxwscan.hex.
  const Flip flips[] = {
      {0, 0x01, "area presence byte"},
      {2, 0x80, "area extent count"},
      {22, 0x01, "deep scanner presence"},
      {23, 0x01, "file array presence"},
      {27, 0x80, "file count sign"},
      {24, 0x10, "file count"},
      {28, 0x01, "first file's attribute presence"},
      {29, 0x40, "first file's attribute count"},
      {64, 0x40, "first file's path length"},
      {98, 0x01, "wide string marker"},
      {104, 0x04, "group byte"},
      {golden.size() - 6, 0x01, "trailer"},
  };
  for (const Flip& flip : flips) {
    Bytes bytes = golden;
    bytes[flip.offset] ^= flip.mask;
    EXPECT_FALSE(LoadSavedScanFromBytes(bytes).result) << flip.what;
  }
}

TEST_F(SavedScanFile, AnyBitFlipLoadsCleanlyOrIsRefused) {
  // Under the sanitizers this shows no flip crashes or leaks; without a
  // checksum in the format, flips inside plain data fields load as other data.
  const Bytes golden = HexFile(GoldenPath("two_files.qxwscan.hex"));
  size_t refused = 0;
  for (size_t i = 0; i < golden.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes bytes = golden;
      // One bit is flipped at a time in a fresh copy, so the damages don't add up.
      bytes[i] ^= static_cast<uint8_t>(1 << bit);
      SavedScanLoad load = LoadSavedScanFromBytes(bytes);
      if (!load.result) {
        // Which flips are refused is left open. Here it matters only that a refusal carries a
        // message and that an accepted file loads whole.
        ++refused;
        EXPECT_FALSE(load.error.empty());
      }
    }
  }
  // Without this the loop would also pass if the loader accepted everything.
  EXPECT_GT(refused, 0u);
}

TEST_F(SavedScanFile, RoundTripOfAGeneratedScanIsByteIdentical) {
  CScannerRezult result;
  result.kind = ScanKindAllMethods;
  // The accented letter lies outside ASCII, so the key's wide form is tested as well.
  result.diskKey = u"SN\u00E9-42";
  for (int i = 0; i < 300; ++i) {
    auto file = std::make_unique<CAbstractFile>();
    file->SetPath(u"\\Found files\\dir" + AsciiU16(std::to_string(i % 7)) + u"\\f" +
                  AsciiU16(std::to_string(i)));
    file->size = static_cast<uint64_t>(i) * 1000;
    file->time = 1600000000 + i;
    // The group must stay within 0 to 4, since the loader refuses 5.
    file->group = static_cast<uint8_t>(i % 5);
    // Attributes go to every third file and a place to every second, so all four combinations
    // occur: file 0 has both, 1 has neither, 2 only a place and 3 only attributes.
    if (i % 3 == 0) {
      file->SetAttributes(std::make_unique<AttributeMap>());
      file->attributes->Set(CreationTime, CVarObj::MakeTime(static_cast<uint64_t>(i)));
      file->attributes->Set(LinkMark, CVarObj::MakeU16(kLinkMarkValue));
    }
    if (i % 2 == 0) {
      auto place = std::make_unique<CAbstractFilePlace>();
      // Among the even files, multiples of four get unit 1 and the others unit 0, so both units
      // are saved.
      place->unit = static_cast<uint8_t>(i % 4 == 0);
      place->extents = {{static_cast<uint64_t>(i), 4}, {kHoleStart, 1}};
      file->SetPlace(std::move(place));
    }
    result.AppendFile(std::move(file));
  }
  const std::string first = PathOf("first.qxwscan"), second = PathOf("second.qxwscan");
  ASSERT_TRUE(SaveObjectToFile(result, first));
  SavedScanLoad load = LoadSavedScan(first);
  ASSERT_TRUE(load.result) << load.error;
  ASSERT_TRUE(SaveObjectToFile(*load.result, second));
  // The bytes are compared instead of the fields, so a field that is archived but lost on loading
  // shows up without being listed here.
  EXPECT_EQ(ReadAll(first), ReadAll(second));
}

// A save must either replace the file completely or leave it as it was. The previous file is a
// valid scan, different from the one being saved, so a partial or finished overwrite would be
// noticed.
TEST_F(SavedScanFile, FailedSaveKeepsThePreviousFile) {
  const std::string path = PathOf("scan.qxwscan");
  const Bytes previous = HexFile(GoldenPath("two_files.qxwscan.hex"));
  WriteAll(path, previous);

  CScannerRezult result;
  // The scan must be larger than the 10000 bytes after which the full disk strikes. Each file
  // takes about 69 bytes, 33 for an empty one and 36 for the path, so the save fails partway and
  // not at its start or end.
  for (int i = 0; i < 1000; ++i) {
    auto file = std::make_unique<CAbstractFile>();
    file->SetPath(u"\\some\\rather\\long\\path\\to\\a\\file.bin");
    result.AppendFile(std::move(file));
  }
  struct Case {
    const char* what;
    void (*arm)(platform::FaultInjectingFileSystem&);
  };
  // The three faults strike in the middle of the data, at the first write, and after the writes
  // when the data is to be made durable. The last one matters because a file that could not be
  // synced must not take the place of a good one.
  const Case cases[] = {
      {"disk full", [](platform::FaultInjectingFileSystem& f) { f.FailWritesAfter(10000); }},
      {"I/O error", [](platform::FaultInjectingFileSystem& f) { f.FailWritesAfter(0, EIO); }},
      {"sync fails", [](platform::FaultInjectingFileSystem& f) { f.FailSyncs(); }},
  };
  for (const Case& c : cases) {
    // Each case gets a new file system, so an armed fault does not carry over to the next.
    platform::FaultInjectingFileSystem faulty;
    c.arm(faulty);
    std::string error;
    EXPECT_FALSE(SaveObjectToFile(result, path, &error, faulty)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_EQ(ReadAll(path), previous) << c.what;
    // One entry means that the unfinished file was removed too, not just kept away from the target
    // name.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << c.what;
  }
}

// A save may run while a scan thread is still adding files. AppendFiles must add a batch as one
// step, and the save must see the result between two such steps.
TEST_F(SavedScanFile, SavesWhileAScanAppendsAreAlwaysWhole) {
  CScannerRezult result;
  std::atomic<bool> stop{false};
  // The thread uses `result` and `stop` by reference, so it has to be joined before they go out of
  // scope.
  std::thread scanner([&] {
    for (uint64_t i = 0; !stop; ++i) {
      FileArray batch;
      for (int k = 0; k < 50; ++k) {
        auto file = std::make_unique<CAbstractFile>();
        // Numbering by i * 50 + k gives each file its own name across the batches.
        file->SetPath(u"\\batch\\f" + AsciiU16(std::to_string(i * 50 + k)));
        batch.push_back(std::move(file));
      }
      result.AppendFiles(std::move(batch));
    }
  });
  size_t previous = 0;
  for (int round = 0; round < 5; ++round) {
    // The same path is used in each round, so from the second round on the save also replaces an
    // existing file.
    const std::string path = PathOf("live.qxwscan");
    std::string error;
    ASSERT_TRUE(SaveObjectToFile(result, path, &error)) << error;
    SavedScanLoad load = LoadSavedScan(path);
    ASSERT_TRUE(load.result) << load.error;
    // A count such as 120 would mean that a save caught a batch halfway. Zero is allowed, since
    // the first save may come before the first batch.
    EXPECT_EQ(load.result->FileCount() % 50, 0u);  // batches are never split
    // Files are only added, so a later save can't hold fewer than an earlier one.
    EXPECT_GE(load.result->FileCount(), previous);
    previous = load.result->FileCount();
  }
  // The flag must be set before the join, since the thread's loop has no other end.
  stop = true;
  scanner.join();
}

// A missing folder, and a name of the form of a file being written, which
// every later save, image or recovery there would remove as left
// unfinished: refused, nothing made.
TEST_F(SavedScanFile, SaveToAPathItCannotTakeFails) {
  CScannerRezult result;
  // Each name is paired with a part of the message it must cause, so a refusal for some other
  // reason does not pass.
  for (const auto& [name, says] : std::vector<std::pair<std::string, std::string>>{
           {"missing/x.qxwscan", "cannot create"},
           {".x.qxwscan.qxpart", "has the form of a file being written"}}) {
    std::string error;
    EXPECT_FALSE(SaveObjectToFile(result, PathOf(name), &error)) << name;
    EXPECT_NE(error.find(says), std::string::npos) << error;
  }
  // The folder stays empty, so the save neither creates the missing subfolder nor leaves a file
  // behind on its way to the refusal.
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(SavedScanFile, TinyAndMissingFilesAreRefused) {
  // Three bytes are fewer than the eight of a trailer, so looking for one must not reach in front
  // of the data.
  EXPECT_FALSE(LoadSavedScanFromBytes(Hex("01 01 00")).result);
  SavedScanLoad missing = LoadSavedScan(PathOf("nothing.qxwscan"));
  EXPECT_FALSE(missing.result);
  // A missing file is reported through the same error field as a damaged one, and the message
  // tells the two apart.
  EXPECT_NE(missing.error.find("cannot open"), std::string::npos);
}

}  // namespace
}  // namespace qx::test
