/*
 * Pins the texts returned for numeric ids, both as stored and in the one-line form. An id without
 * a text comes back as its decimal digits, so a caller still has something to show.
 */
#include "common/text/ui_strings.h"

#include <gtest/gtest.h>

namespace qx {
namespace {

TEST(UiStringsTest, TextsByIdKeepTheirLineBreaks) {
  EXPECT_EQ(LoadUiString(11266), u"Not\npartitioned");
  EXPECT_EQ(LoadUiString(10958), u"Lost\npartition");
  EXPECT_EQ(LoadUiString(10764), u" [no partition name]");
  EXPECT_EQ(LoadUiString(10645), u"Continue");
  EXPECT_EQ(LoadUiString(10164), u"Recover");
  // The placeholder comes back unexpanded; filling in the number is left to the caller.
  EXPECT_EQ(LoadUiString(10925), u"%d items");
}

// Texts that hold quotation marks of their own, texts of the main window and
// the group folder names.
TEST(UiStringsTest, WholeTextsAsTheProgramShowsThem) {
  struct Case {
    uint32_t id;
    const char16_t* text;
  };
  const Case cases[] = {
      {10112,
       u"Your scanning session was automatically saved. If you need to recover files found now, make sure "
       u"you "
       u"\"Resume last recovery\" rather than start a new scan, as it may lead to different results."},
      {11164, u"With data recovery time is gold. Locate the disk with lost data and hit \"Recover\"."},
      {11306,
       u"You can mount disk image manually and manage it inside of Quarnex. Open the main menu (the menu "
       u"button at the top right of the window) and choose \"Attach image\" to do that."},
      {10035, u"Reconstructed files"},
      {10099, u"Existing files"},
      {10168, u"Found files"},
      {10530, u"Pellisk"},
      {10464, u"Sollenby"},
      {10892, u"All files"},
      {11220, u"Modification date"},
      {10628, u"Selected %d files /"},
      {11293, u"Saving session"},
      {10028, u"Loading session"},
  };
  // All cases share this one check, so the id is printed to tell which text differed.
  for (const Case& c : cases) EXPECT_EQ(LoadUiString(c.id), c.text) << c.id;
}

TEST(UiStringsTest, OneLineFormReplacesEveryBreak) {
  // The line feed becomes a single space, which keeps the two words apart; a text without a break
  // comes back unchanged.
  EXPECT_EQ(LoadUiStringOneLine(11266), u"Not partitioned");
  EXPECT_EQ(LoadUiStringOneLine(10164), u"Recover");
}

TEST(UiStringsTest, UnknownIdIsShownAsItsNumber) {
  EXPECT_EQ(LoadUiString(4242), u"4242");
  EXPECT_EQ(LoadUiString(0), u"0");
  // The largest 32-bit id must be printed as unsigned; a signed conversion would show -1.
  EXPECT_EQ(LoadUiStringOneLine(4294967295u), u"4294967295");
}

}  // namespace
}  // namespace qx
