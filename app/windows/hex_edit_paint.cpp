// Painting of CHexEditBase: white, then the three columns on their light
// grey, row by row from the top row, the selection over the hex digits, and
// the caret block. Everything comes from the control's state and layout.
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

#include "app/windows/hex_edit_base.h"
#include "uikit/base/colorref.h"

namespace qx {
namespace {

constexpr Colorref kColumnBackground = Rgb(250, 250, 250);
constexpr char kDigits[] = "0123456789ABCDEF";

// The selection's colours, from the fixed system colours (read once).
struct SelectionColours {
  QColor focusedFill = ToQColor(GetSysColor(COLOR_HIGHLIGHT));
  QColor focusedText = ToQColor(GetSysColor(COLOR_HIGHLIGHTTEXT));
  QColor unfocusedFill = ToQColor(GetSysColor(COLOR_BTNFACE));
  QColor unfocusedText = ToQColor(GetSysColor(COLOR_WINDOWTEXT));
  QColor unreadable = ToQColor(GetSysColor(COLOR_GRAYTEXT));
};
const SelectionColours& Colours() {
  static const SelectionColours colours;
  return colours;
}

}  // namespace

void CHexEditBase::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  painter.fillRect(event->rect(), Qt::white);
  if (length_ == 0 || data_ == nullptr) return;
  painter.setClipRect(layout_.dataRect.adjusted(-2, 0, 2, 0).intersected(event->rect()));
  painter.setFont(paintFont_);
  PaintRows(painter);
  if (!caretRect_.isEmpty()) {
    painter.setClipping(false);
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    painter.fillRect(caretRect_, Qt::white);
  }
}

void CHexEditBase::PaintRows(QPainter& painter) {
  const HexLayout& l = layout_;
  const QRect& data = l.dataRect;
  const int64_t cw = l.charWidth;
  const int ascent = ascent_;
  const QRect clip = painter.clipBoundingRect().toAlignedRect();

  // The columns' strips; a column's x is its left edge less the offset.
  const int64_t addressX = data.left() + l.addressLeft - hOffset_;
  const int64_t hexX = data.left() + l.hexLeft - hOffset_;
  const int64_t charsX = data.left() + l.charsLeft - hOffset_;
  const auto strip = [&](int64_t x, int64_t width) {
    const int64_t left = std::max<int64_t>(x, clip.left() - 1);
    const int64_t right = std::min<int64_t>(x + width, clip.right() + 2);
    if (right > left)
      painter.fillRect(
          QRect(static_cast<int>(left), data.top(), static_cast<int>(right - left), data.height()),
          ToQColor(kColumnBackground));
  };
  if (settings_.showAddress) strip(addressX, l.addressWidth - 10);
  strip(hexX, l.hexTextWidth);
  if (settings_.showCharacters) strip(charsX, l.charsWidth);

  // Only the byte columns that reach into the clip are drawn (a single-row
  // control can be far wider than the window).
  const uint64_t perRow = l.bytesPerRow;
  const auto columnsIn = [&](int64_t x, int64_t stride) {
    const int64_t from = (clip.left() - 1 - x) / stride;
    const int64_t to = (clip.right() + 1 - x) / stride + 1;
    const uint64_t first = static_cast<uint64_t>(
        std::clamp<int64_t>(from, 0, static_cast<int64_t>(std::min<uint64_t>(perRow, INT64_MAX / 4))));
    const uint64_t last = static_cast<uint64_t>(
        std::clamp<int64_t>(to, 0, static_cast<int64_t>(std::min<uint64_t>(perRow, INT64_MAX / 4))));
    return std::pair<uint64_t, uint64_t>(first, last);  // [first, last)
  };
  const auto [hexFrom, hexTo] = columnsIn(hexX, 3 * cw);
  const auto [charFrom, charTo] =
      settings_.showCharacters ? columnsIn(charsX, cw) : std::pair<uint64_t, uint64_t>{0, 0};

  const bool focused = hasFocus();
  const SelectionColours& colours = Colours();
  const bool showSelection = HasSelection() && (focused || settings_.multiLine);
  const QColor fill = focused ? colours.focusedFill : colours.unfocusedFill;
  const QColor selectedText = focused ? colours.focusedText : colours.unfocusedText;

  const uint64_t lastByte = length_ - 1;
  QString known, unreadable;
  for (uint64_t inView = 0; inView < l.visibleRows; ++inView) {
    const uint64_t row = topRow_ + inView;
    uint64_t rowStart = 0;
    if (__builtin_mul_overflow(row, perRow, &rowStart) || rowStart > lastByte) break;
    const int top = data.top() + static_cast<int>(inView) * l.rowHeight;
    if (top > clip.bottom() || top + l.rowHeight <= clip.top()) continue;
    const int baseline = top + ascent;
    const uint64_t rowBytes = std::min(perRow, lastByte - rowStart + 1);

    if (settings_.showAddress) {
      painter.setPen(Qt::black);
      painter.drawText(QPoint(static_cast<int>(addressX), baseline),
                       QString::asprintf("%0*llX", static_cast<int>(settings_.addressDigits),
                                         static_cast<unsigned long long>(rowStart)));
    }

    // The hex digits: known bytes in black, unreadable ones as grey "??",
    // bytes not read yet left blank.
    const uint64_t hexEnd = std::min(hexTo, rowBytes);
    if (hexFrom < hexEnd) {
      known.clear();
      unreadable.clear();
      bool anyUnreadable = false;
      for (uint64_t column = hexFrom; column < hexEnd; ++column) {
        const uint64_t at = rowStart + column;
        const PieceState state = StateAt(at);
        if (state == PieceState::kRead) {
          known += QLatin1Char(kDigits[data_[at] >> 4]);
          known += QLatin1Char(kDigits[data_[at] & 15]);
          unreadable += QLatin1String("  ");
        } else {
          known += QLatin1String("  ");
          unreadable += state == PieceState::kFailed ? QLatin1String("??") : QLatin1String("  ");
          anyUnreadable |= state == PieceState::kFailed;
        }
        known += QLatin1Char(' ');
        unreadable += QLatin1Char(' ');
      }
      const int x = static_cast<int>(hexX + static_cast<int64_t>(hexFrom) * 3 * cw);
      painter.setPen(Qt::black);
      painter.drawText(QPoint(x, baseline), known);
      if (anyUnreadable) {
        painter.setPen(colours.unreadable);
        painter.drawText(QPoint(x, baseline), unreadable);
      }
      if (showSelection && selLast_ >= rowStart && selFirst_ <= rowStart + rowBytes - 1) {
        const uint64_t selFrom = std::max(selFirst_, rowStart) - rowStart;
        const uint64_t selTo = std::min(selLast_, rowStart + rowBytes - 1) - rowStart;
        const uint64_t drawFrom = std::max(selFrom, hexFrom);
        const uint64_t drawTo = std::min(selTo + 1, hexEnd);
        if (drawFrom < drawTo) {
          const int64_t left = hexX + static_cast<int64_t>(drawFrom) * 3 * cw;
          const int64_t right = hexX + (static_cast<int64_t>(drawTo - 1) * 3 + 2) * cw + 1;
          painter.fillRect(
              QRect(static_cast<int>(left), top + 1, static_cast<int>(right - left), l.rowHeight - 1), fill);
          const qsizetype offset = static_cast<qsizetype>((drawFrom - hexFrom) * 3);
          const qsizetype count = static_cast<qsizetype>((drawTo - drawFrom) * 3 - 1);
          painter.setPen(selectedText);
          painter.drawText(QPoint(static_cast<int>(left), baseline), known.mid(offset, count));
          if (anyUnreadable)
            painter.drawText(QPoint(static_cast<int>(left), baseline), unreadable.mid(offset, count));
        }
      }
    }

    if (settings_.showCharacters) {
      const uint64_t charEnd = std::min(charTo, rowBytes);
      if (charFrom < charEnd) {
        known.clear();
        unreadable.clear();
        bool anyUnreadable = false;
        for (uint64_t column = charFrom; column < charEnd; ++column) {
          const uint64_t at = rowStart + column;
          const PieceState state = StateAt(at);
          if (state == PieceState::kRead) {
            known += QLatin1Char(HexDisplayChar(data_[at]));
            unreadable += QLatin1Char(' ');
          } else {
            known += QLatin1Char(' ');
            unreadable += QLatin1Char(state == PieceState::kFailed ? '?' : ' ');
            anyUnreadable |= state == PieceState::kFailed;
          }
        }
        const int x = static_cast<int>(charsX + static_cast<int64_t>(charFrom) * cw);
        painter.setPen(Qt::black);
        painter.drawText(QPoint(x, baseline), known);
        if (anyUnreadable) {
          painter.setPen(colours.unreadable);
          painter.drawText(QPoint(x, baseline), unreadable);
        }
      }
    }
  }
}

}  // namespace qx
