// Directory entries: the validator's reasons, short names, code page 866 and
// time stamps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "storage/fat/fat_dir_entry.h"
#include "storage/fat/fat_dir_parser.h"
#include "storage/fat/fat_layout.h"
#include "tests/storage/fat/fat_test_bytes.h"

namespace qx {
namespace {

using test::EntrySpec;
using test::MakeEntry;

struct ValidatorCase {
  const char* what;
  EntrySpec shape;
  const char* reason;  // nullptr: valid
};

// Applies one change to a default EntrySpec. The first row of the table shows that default to be
// valid, so each rejected row fails through the fields its lambda sets. The parameter is a plain
// function pointer, so the lambdas cannot capture.
EntrySpec With(void (*change)(EntrySpec&)) {
  EntrySpec shape;
  change(shape);
  return shape;
}

TEST(ValidateFat32DirEntry, EveryCheckHasItsReason) {
  // The numbers follow from the layout below. 100 MiB holds 25600 blocks of 4096 bytes, so cluster
  // 30000 lies past the end, and 200 MiB is more than the volume holds. In a long-name slot 0x41
  // is the last-part flag 0x40 plus sequence 1, while 0x55 is the flag plus 21, one more than the
  // 20 slots a FAT long name can have.
  const ValidatorCase cases[] = {
      {"ordinary file", EntrySpec{}, nullptr},
      {"lfn start", With([](EntrySpec& s) { s.attributes = 0x0F; s.firstCluster = 0; s.name[0] = 0x41; }), nullptr},
      {"lfn sequence too large", With([](EntrySpec& s) { s.attributes = 0x0F; s.firstCluster = 0; s.name[0] = 0x55; }), "invalid LFN entry"},
      {"lfn with cluster field", With([](EntrySpec& s) { s.attributes = 0x0F; s.firstCluster = 1; s.name[0] = 0x41; }), "invalid LFN entry"},
      {"deleted lfn", With([](EntrySpec& s) { s.attributes = 0x0F; s.firstCluster = 7; s.name[0] = '\xE5'; }), nullptr},
      {"end-of-chain cluster", With([](EntrySpec& s) { s.firstCluster = 0x0FFFFFF8; }), "last cluster"},
      {"cluster beyond the volume", With([](EntrySpec& s) { s.firstCluster = 30000; }), "invalid start cluster"},
      {"file on cluster 1", With([](EntrySpec& s) { s.firstCluster = 1; }), "invalid start cluster"},
      {"folder on cluster 1", With([](EntrySpec& s) { s.firstCluster = 1; s.attributes = 0x10; s.size = 0; }), nullptr},
      {"live sized file without cluster", With([](EntrySpec& s) { s.firstCluster = 0; s.size = 10; }), "non-zero size and NULL starting cluster"},
      {"deleted sized file without cluster", With([](EntrySpec& s) { s.firstCluster = 0; s.size = 10; s.name[0] = '\xE5'; }), nullptr},
      {"size beyond the volume", With([](EntrySpec& s) { s.size = 200u << 20; }), "invalid file size"},
      {"empty file with a cluster", With([](EntrySpec& s) { s.size = 0; }), "Zero size and not NULL starting cluster"},
      {"empty file", With([](EntrySpec& s) { s.size = 0; s.firstCluster = 0; }), nullptr},
      {"name[0] invalid", With([](EntrySpec& s) { s.name[0] = '*'; }), "name[0] is invalid"},
      {"name[0] blank", With([](EntrySpec& s) { s.name[0] = ' '; }), "name[0] has 0x20"},
      {"name[1] dot", With([](EntrySpec& s) { s.name[1] = '.'; }), "name[1] is ."},
      {"dot dot", With([](EntrySpec& s) { s.name = "..         "; s.attributes = 0x10; s.size = 0; s.firstCluster = 0; }), nullptr},
      {"name[1] invalid", With([](EntrySpec& s) { s.name[1] = '?'; }), "name[1] is invalid"},
      {"dot inside name", With([](EntrySpec& s) { s.name[4] = '.'; }), "name is invalid"},
      {"bad extension", With([](EntrySpec& s) { s.name[8] = '+'; }), "ext is invalid"},
      {"space before non-space", With([](EntrySpec& s) { s.name = "A B     TXT"; }), "space before non-space"},
      {"blank between name and extension", With([](EntrySpec& s) { s.name = "A       TXT"; }), nullptr},
      {"high bytes pass", With([](EntrySpec& s) { s.name = "\x8F\xE0\xA8\xA2\xA5\xE2  TXT"; }), nullptr},
      {"hundredths on zero creation", With([](EntrySpec& s) { s.creationDate = 0; s.creationTime = 0; s.hundredths = 5; }), "msec is not zero for the zero CreationTime"},
      {"all zero", With([](EntrySpec& s) { s.creationDate = s.creationTime = s.writeDate = s.writeTime = s.accessDate = 0; s.firstCluster = 0; s.size = 0; }), "all dirEntry values zero"},
      {"all attributes", With([](EntrySpec& s) { s.attributes = 0x3F; }), "all attributes"},
      {"label and folder", With([](EntrySpec& s) { s.attributes = 0x18; s.size = 0; s.firstCluster = 0; }), "too many attributes"},
      {"label with size", With([](EntrySpec& s) { s.attributes = 0x08; s.size = 10; s.firstCluster = 5; s.name = "MY LABEL   "; }), "size should be 0 for volume label"},
      {"label", With([](EntrySpec& s) { s.attributes = 0x08; s.size = 0; s.firstCluster = 0; s.name = "MY LABEL   "; }), nullptr},
  };
  Fat32Layout layout(100ULL << 20, 4096);
  Fat32DirEntryParser parser(layout, DefaultFat32NamingOptions());
  for (const ValidatorCase& c : cases) {
    auto entry = MakeEntry(c.shape);
    // A new string for each row, so text left by one rejected entry cannot satisfy the next
    // comparison.
    std::string reason;
    bool valid = parser.validateFat32DirEntry(entry.data(), reason);
    if (c.reason == nullptr) {
      EXPECT_TRUE(valid) << c.what << ": " << reason;
    } else {
      EXPECT_FALSE(valid) << c.what;
      EXPECT_EQ(reason, c.reason) << c.what;
    }
  }
}

// `name11` is the raw field: eight bytes of name and three of extension, padded with spaces and
// without a dot. Attribute 0x20 makes an ordinary file, 0x08 a volume label, for which other rules
// hold.
std::string ShortNameOf(const std::string& name11, uint8_t caseBits = 0, uint8_t attributes = 0x20) {
  EntrySpec shape;
  shape.name = name11;
  shape.caseBits = caseBits;
  shape.attributes = attributes;
  auto entry = MakeEntry(shape);
  return makeShortName(entry.data());
}

TEST(MakeShortName, TrimsRestoresAndLowerCases) {
  EXPECT_EQ(ShortNameOf("FOO     TXT", 0x08), "foo.txt");
  EXPECT_EQ(ShortNameOf("FOO     TXT", 0x10), "FOO.txt");
  EXPECT_EQ(ShortNameOf("FOO     TXT"), "FOO.TXT");
  EXPECT_EQ(ShortNameOf("\xE5XAMPLE TXT"), "_XAMPLE.TXT");
  // A name that really starts with 0xE5 is stored with 0x05 there, so that it does not look
  // deleted, and the byte is turned back here. The literals are split because \x would otherwise
  // take A, B and C as hex digits.
  EXPECT_EQ(ShortNameOf("\x05" "ABC    TXT"), "\xE5" "ABC.TXT");
  EXPECT_EQ(ShortNameOf("README     "), "README");
  EXPECT_EQ(ShortNameOf(".          "), ".");
  // A label is not split into name and extension: it gets no dot and keeps its padding.
  EXPECT_EQ(ShortNameOf("MY LABEL   ", 0x08, 0x08), "MY LABEL   ");
  // The length is passed because the literal holds a zero byte. Of its 11 bytes 0x00 and 0xFF are
  // dropped, which leaves nine characters.
  EXPECT_EQ(ShortNameOf(std::string("AB\0CD\xFF" "EFGHI", 11), 0, 0x08), "ABCDEFGHI");
}

TEST(ConvertShortName, UsesCodePage866ForCyrillic) {
  EXPECT_EQ(convertShortNameToUtf8("\x8F\xE0\xA8\xA2\xA5\xE2.TXT", 866), "Привет.TXT");
  EXPECT_EQ(convertShortNameToUtf8("\x80", 866), "А");
  EXPECT_EQ(convertShortNameToUtf8("\xE5", 866), "х");
  EXPECT_EQ(convertShortNameToUtf8("\xE9", 1252), "é");
  // An unknown code page gives an empty string, not the raw bytes.
  EXPECT_EQ(convertShortNameToUtf8("ABC", 12345), "");
}

// Runs each test in UTC, since the expected values are UTC seconds, and puts the old zone back
// afterwards.
class FatTimeStamps : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied, because setenv may invalidate the pointer from getenv. The flag below keeps an unset
    // TZ apart from an empty one, which the C library treats differently.
    savedTz_ = tz ? tz : "";
    hadTz_ = tz != nullptr;
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  void TearDown() override {
    if (hadTz_)
      setenv("TZ", savedTz_.c_str(), 1);
    else
      unsetenv("TZ");
    // The C library rereads TZ here, so this must follow the change to the environment.
    tzset();
  }
  // Packs a FAT stamp with the date in the high 16 bits. Year 2025, month 1, day 1 gives 45 << 9 |
  // 1 << 5 | 1 = 0x5A21, and 12:30:58 gives 12 << 11 | 30 << 5 | 29 = 0x63DD. Odd seconds round
  // down. Nothing is range-checked, which lets the test pass month 13 or hour 25.
  static uint32_t Stamp(int year, int month, int day, int hour, int minute, int second) {
    uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day);
    uint32_t time = static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
    return date << 16 | time;
  }
  std::string savedTz_;
  bool hadTz_ = false;
};

TEST_F(FatTimeStamps, ConvertsAndClampsFields) {
  const uint64_t jan1 = 1735689600;  // 2025-01-01 00:00:00 UTC
  EXPECT_EQ(fatStampToTime(0, Stamp(2025, 1, 1, 12, 30, 58)), jan1 + 12 * 3600 + 30 * 60 + 58);
  EXPECT_EQ(fatStampToTime(150, Stamp(2025, 1, 1, 0, 0, 0)), jan1 + 1) << "hundredths add whole seconds";
  EXPECT_EQ(fatStampToTime(0, Stamp(2025, 13, 1, 0, 0, 0)), jan1) << "month 13 is taken as January";
  // Day 0 is not clamped like the month: it steps back to 31 January, 30 days after jan1.
  EXPECT_EQ(fatStampToTime(0, Stamp(2025, 2, 0, 0, 0, 0)), jan1 + 30 * 86400) << "day 0 of February";
  EXPECT_EQ(fatStampToTime(0, Stamp(2025, 1, 1, 25, 0, 0)), jan1) << "hour 25 is taken as 0";
  EXPECT_EQ(fatStampToTime(0, Stamp(2038, 1, 1, 0, 0, 0)), 0u) << "years past 2037 cannot be converted";
  // That is 31 December 1979, so an empty stamp does not give 0, unlike a year past 2037.
  EXPECT_EQ(fatStampToTime(0, 0), 315446400u) << "an all-zero stamp is day 0 of January 1980";
}

}  // namespace
}  // namespace qx
