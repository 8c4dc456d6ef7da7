// The hex control's arithmetic: layout, hit test, auto-scroll period, the
// copied text and the pasted block.
#include <gtest/gtest.h>

#include <array>

#include "app/windows/hex_layout.h"

namespace qx {
namespace {

constexpr int kCw = 8;
constexpr int kRh = 16;

HexSettings Settings(bool address, bool chars, bool automatic, bool multiLine = true, uint32_t perRow = 16) {
  HexSettings s;
  s.showAddress = address;
  s.showCharacters = chars;
  s.autoBytesPerRow = automatic;
  s.multiLine = multiLine;
  s.bytesPerRow = perRow;
  return s;
}

TEST(HexLayout, BytesPerRowFollowTheWidthAndTheRemainderRule) {
  struct Case {
    const char* what;
    QSize viewport;
    HexSettings settings;
    uint64_t bytesPerRow;
  };
  const Case cases[] = {
      // Data 716 wide, address 74: (642 - 10) = 19 x 32 + 24, and 24 >= 3 characters.
      {"characters, remainder 3 characters", {720, 104}, Settings(true, true, true), 20},
      {"characters, remainder just short", {719, 104}, Settings(true, true, true), 19},
      // Data 330 wide, address 74: 256 = 10 x 24 + 16, and 16 >= 2 characters.
      {"no characters, remainder 2 characters", {334, 104}, Settings(true, false, true), 11},
      {"no characters, remainder just short", {333, 104}, Settings(true, false, true), 10},
      {"characters, narrower than the gap", {80, 104}, Settings(true, true, true), 1},
      {"no characters, narrower than the address", {70, 104}, Settings(true, false, true), 1},
      {"fixed count", {720, 104}, Settings(true, true, false, true, 16), 16},
      {"fixed count of 0 becomes 1", {720, 104}, Settings(true, true, false, true, 0), 1},
      {"automatic needs the multi-line style", {720, 104}, Settings(true, true, true, false), 1000},
  };
  for (const Case& c : cases) {
    const HexLayout layout = ComputeHexLayout(c.viewport, kCw, kRh, c.settings, 1000);
    EXPECT_EQ(layout.bytesPerRow, c.bytesPerRow) << c.what;
  }
}

TEST(HexLayout, ColumnsRowsAndLimits) {
  const HexLayout l = ComputeHexLayout({720, 104}, kCw, kRh, Settings(true, true, true), 1000);
  EXPECT_EQ(l.dataRect, QRect(2, 2, 716, 100));
  EXPECT_EQ(l.fullRows, 6u);
  EXPECT_EQ(l.visibleRows, 7u);
  EXPECT_EQ(l.lastRowHeight, 4);
  EXPECT_EQ(l.addressWidth, 8 * kCw + 10);
  EXPECT_EQ(l.hexLeft, 74);
  EXPECT_EQ(l.hexTextWidth, (3 * 20 - 1) * kCw);
  EXPECT_EQ(l.hexWidth, l.hexTextWidth + 10);
  EXPECT_EQ(l.charsLeft, 74 + l.hexTextWidth + 10);
  EXPECT_EQ(l.charsWidth, 20 * kCw);
  EXPECT_EQ(l.contentRight, 716);
  EXPECT_EQ(l.maxHorizontalOffset, 0);
  EXPECT_EQ(l.maxTopRow, 50u - 6u);  // 1000 bytes are 50 rows of 20

  // Without the character column the content ends after the hex gap.
  const HexLayout noChars = ComputeHexLayout({720, 104}, kCw, kRh, Settings(true, false, false), 1000);
  EXPECT_EQ(noChars.charsWidth, 0);
  EXPECT_EQ(noChars.contentRight, noChars.hexLeft + noChars.hexWidth);
  EXPECT_EQ(noChars.maxTopRow, 63u - 6u);

  // A height that is a whole number of rows has no partly shown row.
  const HexLayout whole = ComputeHexLayout({720, 4 + 6 * kRh}, kCw, kRh, Settings(true, true, false), 1000);
  EXPECT_EQ(whole.visibleRows, 6u);
  EXPECT_EQ(whole.lastRowHeight, kRh);
}

TEST(HexLayout, WithoutTheMultiLineStyleEverythingIsOneRow) {
  const HexLayout l = ComputeHexLayout({300, 20}, kCw, kRh, Settings(false, false, false, false), 1000);
  EXPECT_EQ(l.dataRect, QRect(0, 0, 300, 20));  // not inset
  EXPECT_EQ(l.bytesPerRow, 1000u);
  EXPECT_EQ(RowCount(l, 1000), 1u);
  EXPECT_EQ(l.maxTopRow, 0u);
  EXPECT_EQ(l.maxHorizontalOffset, (3 * 1000 - 1) * kCw + 10 - 300);
  // Even gigabytes in one row lay out without overflow.
  const HexLayout huge =
      ComputeHexLayout({300, 20}, kCw, kRh, Settings(false, false, false, false), uint64_t{1} << 36);
  EXPECT_EQ(huge.bytesPerRow, uint64_t{1} << 36);
  EXPECT_GT(huge.maxHorizontalOffset, 0);
}

TEST(HexHitTest, SnapsToDigitsAndClampsToTheData) {
  const HexSettings settings = Settings(true, true, false);
  const HexLayout l = ComputeHexLayout({720, 104}, kCw, kRh, settings, 1000);
  struct Case {
    QPoint point;
    uint64_t top;
    uint64_t length;
    HexHit expected;
  };
  // Byte 0's high digit covers viewport x 76..83.
  const Case cases[] = {
      {{79, 10}, 0, 1000, {0, true}},
      {{81, 10}, 0, 1000, {0, false}},  // right half of the high digit: the low digit
      {{100, 10}, 0, 1000, {1, true}},
      {{79, 21}, 0, 1000, {16, true}},
      {{79, 10}, 10, 1000, {160, true}},
      {{319, 21}, 0, 20, {19, false}},  // beyond the last byte: the last byte, low digit
      {{700, 10}, 0, 1000, {15, false}},
      {{5, 10}, 0, 1000, {0, true}},
      {{79, -50}, 0, 1000, {0, true}},
      {{79, 500}, 0, 1000, {7 * 16, true}},  // below: the row under the last visible one
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HexHitTest(l, settings, c.point, c.top, 0, c.length), c.expected)
        << c.point.x() << "," << c.point.y() << " top " << c.top;
  }
  // The horizontal offset shifts the columns left.
  EXPECT_EQ(HexHitTest(l, settings, {79, 10}, 0, 24, 1000), (HexHit{1, true}));
}

TEST(HexAutoScroll, PeriodByDistance) {
  const std::array<std::pair<int, int>, 8> cases{
      {{0, 7}, {3, 7}, {4, 6}, {9, 5}, {24, 2}, {28, 2}, {29, 1}, {5000, 1}}};
  for (const auto& [distance, period] : cases) EXPECT_EQ(AutoScrollPeriod(distance), period) << distance;
}

TEST(HexCopyText, ExactLines) {
  std::array<uint8_t, 16> data{};
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0x30 + i);
  const uint8_t oneA[] = {0x41};
  EXPECT_EQ(HexCopyText(oneA, 0, 0, 16, 8), QStringLiteral("00000000:  41\tA \r\n"));
  // More than a row plus one byte from mid-row: the first line is indented to
  // the first byte's column; the short last line is padded to the widest.
  EXPECT_EQ(HexCopyText(data.data(), 2, 9, 4, 8), QStringLiteral("00000002:        32 33\t  23 \r\n"
                                                                 "00000004:  34 35 36 37\t4567 \r\n"
                                                                 "00000008:  38 39      \t89 \r\n"));
  // At most a row plus one byte: lines start at column 0 wherever the bytes are.
  EXPECT_EQ(HexCopyText(data.data(), 2, 6, 4, 8), QStringLiteral("00000002:  32 33 34 35\t2345 \r\n"
                                                                 "00000006:  36         \t6 \r\n"));
  // Not printable ASCII is ".", whatever the locale; the address widens past its digits.
  const uint8_t odd[] = {0x00, 0x7F, 0x20, 0xE9};
  EXPECT_EQ(HexCopyText(odd, 0, 3, 16, 8), QStringLiteral("00000000:  00 7F 20 E9\t.. . \r\n"));
  EXPECT_EQ(HexCopyText(odd, 0, 0, 16, 2), QStringLiteral("00:  00\t. \r\n"));
  // Unknown bytes copy as "??" and "?".
  const uint8_t abc[] = {0x41, 0x00, 0x43};
  EXPECT_EQ(HexCopyText(abc, 0, 2, 16, 8, [](uint64_t at) { return at != 1; }),
            QStringLiteral("00000000:  41 ?? 43\tA?C \r\n"));
}

TEST(HexPasteBlock, CountIsCutToTheBlock) {
  const auto block = [](std::initializer_list<uint8_t> bytes) {
    return QByteArray(reinterpret_cast<const char*>(std::data(bytes)), static_cast<qsizetype>(bytes.size()));
  };
  struct Case {
    QByteArray block;
    size_t size;
  };
  const Case cases[] = {
      {block({}), 0},
      {block({3, 0, 0}), 0},                    // shorter than the count field
      {block({2, 0, 0, 0, 9, 8, 7}), 2},        // count within the block
      {block({0xE8, 0x03, 0, 0, 1, 2, 3}), 3},  // a forged count of 1000: the 3 bytes held
      {block({0xFF, 0xFF, 0xFF, 0xFF}), 0},     // a huge count with nothing behind it
  };
  for (const Case& c : cases) {
    const std::span<const uint8_t> bytes = ParseBinaryData(c.block);
    EXPECT_EQ(bytes.size(), c.size);
    if (!bytes.empty()) {
      EXPECT_EQ(bytes.data(), reinterpret_cast<const uint8_t*>(c.block.constData()) + 4);
    }
  }
}

}  // namespace
}  // namespace qx
