// Text drawn with the numeric formats every window passes around (0x8025,
// 0x8024, 0x8824, 0x8014, word break ...), translated once to QPainter and
// QFontMetrics. Rules that differ from a plain Qt call:
// - vertical centring and bottom alignment act only on single-line text, so
//   word-broken text with DT_VCENTER (0x8014) draws from the top;
// - "&" is drawn as it stands: no mnemonic prefixes, so a label "A&B" keeps
//   its "&" whatever the format;
// - text is clipped to the rectangle unless DT_NOCLIP is given;
// - DT_END_ELLIPSIS elides the last line that fits.
//
// Thread-safe: no state; a QPainter belongs to one thread.
#pragma once

#include <QFont>
#include <QPainter>
#include <QRect>
#include <QString>
#include <cstdint>

namespace qx {

enum DrawTextFormat : uint32_t {
  DT_TOP = 0x0,
  DT_LEFT = 0x0,
  DT_CENTER = 0x1,
  DT_RIGHT = 0x2,
  DT_VCENTER = 0x4,
  DT_BOTTOM = 0x8,
  DT_WORDBREAK = 0x10,
  DT_SINGLELINE = 0x20,
  DT_EXPANDTABS = 0x40,
  DT_NOCLIP = 0x100,
  DT_CALCRECT = 0x400,
  DT_NOPREFIX = 0x800,
  DT_END_ELLIPSIS = 0x8000,
};

// Draws `text` in `rect` with the painter's font and pen. With DT_CALCRECT it
// draws nothing and answers the rectangle the text needs (same left and top;
// the width of the longest line, or the rectangle's width with DT_WORDBREAK).
// Otherwise it answers the rectangle of the drawn lines.
QRect DrawFormattedText(QPainter& painter, const QString& text, const QRect& rect, uint32_t format);

// The same measurement without a painter.
QRect MeasureFormattedText(const QFont& font, const QString& text, const QRect& rect, uint32_t format);

}  // namespace qx
