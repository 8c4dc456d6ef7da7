/*
 * Checks that text put into a fixed buffer is cut to fit and stays terminated, and that a null or
 * zero-sized buffer is left alone. The stream appends across calls, while the helper functions
 * work on one text at a time.
 */
#include "common/error/text_stream.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qx {
namespace {

TEST(BoundedTextStream, WriteCopiesAtMostRemainingMinusOne) {
  char buffer[8];
  BoundedTextStream stream(buffer, sizeof buffer);
  stream.write("abc", 3);
  EXPECT_STREQ(buffer, "abc");
  // One of the 8 bytes is kept for the terminator and "abc" uses 3, so only "defg" fits.
  stream.write("defghij", 7);
  EXPECT_STREQ(buffer, "abcdefg");
  EXPECT_EQ(stream.length(), 7u);
  EXPECT_TRUE(stream.truncated());
  stream.write("x", 1);
  EXPECT_STREQ(buffer, "abcdefg");
}

TEST(BoundedTextStream, PrintTruncatesAndAdvances) {
  char buffer[10];
  BoundedTextStream stream(buffer, sizeof buffer);
  stream.print("%d-", 12);
  // "12-" takes 3 of the 9 usable characters, leaving room for six letters.
  stream.print("%s", "abcdefgh");
  EXPECT_STREQ(buffer, "12-abcdef");
  EXPECT_EQ(stream.length(), 9u);
}

TEST(BoundedTextStream, NoBufferOrNoRoomIsLeftUntouched) {
  BoundedTextStream none(nullptr, 10);
  none.write("abc", 3);
  none.print("%d", 5);
  EXPECT_EQ(none.length(), 0u);

  char byte = 'q';
  BoundedTextStream empty(&byte, 0);
  empty.write("abc", 3);
  EXPECT_EQ(byte, 'q');
}

TEST(TextHelpers, PrintBoundedReportsWhetherTheTextFit) {
  char buffer[6];
  size_t length = 99;
  EXPECT_TRUE(printBounded__text(buffer, sizeof buffer, &length, "%s", "abc"));
  EXPECT_EQ(length, 3u);
  EXPECT_FALSE(printBounded__text(buffer, sizeof buffer, &length, "%s", "abcdefgh"));
  EXPECT_EQ(length, 5u);
  EXPECT_STREQ(buffer, "abcde");
  EXPECT_FALSE(printBounded__text(nullptr, 4, &length, "x"));
  EXPECT_EQ(length, 0u);
  EXPECT_FALSE(printBounded__text(buffer, 0, nullptr, "x"));
}

TEST(TextHelpers, Utf8SafePrefixNeverEndsInsideASequence) {
  const char* euro = "a\xE2\x82\xAC";  // "a€"
  EXPECT_EQ(utf8SafePrefix(euro, 4), 4u);
  // The sequence starts at offset 1 and ends at 4; a cut at 3 falls inside it and moves back to 1.
  EXPECT_EQ(utf8SafePrefix(euro, 3), 1u);
  EXPECT_EQ(utf8SafePrefix(euro, 2), 1u);
  const char* emoji = "\xF0\x9F\x98\x80";
  EXPECT_EQ(utf8SafePrefix(emoji, 4), 4u);
  EXPECT_EQ(utf8SafePrefix(emoji, 3), 0u);
}

}  // namespace
}  // namespace qx
