// The hex editor control's arithmetic, apart from any widget: the layout of
// its three columns for a viewport, the hit test of a point, the auto-scroll
// period, the text that copying a selection puts on the clipboard and the
// reading of a pasted binary block. Byte positions and rows are 64-bit.
//
// Thread-safe: pure functions.
#pragma once

#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>
#include <functional>
#include <span>

namespace qx {

// What the control's settings say about its columns.
struct HexSettings {
  uint32_t addressDigits = 8;
  bool showAddress = false;
  bool showCharacters = false;
  bool autoBytesPerRow = false;
  uint32_t bytesPerRow = 16;  // when not automatic
  bool multiLine = true;      // the multi-line style: inset, rows by width, scroll bars
};

struct HexLayout {
  int charWidth = 1;  // advance of "0"
  int rowHeight = 1;  // height of "0"
  QRect dataRect;     // in viewport coordinates
  uint64_t fullRows = 0;
  uint64_t visibleRows = 0;  // full rows plus a partly shown one
  int lastRowHeight = 0;
  uint64_t bytesPerRow = 1;
  // Column edges and widths relative to the data rectangle's left edge,
  // before the horizontal offset; 64-bit because one row of a large
  // single-row control can be wider than any int.
  int64_t addressLeft = 0;
  int64_t addressWidth = 0;
  int64_t hexLeft = 0;
  int64_t hexTextWidth = 0;
  int64_t hexWidth = 0;
  int64_t charsLeft = 0;
  int64_t charsWidth = 0;
  int64_t contentRight = 0;
  uint64_t maxTopRow = 0;
  int64_t maxHorizontalOffset = 0;
};

// The layout of `length` bytes in a viewport of `viewport` with a font whose
// "0" is `charWidth` x `rowHeight`.
HexLayout ComputeHexLayout(QSize viewport, int charWidth, int rowHeight, const HexSettings& settings,
                           uint64_t length);

// Rows needed for `length` bytes.
inline uint64_t RowCount(const HexLayout& layout, uint64_t length) {
  return length / layout.bytesPerRow + (length % layout.bytesPerRow != 0 ? 1 : 0);
}

struct HexHit {
  uint64_t byte = 0;
  bool high = true;  // the caret on the byte's first digit
  bool operator==(const HexHit&) const = default;
};

// The byte and digit under a point of the viewport; a point beyond the data
// gives the last byte, low digit. `length` must be above 0.
HexHit HexHitTest(const HexLayout& layout, const HexSettings& settings, QPoint point, uint64_t topRow,
                  int64_t horizontalOffset, uint64_t length);

// Ticks of 5 ms per scrolled row minus one while the pointer is `distance`
// pixels beyond the data area: 7 near the edge (a row per 8 ticks) down to 1
// from 29 pixels on (a row per 2 ticks).
inline int AutoScrollPeriod(int distance) {
  const int step = (distance + 1) / 5;
  return 7 - (step < 6 ? step : 6);
}

// The character column's form of a byte: itself when printable ASCII
// (0x20-0x7E, whatever the locale), else ".".
inline char HexDisplayChar(uint8_t byte) { return byte >= 0x20 && byte <= 0x7E ? char(byte) : '.'; }

// Whether the byte at a position is known: the copy and the painting show
// "??" for a byte whose read failed or has not arrived.
using HexByteKnown = std::function<bool(uint64_t position)>;

// The clipboard text of the selection first..last (inclusive) of `data`:
// one line per row as "%0*X:  " address, the hex part (the first line
// indented to the first byte's column when the selection is longer than a
// row plus one byte; lines padded to the widest so far; trailing blank
// dropped), a tab, the characters, and " \r\n". Unknown bytes read "??" and
// "?".
QString HexCopyText(const uint8_t* data, uint64_t first, uint64_t last, uint64_t bytesPerRow,
                    uint32_t addressDigits, const HexByteKnown& known = {});

// The private clipboard type of pasted bytes: a little-endian u32 count,
// then the bytes.
inline constexpr char kBinaryDataMime[] = "application/x-quarnex-binarydata";
// The bytes a block carries: its count, cut to what the block holds; empty
// for a block shorter than its count field.
std::span<const uint8_t> ParseBinaryData(const QByteArray& block);

}  // namespace qx
