// Target names of recovered files: results paths fitted below the
// destination, names within NAME_MAX bytes, numbered names.
#include <gtest/gtest.h>

#include "platform/file/output_folder.h"
#include "scancontrol/recovery/recovery_target.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

// Checks how recovered files get their names on disk. Each table row pairs a destination and a
// results path with the components RecoveryTargetComponents must return, and the parameterised
// test runs once per row; NumberedName is checked on single file names.
struct ComponentsCase {
  const char* name;
  std::string destination;
  std::u16string resultsPath;
  std::vector<std::string> expected;
};

const ComponentsCase kComponents[] = {
    {"Plain", "/media/out", u"\\Group\\dir\\name.txt", {"Group", "dir", "name.txt"}},
    // 260 - 250 leaves 10 units: (10 - 8) / 2 = 1 per folder.
    {"NearlyFullBudget", "/" + std::string(249, 'd'), u"\\Group\\dir\\name.txt", {"G", "d", "name.txt"}},
    {"BudgetUsedUp", "/" + std::string(300, 'd'), u"\\Group\\dir\\name.txt", {"p", "r", "name.txt"}},
    {"Unsafe", "/out", u"\\..\\a:b\\c*d?.txt", {"_", "a_b", "c_d_.txt"}},
    {"Empty", "/out", u"", {"_"}},
    {"LongUtf8Name", "/out", u"\\" + std::u16string(90, u'\u4e2d') + u".jpeg", {[] {
       // Each character takes three bytes in UTF-8, so 83 of them plus .jpeg make 254; one more
       // would give 257, over the 255 of NAME_MAX.
       std::string s;
       for (int i = 0; i < 83; ++i) s += "\xe4\xb8\xad";
       return s + ".jpeg";
     }()}},
};

class TargetComponents : public ::testing::TestWithParam<ComponentsCase> {};

TEST_P(TargetComponents, FitTheBudgetAndNameMax) {
  EXPECT_EQ(RecoveryTargetComponents(GetParam().destination, GetParam().resultsPath), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Paths, TargetComponents, ::testing::ValuesIn(kComponents),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NumberedName, NumberGoesBeforeTheExtension) {
  using platform::NumberedName;
  EXPECT_EQ(NumberedName("photo.jpg", 1), "photo1.jpg");
  EXPECT_EQ(NumberedName("README", 2), "README2");
  EXPECT_EQ(NumberedName(".bashrc", 1), "1.bashrc");
  // A tail with a space in it does not count as an extension, so the number goes to the very end.
  EXPECT_EQ(NumberedName("a b.c d", 3), "a b.c d3");
  EXPECT_EQ(NumberedName("archive.tar.gz", 10), "archive.tar10.gz");
  // 251 + 4 bytes already fill NAME_MAX, so two digits cost the stem its last two characters: 249
  // + 2 + 4 = 255.
  EXPECT_EQ(NumberedName(std::string(251, 'x') + ".txt", 12), std::string(249, 'x') + "12.txt");
}

}  // namespace
}  // namespace qx::test
