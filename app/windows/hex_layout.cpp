/*
 * Does the hex view's arithmetic without touching any widget, so each result depends on the
 * arguments alone. Sizes and settings are turned into a HexLayout, which painting and hit testing
 * then share, so a click lands on the digit that was drawn there. Column positions in it are
 * unscrolled; callers apply the horizontal offset. The copy text and the parsing of a pasted block
 * work on bytes and need no layout.
 */
#include "app/windows/hex_layout.h"

#include <algorithm>

#include "common/byte_order.h"

namespace qx {

HexLayout ComputeHexLayout(QSize viewport, int charWidth, int rowHeight, const HexSettings& settings,
                           uint64_t length) {
  HexLayout layout;
  layout.charWidth = std::max(charWidth, 1);
  layout.rowHeight = std::max(rowHeight, 1);
  const int64_t cw = layout.charWidth;

  QRect data(QPoint(0, 0), viewport);
  if (settings.multiLine) {
    // Inset by 2 on every side, never inverted.
    data = QRect(2, 2, std::max(viewport.width() - 4, 0), std::max(viewport.height() - 4, 0));
  }
  layout.dataRect = data;

  // A partly visible bottom row counts as visible but not as full: height 100 with rows of 16
  // gives 6 full, 7 visible and a last row of 4.
  layout.fullRows = static_cast<uint64_t>(data.height() / layout.rowHeight);
  const int remainder = data.height() % layout.rowHeight;
  layout.visibleRows = layout.fullRows + (remainder != 0 ? 1 : 0);
  layout.lastRowHeight = remainder != 0 ? remainder : layout.rowHeight;

  layout.addressLeft = 0;
  layout.addressWidth = settings.showAddress ? int64_t{settings.addressDigits} * cw + 10 : 0;

  uint64_t perRow = settings.bytesPerRow;
  if (!settings.multiLine) {
    perRow = length;  // the whole data is one row
  } else if (settings.autoBytesPerRow) {
    const int64_t w = data.width() - layout.addressWidth;
    if (settings.showCharacters) {
      if (w - 10 < 0) {
        perRow = 1;
      } else {
        // A byte takes three cells in hex and one as a character, but the last hex pair needs no
        // blank after it, so a remainder of three cells fits one more. With cw 8 and w 70, 60 / 32
        // is 1, remainder 28 >= 24, so 2 bytes: 40 + 10 + 16 = 66.
        perRow = static_cast<uint64_t>((w - 10) / (4 * cw));
        if ((w - 10) % (4 * cw) >= 3 * cw) ++perRow;
      }
    } else {
      if (w < 0) {
        perRow = 1;
      } else {
        perRow = static_cast<uint64_t>(w / (3 * cw));
        if (w % (3 * cw) >= 2 * cw) ++perRow;
      }
    }
  }
  // Zero would make hexTextWidth negative and so reverse the clamp bounds in HexHitTest.
  layout.bytesPerRow = std::max<uint64_t>(perRow, 1);

  // Widths saturate far beyond any screen: a single row of gigabytes still
  // has a right edge.
  const uint64_t limit = uint64_t{1} << 40;
  const int64_t perRowCapped = static_cast<int64_t>(std::min(layout.bytesPerRow, limit));
  layout.hexLeft = layout.addressLeft + layout.addressWidth;
  layout.hexTextWidth = (3 * perRowCapped - 1) * cw;
  layout.hexWidth = layout.hexTextWidth + 10;
  if (settings.showCharacters) {
    layout.charsLeft = layout.hexLeft + layout.hexTextWidth + 10;
    layout.charsWidth = perRowCapped * cw;
    layout.contentRight = layout.charsLeft + layout.charsWidth;
  } else {
    layout.contentRight = layout.hexLeft + layout.hexWidth;
  }

  const uint64_t rows = RowCount(layout, length);
  // Counts full rows only, so the last row can be scrolled entirely into view: 20 rows with 6 full
  // stop at 14.
  layout.maxTopRow = rows > layout.fullRows ? rows - layout.fullRows : 0;
  layout.maxHorizontalOffset = std::max<int64_t>(layout.contentRight - data.width(), 0);
  return layout;
}

// Points outside the hex column snap to its nearest edge. The length must not be 0, as length - 1
// would wrap.
HexHit HexHitTest(const HexLayout& layout, const HexSettings& settings, QPoint point, uint64_t topRow,
                  int64_t horizontalOffset, uint64_t length) {
  // Half a character snaps the point to the nearest digit boundary; the
  // data rectangle's inset turns viewport x into column x.
  int64_t x = int64_t{point.x()} + horizontalOffset + layout.charWidth / 2 - (settings.multiLine ? 2 : 0);
  const int64_t y = std::clamp<int64_t>(int64_t{point.y()} - layout.dataRect.top(), 0,
                                        int64_t{layout.rowHeight} * static_cast<int64_t>(layout.visibleRows));
  x = std::clamp<int64_t>(x, layout.hexLeft, layout.hexLeft + layout.hexTextWidth);
  // Three cells per byte: high digit, low digit, blank. With cells of 8, an x 37 past hexLeft is
  // cell 4, so byte 1 of the row, low digit; the blank counts as low too.
  const uint64_t digit = static_cast<uint64_t>((x - layout.hexLeft) / layout.charWidth);
  const uint64_t row = static_cast<uint64_t>(y / layout.rowHeight) + topRow;
  HexHit hit;
  // Overflow means far beyond the data: the last byte.
  uint64_t byte = 0;
  if (__builtin_mul_overflow(row, layout.bytesPerRow, &byte) ||
      __builtin_add_overflow(byte, digit / 3, &byte))
    byte = UINT64_MAX;
  hit.byte = byte;
  hit.high = digit % 3 == 0;
  if (hit.byte >= length) {
    hit.byte = length - 1;
    hit.high = false;
  }
  return hit;
}

// Needs first <= last; data is indexed by absolute position, and an empty `known` means every byte
// is readable.
QString HexCopyText(const uint8_t* data, uint64_t first, uint64_t last, uint64_t bytesPerRow,
                    uint32_t addressDigits, const HexByteKnown& known) {
  static const char kDigits[] = "0123456789ABCDEF";
  const uint64_t perRow = std::max<uint64_t>(bytesPerRow, 1);
  QString text;
  // Longer selections keep the view's columns: with 16 per row, 5 to 40 starts indented at column
  // 5 and breaks at 16 and 32. Bytes 5 to 20 start at column 0 and fill one line.
  uint64_t column = last - first > perRow ? first % perRow : 0;
  uint64_t widest = 0;  // hex columns reached so far
  uint64_t position = first;
  bool firstLine = true;
  while (position <= last) {
    const uint64_t startColumn = column;
    const uint64_t count = std::min(perRow - startColumn, last - position + 1);
    text += QString::asprintf("%0*llX:  ", static_cast<int>(addressDigits),
                              static_cast<unsigned long long>(position));
    QString hex;
    QString chars;
    if (firstLine) {
      hex += QString(static_cast<qsizetype>(startColumn * 3), QLatin1Char(' '));
      chars += QString(static_cast<qsizetype>(startColumn), QLatin1Char(' '));
    }
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t at = position + i;
      if (known && !known(at)) {
        hex += QLatin1String("?? ");
        chars += QLatin1Char('?');
      } else {
        const uint8_t byte = data[at];
        hex += QLatin1Char(kDigits[byte >> 4]);
        hex += QLatin1Char(kDigits[byte & 15]);
        hex += QLatin1Char(' ');
        chars += QLatin1Char(HexDisplayChar(byte));
      }
    }
    const uint64_t reached = startColumn + count;
    // Pads a short line so its characters align with those above: 9 bytes under 16 get 21 blanks.
    if (reached < widest) hex += QString(static_cast<qsizetype>((widest - reached) * 3), QLatin1Char(' '));
    widest = std::max(widest, reached);
    hex.chop(1);  // the part's trailing blank
    text += hex;
    text += QLatin1Char('\t');
    text += chars;
    text += QLatin1String(" \r\n");
    position += count;
    column = 0;
    firstLine = false;
    if (position == 0) break;  // wrapped past the last position
  }
  return text;
}

// The block is a 4-byte little-endian count, then the bytes. A count beyond what is held is cut:
// 10 bytes claiming 100 yield 6. The span points into the block, which must outlive it.
std::span<const uint8_t> ParseBinaryData(const QByteArray& block) {
  if (block.size() < 4) return {};
  const auto* bytes = reinterpret_cast<const uint8_t*>(block.constData());
  const uint64_t count = LoadLe32(bytes);
  const uint64_t held = static_cast<uint64_t>(block.size()) - 4;
  return {bytes + 4, static_cast<size_t>(std::min(count, held))};
}

}  // namespace qx
