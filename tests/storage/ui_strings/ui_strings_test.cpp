/*
 * Checks UI text lookup by number, in the stored form with line breaks and in the form where a
 * space replaces them.
 */
#include "storage/text/ui_strings.h"

#include <gtest/gtest.h>

namespace qx {
namespace {

TEST(UiStringsTest, TextsByIdKeepTheirLineBreaks) {
  EXPECT_EQ(LoadUiString(11266), u"Not\npartitioned");
  EXPECT_EQ(LoadUiString(10958), u"Lost\npartition");
  EXPECT_EQ(LoadUiString(10764), u" [no partition name]");
  EXPECT_EQ(LoadUiString(10645), u"Continue");
  EXPECT_EQ(LoadUiString(10164), u"Recover");
  EXPECT_EQ(LoadUiString(10925), u"%d items");
}

TEST(UiStringsTest, OneLineFormReplacesEveryBreak) {
  EXPECT_EQ(LoadUiStringOneLine(11266), u"Not partitioned");
  EXPECT_EQ(LoadUiStringOneLine(10164), u"Recover");
}

TEST(UiStringsTest, UnknownIdIsShownAsItsNumber) {
  EXPECT_EQ(LoadUiString(4242), u"4242");
  EXPECT_EQ(LoadUiString(0), u"0");
  // The largest 32-bit id guards against signed formatting, which would show -1. Unknown ids never
  // give an empty text.
  EXPECT_EQ(LoadUiStringOneLine(4294967295u), u"4294967295");
}

}  // namespace
}  // namespace qx
