// Text conversion: UTF-8, UTF-16, Windows-1252 and CP866.
#include <gtest/gtest.h>

#include <string>

#include "platform/text/text_codec.h"

namespace qx {
namespace {

TEST(Utf8, ValidTextRoundTripsLosslessly) {
  // The last sample is assembled from two strings because a literal starting with a NUL would
  // convert to an empty string.
  const std::u16string samples[] = {u"",
                                    u"plain",
                                    u"\u00E9t\u00E9",
                                    u"\u4E2D\u6587",
                                    u"\U0001F600 smile",
                                    std::u16string(1, u'\0') + u"nul"};
  for (const auto& text : samples) EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), text);
  // Fixed bytes catch an encoder and decoder that are wrong in matching ways, which the round trip
  // would miss. The second character is a surrogate pair in UTF-16 and must become one four-byte
  // sequence.
  EXPECT_EQ(Utf16ToUtf8(u"\u4E2D"), "\xE4\xB8\xAD");
  EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

struct InvalidUtf8Case {
  std::string bytes;
  std::u16string text;
};

// A valid prefix is replaced as a whole, while a byte that cannot extend it starts anew. E4 B8 is
// a good beginning, so it gives one replacement before "x"; after E0 only A0 to BF may follow, so
// E0 80 AF gives three.
TEST(Utf8, EachMaximalInvalidSubpartBecomesOneReplacement) {
  const InvalidUtf8Case cases[] = {
      {"\x80", u"\uFFFD"},                                // stray continuation
      {"a\xC3", u"a\uFFFD"},                              // truncated at the end
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong: C0 is never valid
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // a surrogate code point
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE4\xB8x", u"\uFFFDx"},                          // truncated sequence before ASCII
      {"\xF0\x9F\x98", u"\uFFFD"},                        // truncated four-byte sequence
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.bytes), c.text) << c.bytes.size();
}

TEST(Utf16, UnpairedSurrogatesBecomeReplacement) {
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  // The expected literal is split because "a" is a hex digit and would be read as part of the \xBD
  // escape.
  EXPECT_EQ(Utf16ToUtf8(std::u16string{char16_t(0xDC00), u'a'}),
            "\xEF\xBF\xBD"
            "a");
}

TEST(Windows1252, DecodesTheWholeCodePageAndEncodesBack) {
  EXPECT_EQ(Windows1252ToUtf16("\x80\x8A\x9F\xA0\xFF"), u"\u20AC\u0160\u0178\u00A0\u00FF");
  // Undefined bytes keep their value so every byte string round-trips.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(Utf16ToWindows1252(Windows1252ToUtf16(all)), all);
  EXPECT_EQ(Utf16ToWindows1252(u"a\u4E2D"), "a?");
}

// Lowercase Cyrillic lies in two separate ranges of CP866, with box drawing between them, so AF
// and E0 test both sides of the gap.
TEST(Cp866, CyrillicAndBoxDrawing) {
  EXPECT_EQ(Cp866ToUtf16("\x80\xAF\xE0\xF1\xC4\xFF"), u"\u0410\u043F\u0440\u0451\u2500\u00A0");
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(Utf16ToCp866(Cp866ToUtf16(all)), all);
  EXPECT_EQ(Utf16ToCp866(u"\u20AC"), "?");
}

}  // namespace
}  // namespace qx
