// The file-type tables hold their listed entries: counts with duplicates,
// distinct counts, the relations the preferences window relies on, the
// ends of each list, and the filter steps the menus pick by index.
#include <gtest/gtest.h>

#include <set>

#include "storage/text/file_type_tables.h"
#include "storage/text/size_text.h"

namespace qx {
namespace {

// Pins the extension tables and the filter steps to known sizes, ends and values, so that an
// unplanned edit to a list is likely to fail here. The tables are turned into sets, which allows
// counting without duplicates and comparing what two tables share. The size steps also go through
// ParseSizeText, which is then tested on its own with odd and oversized input.
template <size_t N>
std::set<std::u16string_view> Distinct(const std::array<std::u16string_view, N>& table) {
  return {table.begin(), table.end()};
}

TEST(FileTypeTables, CountsEndsAndRelations) {
  struct KindTable {
    std::span<const std::u16string_view> table;
    size_t distinct;
    std::u16string_view first, last;
  };
  const KindTable kinds[] = {
      {PictureExtensions, 114, u"Thumbs.db", u"3ds"}, {AudioExtensions, 48, u"m4p", u"voc"},
      {VideoExtensions, 53, u"dir", u"bik"},          {DocumentExtensions, 114, u"tax", u"bkf"},
      {ArchiveExtensions, 27, u"rar", u"iso"},
  };
  std::set<std::u16string_view> anyKind;
  for (const KindTable& kind : kinds) {
    const std::set<std::u16string_view> distinct(kind.table.begin(), kind.table.end());
    EXPECT_EQ(distinct.size(), kind.distinct) << std::string(kind.first.begin(), kind.first.end());
    EXPECT_EQ(kind.table.front(), kind.first);
    EXPECT_EQ(kind.table.back(), kind.last);
    anyKind.insert(distinct.begin(), distinct.end());
  }
  // These sizes include duplicates: 116 picture entries against 114 distinct ones, 49 audio
  // entries against 48.
  EXPECT_EQ(ExtensionsOfKind(FileKind::Pictures).size(), 116u);
  EXPECT_EQ(ExtensionsOfKind(FileKind::Audio).size(), 49u);
  EXPECT_TRUE(ExtensionsOfKind(FileKind::None).empty());

  const std::set<std::u16string_view> recognised = Distinct(ExtensionsByCategory);
  EXPECT_EQ(recognised.size(), 253u);
  EXPECT_EQ(ExtensionsByCategory.front(), u"jpg");
  EXPECT_EQ(ExtensionsByCategory.back(), u"bkf");
  size_t kindOnly = 0;
  for (std::u16string_view extension : anyKind) kindOnly += recognised.count(extension) == 0;
  // The counts fit together: 253 - 27 + 129 = 355 distinct extensions over the kinds, one fewer
  // than 114 + 48 + 53 + 114 + 27 = 356, because yuv is in both the picture and the video table.
  EXPECT_EQ(kindOnly, 129u);
  std::set<std::u16string_view> recognisedOnly;
  for (std::u16string_view extension : ExtensionsByCategory)
    if (!anyKind.count(extension)) recognisedOnly.insert(extension);
  EXPECT_EQ(recognisedOnly.size(), 27u);
  EXPECT_TRUE(recognisedOnly.count(u"tar.xz"));
  EXPECT_TRUE(recognisedOnly.count(u"x3f"));
  EXPECT_TRUE(Distinct(PictureExtensions).count(u"yuv") && Distinct(VideoExtensions).count(u"yuv"));
}

TEST(FileTypeTables, FilterStepsByIndex) {
  EXPECT_EQ(SizeFilterSteps[3], u"1 MB");
  EXPECT_EQ(AgeFilterSteps[11], u"2 years");
  EXPECT_EQ(SizeFilterSteps.front(), u"0 KB");
  EXPECT_EQ(SizeFilterSteps.back(), u"4 GB");
  EXPECT_EQ(AgeFilterSteps.front(), u"any time");
  // Values line up with SizeFilterSteps by index and the loop runs to that table's size, so a new
  // step needs its value here too. 4 << 30 would not fit an int, hence the ull.
  const uint64_t stepBytes[] = {0,        128 << 10, 512 << 10, 1 << 20,    2 << 20,    4 << 20,   16 << 20,
                                64 << 20, 128 << 20, 512 << 20, 1ull << 30, 2ull << 30, 4ull << 30};
  for (size_t step = 0; step < SizeFilterSteps.size(); ++step)
    EXPECT_EQ(ParseSizeText(SizeFilterSteps[step]), stepBytes[step]) << step;
}

TEST(ParseSizeText, WordsUnitsAndOverflow) {
  EXPECT_EQ(ParseSizeText(u""), 0u);
  EXPECT_EQ(ParseSizeText(u"abc"), 0u);
  EXPECT_EQ(ParseSizeText(u"5"), 5u);
  EXPECT_EQ(ParseSizeText(u"5 bytes"), 5u);
  // Lower-case kb is not taken as a unit, so the number stands for plain bytes.
  EXPECT_EQ(ParseSizeText(u"1 kb"), 1u);
  EXPECT_EQ(ParseSizeText(u"250 MB"), 250ull << 20);
  EXPECT_EQ(ParseSizeText(u"1 PB"), 1ull << 50);
  EXPECT_EQ(ParseSizeText(u"-5 MB"), 0u);
  EXPECT_EQ(ParseSizeText(u"99999999999 KB"), 99999999999ull << 10);
  EXPECT_EQ(ParseSizeText(u"99999999999999999999"), UINT64_MAX);
  // The number itself fits 64 bits, but 99999 * 2^50, about 1.1e20, does not; the result stops at
  // the maximum instead of wrapping.
  EXPECT_EQ(ParseSizeText(u"99999 PB"), UINT64_MAX);
}

}  // namespace
}  // namespace qx
