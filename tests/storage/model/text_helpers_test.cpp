// Text, size and path helpers: the tables of their behaviour.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <filesystem>
#include <map>

#include "common/text/ui_strings.h"
#include "common/text/version_info.h"
#include "storage/text/container_helpers.h"
#include "storage/text/format_string.h"
#include "storage/text/path_helpers.h"
#include "storage/text/size_text.h"
#include "storage/text/system_helpers.h"

namespace qx {
namespace {

struct SizeCase {
  uint64_t bytes;
  const char16_t* text;
};

TEST(SizeText, BinaryUnits) {
  // KB values keep two decimals even when whole, while from MB upwards a whole value drops them:
  // 1024 gives "1.00 KB" but 1048576 gives "1 MB". The unit is chosen before rounding, so 1048575
  // stays in KB and prints as 1024.00.
  const SizeCase cases[] = {
      {0, u"0 bytes"},
      {1023, u"1023 bytes"},
      {1024, u"1.00 KB"},
      {1048575, u"1024.00 KB"},
      {1048576, u"1 MB"},
      {1572864, u"1.50 MB"},
      {1073741824, u"1 GB"},
      {1099511627776ull * 3, u"3 TB"},
      {1125899906842624ull, u"1 PB"},
      {1152921504606846976ull, u"too large ^___^"},  // 1024 to the sixth power
      {UINT64_MAX, u"too large ^___^"},
  };
  for (const SizeCase& c : cases) EXPECT_EQ(FormatSizeText(c.bytes), c.text) << c.bytes;
}

TEST(SizeText, DecimalUnits) {
  // The steps are powers of 1000 here, so the limit for "too large" is 10 to the 18th.
  // 500107862016 / 10^9 is 500.1078..., which rounds to 500.11.
  const SizeCase cases[] = {
      {999, u"999 bytes"},
      {1000, u"1.00 KB"},
      {1500000, u"1.50 MB"},
      {2000000000000ull, u"2 TB"},
      {500107862016ull, u"500.11 GB"},
      {1000000000000000000ull, u"too large ^___^"},
  };
  for (const SizeCase& c : cases) EXPECT_EQ(FormatSizeTextDecimal(c.bytes), c.text) << c.bytes;
}

// The name comes before the folder, in the argument order of JoinPath.
struct JoinCase {
  const char16_t* name;
  const char16_t* folder;
  const char16_t* joined;
};

TEST(PathHelpers, JoinPathPutsExactlyOneBackslash) {
  // A backslash is added only if the folder doesn't end in one, and one leading backslash of the
  // name is skipped. An empty folder therefore gives a path from the root, and an empty name
  // leaves the folder with a trailing backslash.
  const JoinCase cases[] = {
      {u"\\b", u"a\\", u"a\\b"},   {u"b", u"", u"\\b"},
      {u"\\\\b", u"a", u"a\\\\b"},  // only one leading backslash is skipped
      {u"", u"a", u"a\\"},         {u"c.txt", u"\\a\\b", u"\\a\\b\\c.txt"},
  };
  for (const JoinCase& c : cases) EXPECT_EQ(JoinPath(c.name, c.folder), c.joined) << (const char*)nullptr;
}

TEST(PathHelpers, ParentFolderNameAndExtension) {
  EXPECT_EQ(GetParentFolder(u"\\a\\b.txt"), u"\\a");
  // A parent that is a root keeps its backslash, as "c:\" does below, while a deeper parent such
  // as "\a" has none. A bare name has an empty parent.
  EXPECT_EQ(GetParentFolder(u"\\b.txt"), u"\\");
  EXPECT_EQ(GetParentFolder(u"b.txt"), u"");
  EXPECT_EQ(GetParentFolder(u"c:\\x"), u"c:\\");
  EXPECT_EQ(FindFileName(u"\\a\\b.txt"), u"b.txt");
  // The extension starts at the last dot and includes it.
  EXPECT_EQ(FindExtension(u"archive.tar.gz"), u".gz");
  EXPECT_EQ(FindExtension(u"noext"), u"");
  EXPECT_EQ(FindExtension(u"a.b c"), u"");  // a blank after the dot ends the extension
}

struct CleanCase {
  const char16_t* in;
  const char16_t* out;
};

TEST(PathHelpers, CleanFoundPath) {
  // Forbidden and control characters are removed here, not replaced, and blanks around the whole
  // path go too. The folder .Trash loses its dot, but don't take that as a rule for names with a
  // leading dot: a later test expects a final ".hidden" to survive this function.
  const CleanCase cases[] = {
      {u"\\a:b\\.Trash\\x", u"\\ab\\Trash\\x"},
      {u"  \\a  ", u"\\a"},
      {u"", u""},
      {u"\\q?\"*<>|\x01\x1F.txt", u"\\q.txt"},
      {u"\\Photos\\IMG 0001.JPG", u"\\Photos\\IMG 0001.JPG"},  // ordinary names are kept
      {u"\\caf\u00E9\\\u4E2D\u6587.doc", u"\\caf\u00E9\\\u4E2D\u6587.doc"},
  };
  for (const CleanCase& c : cases) EXPECT_EQ(CleanFoundPath(c.in), c.out);
}

TEST(PathHelpers, CleanFoundPathNeverClimbsOut) {
  // A ".." component is dropped and not resolved against its parent, so "\a\.." gives "\a" and not
  // the root. A component is also recognised as ".." when blanks surround it.
  const CleanCase cases[] = {
      {u"\\..\\..\\etc\\passwd", u"\\etc\\passwd"},
      {u"\\a\\.\\b", u"\\a\\b"},
      {u"\\a\\..", u"\\a"},
      {u"\\a/../../b", u"\\a....b"},  // slashes go, so ".." cannot form a component
      {u"\\a\\ .. \\b", u"\\a\\b"},
  };
  for (const CleanCase& c : cases) EXPECT_EQ(CleanFoundPath(c.in), c.out);
  // The explicit length 6 is needed because a string built from the bare literal would end at the
  // embedded NUL. That character is removed like other control characters.
  EXPECT_EQ(CleanFoundPath(std::u16string(u"\\a\0b\\c", 6)), u"\\ab\\c");
}

// A name made safe, alone and appended behind a path (the appending form
// touches nothing before the end of the path, also when the name cleans away).
TEST(PathHelpers, CleanNameComponentAloneAndAppended) {
  // In a single name each forbidden character becomes an underscore, separators included, so the
  // length is kept and no level is added. Trailing dots and blanks are cut, and a name with
  // nothing left becomes "_".
  const CleanCase cases[] = {
      {u"a.txt", u"a.txt"},
      {u"a\\b/c:d*e?f\"g<h>i|j", u"a_b_c_d_e_f_g_h_i_j"},
      {u"x\x01\x1Fy", u"x__y"},
      {u"name. . ", u"name"},
      {u"..", u"_"},
      {u".", u"_"},
      {u" . ", u"_"},
      {u"", u"_"},
      {u"caf\u00E9 \u4E2D", u"caf\u00E9 \u4E2D"},
  };
  for (const CleanCase& c : cases) {
    EXPECT_EQ(CleanNameComponent(c.in), c.out);
    // The prefix ends in a dot on purpose: trimming the joined string instead of just the new name
    // would eat that dot when the name cleans away.
    std::u16string path = u"\\dir.";
    AppendCleanNameComponent(path, c.in);
    EXPECT_EQ(path, u"\\dir." + std::u16string(c.out));
  }
  const std::u16string longName(300, u'n');
  // A component is limited to 259 characters.
  EXPECT_EQ(CleanNameComponent(longName), std::u16string(259, u'n'));
  std::u16string path = u"\\";
  // The input has 258+3 = 261 characters. Trimming before the cut would find "x" at the end and
  // leave the dot in place, so the cut has to come first.
  AppendCleanNameComponent(path, std::u16string(258, u'n') + u". x");
  EXPECT_EQ(path, u"\\" + std::u16string(258, u'n'));  // cut to 259, then the dot goes
}

// A name read from disk as a path component: it neither vanishes (a "." or
// ".." would be dropped by the path's cleaning and leave the file at its
// folder's own path) nor adds levels.
TEST(PathHelpers, DiskNameAsComponentKeepsDotNamesAsNames) {
  // Each dot of "." and ".." becomes an underscore, after outer blanks are removed, so the two
  // names stay distinct. CleanNameComponent turns both into "_". Three dots are an ordinary name
  // and are kept.
  const CleanCase cases[] = {
      {u".", u"_"},
      {u"..", u"__"},
      {u" .. ", u"__"},
      {u"...", u"..."},
      {u"a\\b/c", u"a_b_c"},
      {u"report.txt", u"report.txt"},
      {u".hidden", u".hidden"},
  };
  for (const CleanCase& c : cases) {
    EXPECT_EQ(DiskNameAsComponent(c.in), c.out);
    // Joined below a folder and cleaned as every found path is, it stays one
    // component of its own.
    EXPECT_EQ(CleanFoundPath(JoinPath(DiskNameAsComponent(c.in), u"\\H")), u"\\H\\" + std::u16string(c.out));
  }
}

// The limit steers how much of each folder name is kept; it is no hard bound on the result. With
// limit 12 the expected path below has 15 characters, because the separators are not counted.
struct FitCase {
  const char16_t* path;
  int maxLength;
  const char16_t* fitted;
};

TEST(PathHelpers, FitPathToLength) {
  // The file name is kept whole and the folders share what remains: for limit 12, (12 - 8) / 2 = 2
  // characters each, so "Group" becomes "Gr" and "dir" becomes "di". The result starts with a
  // backslash even if the input has none, and forbidden characters turn into underscores, unlike
  // in CleanFoundPath.
  const FitCase cases[] = {
      {u"\\Group\\dir\\name.txt", 260, u"\\Group\\dir\\name.txt"},
      {u"\\Group\\dir\\name.txt", 5, u"\\p\\r\\name.txt"},     // share (5 - 8) / 2 below 1: last character
      {u"\\Group\\dir\\name.txt", 12, u"\\Gr\\di\\name.txt"},  // share 2
      {u"name.txt", 260, u"\\name.txt"},
      {u"\\a\\b:c\\d?.txt", 260, u"\\a\\b_c\\d_.txt"},
  };
  for (const FitCase& c : cases) EXPECT_EQ(FitPathToLength(c.path, c.maxLength), c.fitted);
}

TEST(PathHelpers, FitPathToLengthCutsLongNamesKeepingTheExtension) {
  std::u16string name(150, u'n');
  // The name part is cut to 99 characters with its extension, 94 + 5, although the path of 158
  // characters is well below the limit of 260.
  std::u16string fitted = FitPathToLength(u"\\d\\" + name + u".jpeg", 260);
  EXPECT_EQ(fitted, u"\\d\\" + std::u16string(94, u'n') + u".jpeg");
  // A long name without extension must not hang and is cut to 99.
  EXPECT_EQ(FitPathToLength(u"\\" + std::u16string(300, u'x'), 400), u"\\" + std::u16string(99, u'x'));
}

TEST(PathHelpers, FitPathToLengthNeverYieldsTraversal) {
  // Shortening can itself create a dot name: the first two characters of "..x" are "..". That is
  // why the test examines the components of the result, whatever the input looked like.
  const std::u16string hostile[] = {u"\\..\\..\\x", u"\\a\\..",    u"..",
                                    u"\\..x\\y",    u"\\. \\.\\z", u"\\a/..\\b"};
  for (const std::u16string& path : hostile) {
    // The small and negative limits drive the share below 1, where folders shrink to a single
    // character.
    for (int maxLength : {260, 4, 1, -50}) {
      std::u16string fitted = FitPathToLength(path, maxLength);
      // Stops the test before fitted[0] is read from an empty string.
      ASSERT_FALSE(fitted.empty());
      EXPECT_EQ(fitted[0], u'\\');
      size_t start = 1;
      // Running up to and including size() also visits the empty component behind a trailing
      // backslash. The step to end + 1 then goes past size() and ends the loop.
      while (start <= fitted.size()) {
        size_t end = fitted.find(u'\\', start);
        if (end == std::u16string::npos) end = fitted.size();
        std::u16string component = fitted.substr(start, end - start);
        EXPECT_NE(component, u"..") << maxLength;
        EXPECT_NE(component, u".") << maxLength;
        EXPECT_EQ(component.find(u'/'), std::u16string::npos);
        start = end + 1;
      }
    }
  }
}

TEST(FormatStringTest, PrintfConversionsOverTypedArguments) {
  // One call may mix UTF-16 and narrow text; both fill a %s.
  EXPECT_EQ(FormatString(LoadUiString(11353), u"Disk", std::string("1 GB")),
            u"Quarnex is scanning 'Disk' (1 GB)");
  EXPECT_EQ(FormatString(u"%d items", 42), u"42 items");
  EXPECT_EQ(FormatString(u"%llu of %llu", uint64_t{3}, uint64_t{4}), u"3 of 4");
  EXPECT_EQ(FormatString(u"%.2f%% done.", 12.345), u"12.35% done.");
  // A width pads on the left, and a minus sign moves the padding to the right.
  EXPECT_EQ(FormatString(u"[%5s|%-3s]", "ab", u"c"), u"[   ab|c  ]");
  EXPECT_EQ(FormatString(u"%04x", 255u), u"00ff");
  EXPECT_EQ(FormatString(u"file%06d.%s", 7, "jpg"), u"file000007.jpg");
}

// The type of the argument decides what is printed, not the conversion letter: %d with text gives
// the text, and %s with 12 gives "12". A conversion without an argument yields nothing, and so
// does a lone percent sign at the end.
TEST(FormatStringTest, MismatchedFormatsAreHarmless) {
  EXPECT_EQ(FormatString(u"%s and %s and %d"), u" and  and ");  // no arguments
  EXPECT_EQ(FormatString(u"%d", "text"), u"text");
  EXPECT_EQ(FormatString(u"%s", 12), u"12");
  EXPECT_EQ(FormatString(u"%99999999s", "x").size(), 4096u);  // width is capped
  EXPECT_EQ(FormatString(u"100%"), u"100");
}

TEST(SystemHelpers, FreeSpaceKeepsTheReserveOnlyOnTheRootFileSystem) {
  struct statvfs info;
  ASSERT_EQ(statvfs("/", &info), 0);
  // The cast comes first so that the product of blocks and block size is computed in 64 bits.
  const uint64_t rootFree = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  const uint64_t reported = GetUsableFreeSpace("/");
  // 0x80000000 bytes are 2 GiB. The comparison keeps the unsigned subtraction from wrapping when
  // less than that is free; the expected value is then 0.
  const uint64_t expected = rootFree > 0x80000000ull ? rootFree - 0x80000000ull : 0;
  // Other processes write meanwhile; allow for that.
  EXPECT_NEAR(static_cast<double>(reported), static_cast<double>(expected), 256.0 * 1024 * 1024);
  // A path that can't be queried reports no free space instead of an error.
  EXPECT_EQ(GetUsableFreeSpace("/no/such/folder/at/all"), 0u);
  // Runs only where /dev/shm exists. The expected value is the full free space, with no reserve
  // taken off.
  if (statvfs("/dev/shm", &info) == 0) {
    const uint64_t shmFree = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    EXPECT_NEAR(static_cast<double>(GetUsableFreeSpace("/dev/shm")), static_cast<double>(shmFree),
                64.0 * 1024 * 1024);
  }
}

TEST(SystemHelpers, VersionInfoAndLists) {
  EXPECT_EQ(GetVersionInfoString(u"ProductName"), u"Quarnex");
  // An unknown name gives an empty string, so a non-empty one proves that the entry exists without
  // tying the test to a release number.
  EXPECT_FALSE(GetVersionInfoString(u"ProductVersion").empty());
  EXPECT_EQ(GetVersionInfoString(u"NoSuchValue"), u"");
  std::vector<std::u16string> list = {u"a", u"b"};
  std::u16string b = u"b", c = u"c";
  // List and item are both passed by pointer, and a null for either one counts as not found.
  EXPECT_TRUE(IsStringInList(&list, &b));
  EXPECT_FALSE(IsStringInList(&list, &c));
  std::vector<std::u16string> empty;
  EXPECT_FALSE(IsStringInList(&empty, &b));
  EXPECT_FALSE(IsStringInList(nullptr, &b));
  EXPECT_FALSE(IsStringInList(&list, nullptr));
}

TEST(SystemHelpers, DeleteHelpersDestroyEverything) {
  // Static because a local class can't use an automatic variable of the function around it.
  static int alive = 0;
  struct Counted {
    Counted() { ++alive; }
    ~Counted() { --alive; }
  };
  std::vector<Counted*> array = {new Counted, new Counted, new Counted};
  DeleteArrayObjects(&array);
  EXPECT_EQ(alive, 0);
  // Zero capacity shows that the vector gave up its storage too; clear() alone would normally keep
  // it.
  EXPECT_EQ(array.capacity(), 0u);
  std::map<std::u16string, Counted*> map = {{u"x", new Counted}, {u"y", new Counted}};
  // The objects are owned through the map's values, so they have to be deleted before the entries
  // go. The counter is back at 0 from the array part, which makes the next check valid for the map
  // alone.
  DeleteMapObjects(map);
  EXPECT_EQ(alive, 0);
  EXPECT_TRUE(map.empty());
}

TEST(SystemHelpers, LogLastErrorWritesOneRecord) {
  testing::internal::CaptureStderr();
  // Set directly before the call, and after the capture has started, because any library call in
  // between could change errno.
  errno = ENOSPC;
  LogLastError();
  std::string record = testing::internal::GetCapturedStderr();
  // rfind with position 0 can match only at the start, so this tests that the record begins with a
  // line break.
  EXPECT_EQ(record.rfind("\r\n", 0), 0u);
  EXPECT_NE(record.find(" - No space left on device"), std::string::npos) << record;
}

}  // namespace
}  // namespace qx
