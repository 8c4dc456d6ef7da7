// The filter of protected paths: configured folders, exclusion patterns and
// the glob they use.
#include "service/vault/filter.h"

#include <gtest/gtest.h>

#include <string>

namespace qx::service {
namespace {

// The matcher returns 0 for a match, so each row compares against == 0. The pattern must cover the
// whole text: "*.bak" takes "a.bak" but not "a.bak2". A star may stand for nothing, a question
// mark needs exactly one character, and slash and backslash count as equal in pattern and text
// alike.
TEST(MatchGlob, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  } cases[] = {
      {"*.bak", "a.bak", true},
      {"*.bak", "a.bak2", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"abc", "ab", false},
      {"ab", "abc", false},
      {"*a*b*c", "xxaxxbxxc", true},
      {"*a*b*c", "xxaxxcxxb", false},
      {"/Users/*/AppData/*", "/Users/bob/AppData/x", true},
      {"/Users/*/AppData/*", "\\Users\\bob\\AppData\\x", true},
      {"\\a", "/a", true},
      {".*", ".git", true},
      {".*", "git", false},
      {"Case", "case", false},
      {"**x", "abx", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(matchGlob__filter(c.pattern, c.text) == 0, c.matches) << c.pattern << " ~ " << c.text;
}

// Thirty stars against a long text that fails at the very end: a
// backtracking matcher would try combinations without end.
TEST(MatchGlob, ManyStarsStayLinear) {
  std::string pattern;
  for (int i = 0; i < 30; ++i) pattern += "*a";
  pattern += "b";
  const std::string text(5000, 'a');
  EXPECT_NE(matchGlob__filter(pattern, text), 0);
  // One "b" at the end turns the same input into a match: thirty of the 5000 letters are matched
  // literally and the stars absorb the other 4970.
  EXPECT_EQ(matchGlob__filter(pattern, text + "b"), 0);
}

// Marks the settings active, so the rows below differ only by folders and patterns.
FilterSettings Settings(std::vector<std::string> folders, std::vector<PatternSetting> patterns = {}) {
  FilterSettings settings;
  settings.is_active = 1;
  settings.folders = std::move(folders);
  settings.patterns = std::move(patterns);
  return settings;
}

// Folders match at component boundaries: "/Users" covers "/Users/a" and itself but not
// "/UsersX/a". "/.zentavo" stays unprotected without any pattern, while "/.zentavo2" does not. The
// number beside a pattern changes its reach: with 1, "*.bak" exempts the file "/Users/a.bak" but
// not the folder "/Users/x.bak"; with 3 it exempts that folder and also "/Users/x.bak/f", whose
// own name does not match.
TEST(FilterPath, FoldersAndPatterns) {
  struct Case {
    FilterSettings settings;
    const char* path;
    bool isFolder;
    bool protectedPath;
  } cases[] = {
      {Settings({"/"}), "/a/b.txt", false, true},
      {Settings({"/"}), "/.zentavo/live.db", false, false},
      {Settings({"/"}), "/.zentavo", true, false},
      {Settings({"/"}), "/.zentavo2/x", false, true},
      {Settings({"/"}), "/.zentavo-old/x", false, true},
      {Settings({"/Users"}), "/Users/a", false, true},
      {Settings({"/Users"}), "/UsersX/a", false, false},
      {Settings({"/Users"}), "/Users", true, true},
      {Settings({"/Users/"}), "/Users/a", false, true},
      {Settings({"/Users"}), "/Other/a", false, false},
      {Settings({"/Users"}, {{"*.bak", 1}}), "/Users/a.bak", false, false},
      {Settings({"/Users"}, {{"*.bak", 1}}), "/Users/x.bak", true, true},
      {Settings({"/Users"}, {{"*.bak", 3}}), "/Users/x.bak", true, false},
      {Settings({"/Users"}, {{"*.bak", 3}}), "/Users/x.bak/f", false, false},
      {Settings({"/"}, {{".*", 3}}), "/.git/objects/a", false, false},
      {Settings({"/"}, {{".*", 3}}), "/src/a", false, true},
      {Settings({"/"}, {{"System Volume Information", 2}}), "/System Volume Information/x", false, false},
      {Settings({"/"}, {{"System Volume Information", 2}}), "/System Volume Information", true, false},
      {Settings({"/"}, {{"/Users/*/AppData/*", 4}}), "/Users/bob/AppData/x", false, false},
      {Settings({"/"}, {{"/Users/*/AppData/*", 4}}), "/Users/bob/Documents/x", false, true},
      {Settings({}), "/a", false, false},
  };
  for (const Case& c : cases) {
    VolumeSettings settings;
    // Assigns only the FilterSettings part; the other members of VolumeSettings keep their initial
    // values.
    static_cast<FilterSettings&>(settings) = c.settings;
    FilterResult result;
    filterPath__filter(result, &settings, c.isFolder, c.path);
    EXPECT_EQ(result.verdict != 0, c.protectedPath) << c.path;
  }
  FilterResult result;
  // Null settings are valid input and mean that nothing is protected.
  filterPath__filter(result, nullptr, false, "/a");
  EXPECT_EQ(result.verdict, 0);
}

// For "/a/b/c" both "/a/b" and "/a/b/" beat the shorter "/a". They count as equally long despite
// the trailing slash, so the earlier entry is returned, in its configured spelling.
TEST(FindFolder, LongestThenFirst) {
  const FilterSettings settings = Settings({"/a", "/a/b", "/a/b/"});
  const std::string* folder = findFolder__filter(settings, "/a/b/c");
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(*folder, "/a/b");
  folder = findFolder__filter(settings, "/a/x");
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(*folder, "/a");
}

}  // namespace
}  // namespace qx::service
