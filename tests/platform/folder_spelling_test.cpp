// The comparison of folder names as case-insensitive file systems make it,
// and the spelling a folder is entered by: the one its parent's listing has.
#include "platform/file/folder_spelling.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/platform/temp_dir.h"

namespace qx::platform {
namespace {

TEST(FolderSpelling, NamesCompareAsCaseInsensitiveFileSystemsCompareThem) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"Docs", "DOCS", true},
      {"docs", "dOcS", true},
      {"r\xC3\xA9sum\xC3\xA9", "R\xC3\x89SUM\xC3\x89", true},  // résumé, RÉSUMÉ
      {"\xCE\xB1\xCE\xB2", "\xCE\x91\xCE\x92", true},          // αβ, ΑΒ
      {"docs", "docs1", false},
      {"a.txt", "a.txt ", false},
      // Not UTF-8: compared as the bytes stand.
      {"\xFF"
       "docs",
       "\xFF"
       "DOCS",
       false},
      {"\xFF"
       "docs",
       "\xFF"
       "docs",
       true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(UpperCaseForComparison(c.a) == UpperCaseForComparison(c.b), c.same) << c.a << " / " << c.b;
}

// On a file system that tells names apart, a folder is entered by the name
// asked for; one made by this program is known without a listing.
TEST(FolderSpelling, AFolderOfTheAskedNameIsEnteredByThatName) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "Docs");
  std::filesystem::create_directories(dir / "DOCS");
  const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FolderSpellings spellings;
  EXPECT_EQ(spellings.Stored(fd, dir.path(), "DOCS"), "DOCS");
  EXPECT_EQ(spellings.Stored(fd, dir.path(), "Docs"), "Docs");
  spellings.Made(dir.path(), "docs");
  EXPECT_EQ(spellings.Stored(fd, dir.path(), "docs"), "docs");
  close(fd);
}

}  // namespace
}  // namespace qx::platform
