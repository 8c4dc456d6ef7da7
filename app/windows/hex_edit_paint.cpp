// Painting of CHexEditBase: white, then the three columns on their light
// grey, row by row from the top row, the selection under the hex digits, and
// the caret block. Everything comes from the control's state and layout.
// Glyphs are drawn as runs at their columns' pixels (a row is a handful of
// glyph runs, never shaped text), so a full repaint of a large viewer costs
// about what a plain text view's does.
#include <QGlyphRun>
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

// Glyphs of one colour, gathered over the rows and drawn as one run.
class GlyphBatch {
 public:
  explicit GlyphBatch(const std::array<quint32, 128>& table) : table_(table) {}
  void Add(char c, qreal x, qreal baseline) {
    if (c == ' ') return;
    glyphs_.append(table_[static_cast<unsigned char>(c) & 0x7F]);
    positions_.append(QPointF(x, baseline));
  }
  void Draw(QPainter& painter, const QRawFont& font, const QColor& colour) {
    if (glyphs_.isEmpty()) return;
    QGlyphRun run;
    run.setRawFont(font);
    run.setGlyphIndexes(glyphs_);
    run.setPositions(positions_);
    painter.setPen(colour);
    painter.drawGlyphRun(QPointF(0, 0), run);
    glyphs_.clear();
    positions_.clear();
  }

 private:
  const std::array<quint32, 128>& table_;
  QList<quint32> glyphs_;
  QList<QPointF> positions_;
};

}  // namespace

void CHexEditBase::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  painter.fillRect(event->rect(), Qt::white);
  if (length_ == 0 || data_ == nullptr) return;
  painter.setClipRect(layout_.dataRect.adjusted(-2, 0, 2, 0).intersected(event->rect()));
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
  const int64_t columns = static_cast<int64_t>(std::min<uint64_t>(perRow, INT64_MAX / 4));
  const auto columnsIn = [&](int64_t x, int64_t stride) {
    const int64_t from = std::clamp<int64_t>((clip.left() - 1 - x) / stride, 0, columns);
    const int64_t to = std::clamp<int64_t>((clip.right() + 1 - x) / stride + 1, 0, columns);
    return std::pair<uint64_t, uint64_t>(static_cast<uint64_t>(from),
                                         static_cast<uint64_t>(to));  // [from, to)
  };
  const auto [hexFrom, hexTo] = columnsIn(hexX, 3 * cw);
  const auto [charFrom, charTo] =
      settings_.showCharacters ? columnsIn(charsX, cw) : std::pair<uint64_t, uint64_t>{0, 0};

  const bool focused = hasFocus();
  const SelectionColours& colours = Colours();
  const bool showSelection = HasSelection() && (focused || settings_.multiLine);
  const QColor fill = focused ? colours.focusedFill : colours.unfocusedFill;
  const QColor selectedText = focused ? colours.focusedText : colours.unfocusedText;

  GlyphBatch known(glyphs_), unreadable(glyphs_), selected(glyphs_);
  const uint64_t lastByte = length_ - 1;
  for (uint64_t inView = 0; inView < l.visibleRows; ++inView) {
    const uint64_t row = topRow_ + inView;
    uint64_t rowStart = 0;
    if (__builtin_mul_overflow(row, perRow, &rowStart) || rowStart > lastByte) break;
    const int top = data.top() + static_cast<int>(inView) * l.rowHeight;
    if (top > clip.bottom() || top + l.rowHeight <= clip.top()) continue;
    const qreal baseline = top + ascent_;
    const uint64_t rowBytes = std::min(perRow, lastByte - rowStart + 1);

    if (settings_.showAddress) {
      const QByteArray address = QByteArray::number(static_cast<qulonglong>(rowStart), 16)
                                     .toUpper()
                                     .rightJustified(static_cast<qsizetype>(settings_.addressDigits), '0');
      for (qsizetype i = 0; i < address.size(); ++i)
        known.Add(address[i], static_cast<qreal>(addressX + i * cw), baseline);
    }

    // The selection's fill goes under its digits.
    uint64_t selFrom = 1, selTo = 0;  // the row's selected columns [selFrom, selTo]
    if (showSelection && selLast_ >= rowStart && selFirst_ <= rowStart + rowBytes - 1) {
      selFrom = std::max(selFirst_, rowStart) - rowStart;
      selTo = std::min(selLast_, rowStart + rowBytes - 1) - rowStart;
      const uint64_t drawFrom = std::max(selFrom, hexFrom);
      const uint64_t drawTo = std::min(selTo + 1, std::min(hexTo, rowBytes));
      if (drawFrom < drawTo) {
        const int64_t left = hexX + static_cast<int64_t>(drawFrom) * 3 * cw;
        const int64_t right = hexX + (static_cast<int64_t>(drawTo - 1) * 3 + 2) * cw + 1;
        painter.fillRect(
            QRect(static_cast<int>(left), top + 1, static_cast<int>(right - left), l.rowHeight - 1), fill);
      }
    }

    // Hex digits: known bytes in black, unreadable ones as grey "??",
    // bytes not read yet left blank.
    const uint64_t hexEnd = std::min(hexTo, rowBytes);
    for (uint64_t column = hexFrom; column < hexEnd; ++column) {
      const uint64_t at = rowStart + column;
      const qreal x = static_cast<qreal>(hexX + static_cast<int64_t>(column) * 3 * cw);
      const bool isSelected = column >= selFrom && column <= selTo;
      const PieceState state = StateAt(at);
      if (state == PieceState::kPending) continue;
      GlyphBatch& batch = isSelected ? selected : state == PieceState::kRead ? known : unreadable;
      if (state == PieceState::kRead) {
        batch.Add(kDigits[data_[at] >> 4], x, baseline);
        batch.Add(kDigits[data_[at] & 15], x + cw, baseline);
      } else {
        batch.Add('?', x, baseline);
        batch.Add('?', x + cw, baseline);
      }
    }

    if (settings_.showCharacters) {
      const uint64_t charEnd = std::min(charTo, rowBytes);
      for (uint64_t column = charFrom; column < charEnd; ++column) {
        const uint64_t at = rowStart + column;
        const qreal x = static_cast<qreal>(charsX + static_cast<int64_t>(column) * cw);
        const PieceState state = StateAt(at);
        if (state == PieceState::kRead) {
          known.Add(HexDisplayChar(data_[at]), x, baseline);
        } else if (state == PieceState::kFailed) {
          unreadable.Add('?', x, baseline);
        }
      }
    }
  }
  known.Draw(painter, rawFont_, Qt::black);
  unreadable.Draw(painter, rawFont_, colours.unreadable);
  selected.Draw(painter, rawFont_, selectedText);
}

}  // namespace qx
