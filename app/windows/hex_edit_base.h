// CHexEditBase: the hex editor control. Rows of an address column, a
// hexadecimal column and a character column, a block caret on one digit, a
// mouse and keyboard selection, copying the selection as text, and, unless
// read-only, typing hex digits over the bytes and pasting binary data. Only
// the hex viewer uses it, read-only, on at most 64 KiB of a found file.
//
// A QAbstractScrollArea that paints its viewport from its state: the layout
// (hex_layout.h) is recomputed when a setting, the font, the size or the
// data change, never while painting. Byte positions are 64-bit throughout;
// the scroll bars carry rows scaled down when there are more than an int
// holds. The multi-line style (a constructor flag) insets the data, fits the
// bytes per row to the width, shows the bars and scrolls; without it the
// whole data is one row.
//
// The bytes come from a HexDataSource. Bytes given with SetData are all in
// memory and editable. A source that must be read (a found file) is read by
// the control's own reader thread 4 KiB at a time: bytes not yet read are
// blank, a piece whose read failed shows "??" in grey in both columns (and
// copies as "??"), and such bytes are never typed over or pasted into.
//
// Qt's ownership and key handling stand in for what a native control needed
// for itself: no window classes of its own, no self-deletion, no dialog-code
// answer for the keys it wants. Ctrl+A, Ctrl+C and Ctrl+V are handled as key
// presses; Tab moves the focus as everywhere in Qt.
//
// GUI thread only (the reader posts its pieces to the control).
#pragma once

#include <QAbstractScrollArea>
#include <QMenu>
#include <QPointer>
#include <QRawFont>
#include <QTimer>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/windows/hex_layout.h"

namespace qx {

class HexDataSource;
class HexPieceReader;

class CHexEditBase : public QAbstractScrollArea {
  Q_OBJECT

 public:
  static constexpr uint64_t kNone = UINT64_MAX;
  enum class PieceState : uint8_t { kPending, kRead, kFailed };

  // `multiLine`: the multi-line style.
  explicit CHexEditBase(QWidget* parent = nullptr, bool multiLine = true);
  ~CHexEditBase() override;

  // Takes an owned copy of the bytes (no data for length 0); clears the
  // selection, puts the caret on byte 0, high digit.
  void SetData(const uint8_t* bytes, uint64_t length);
  // The same, taking the bytes without a copy.
  void SetData(std::unique_ptr<uint8_t[]> bytes, uint64_t length);
  // Shows a source: resident bytes at once, others through the reader.
  void SetDataSource(std::shared_ptr<HexDataSource> source);
  // Stops the reader (and those of earlier sources still in a read) and
  // waits for them while the event loop runs; pieces that arrive afterwards
  // are dropped and nothing repaints for them. A new source does not wait:
  // the old reader is told to stop and its pieces are dropped.
  void StopReading();

  void SetReadOnly(bool readOnly, bool repaint = true);
  void SetAddressDigits(uint32_t digits);
  void SetShowAddress(bool show);
  void SetShowCharacters(bool show);
  void SetBytesPerRow(uint32_t count, bool automatic);

  // The control's font unless a fixed-pitch one was set.
  static QFont DefaultFont();

  // --- state, as tests and the viewer read it ---
  uint64_t Length() const { return length_; }
  const uint8_t* Data() const { return data_; }
  bool ReadOnly() const { return readOnly_; }
  // Typing and pasting can change the bytes (resident data, not read-only).
  bool Editable() const;
  uint64_t CaretByte() const { return caret_; }
  bool CaretHigh() const { return caretHigh_; }
  uint64_t Anchor() const { return anchor_; }
  uint64_t DragEnd() const { return dragEnd_; }
  bool HasSelection() const { return selFirst_ != kNone && selLast_ != kNone; }
  uint64_t SelectionFirst() const { return selFirst_; }
  uint64_t SelectionLast() const { return selLast_; }
  uint64_t TopRow() const { return topRow_; }
  int64_t HorizontalOffset() const { return hOffset_; }
  const HexLayout& Layout() const { return layout_; }
  const HexSettings& Settings() const { return settings_; }
  // Where the caret block is painted (empty when hidden).
  QRect CaretRect() const { return caretRect_; }
  PieceState StateAt(uint64_t position) const;
  bool Known(uint64_t position) const { return StateAt(position) == PieceState::kRead; }
  bool Reading() const;

  // --- actions ---
  void SelectAll();
  void SetSelection(uint64_t first, uint64_t last);
  void ClearSelection();
  // Puts the caret on a byte and digit (clamped), scrolled into view.
  void SetCaret(uint64_t byte, bool high);
  void Copy();
  void Paste();
  // The clipboard text of the selection (empty without one).
  QString SelectionText() const;
  // The menu of the context-menu key or right button (one item, "Copy").
  QMenu* ContextMenu() const { return contextMenu_; }

  // One 5 ms tick of the drag's auto-scroll (the timer's; tests call it).
  void AutoScrollTick();
  bool AutoScrolling() const { return autoScrollTimer_.isActive(); }
  int AutoScrollPeriodTicks() const { return autoScrollPeriod_; }
  int AutoScrollDirection() const { return autoScrollDirection_; }

 signals:
  // The bytes changed by typing or pasting.
  void changed();
  // A piece of a read source arrived (read or failed) and was drawn.
  void pieceArrived(quint64 offset, bool readOk);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void changeEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void Replace(std::shared_ptr<HexDataSource> source);
  void RetireReader();
  void OnPieceArrived(uint64_t generation, uint64_t offset, std::vector<uint8_t> bytes);
  void Relayout();
  void PostScrollBarUpdate();
  void UpdateScrollBars();
  void PlaceCaret();
  void MoveCaret(int64_t delta, bool high, bool extend);
  void MoveCaretTo(uint64_t byte, bool high, bool extend);
  void MakeVisible(uint64_t first, uint64_t last);
  void SetTopRow(uint64_t row);
  HexHit Hit(QPoint point) const;
  void ExtendDragTo(QPoint point);
  void TypeDigit(int value);
  void PaintRows(QPainter& painter);

  HexSettings settings_;
  bool readOnly_ = false;

  std::shared_ptr<HexDataSource> source_;
  std::vector<uint8_t> buffer_;     // the bytes of a read source
  std::vector<PieceState> pieces_;  // per 4 KiB of a read source; empty: all known
  std::unique_ptr<HexPieceReader> reader_;
  // Readers of earlier sources, told to stop and not waited for (a read
  // that hangs must not hold up the next file); StopReading waits for them.
  std::vector<std::unique_ptr<HexPieceReader>> retiring_;
  uint64_t generation_ = 0;  // which source a piece belongs to
  const uint8_t* data_ = nullptr;
  uint8_t* writable_ = nullptr;  // resident bytes, null for a read source
  uint64_t length_ = 0;

  uint64_t caret_ = 0;
  bool caretHigh_ = true;
  uint64_t anchor_ = kNone;
  uint64_t dragEnd_ = kNone;
  uint64_t selFirst_ = kNone;
  uint64_t selLast_ = kNone;

  HexLayout layout_;
  uint64_t topRow_ = 0;
  int64_t hOffset_ = 0;
  uint64_t barScale_ = 1;  // rows per step of the vertical bar
  bool updatingBars_ = false;
  bool scrollUpdatePosted_ = false;
  QRect caretRect_;

  QRect dragRect_;
  bool dragging_ = false;
  QPoint autoScrollPoint_;
  int autoScrollDirection_ = 0;
  int autoScrollPeriod_ = 0;
  int autoScrollCountdown_ = 0;
  QTimer autoScrollTimer_;
  int wheelRemainder_ = 0;

  // Glyphs are placed one by one on whole-pixel columns (no shaping, no
  // drift of fractional advances): the font's glyph of each ASCII character.
  QRawFont rawFont_;
  std::array<quint32, 128> glyphs_{};
  int ascent_ = 0;
  QString copyCaption_ = QStringLiteral("Copy");
  QMenu* contextMenu_ = nullptr;
  bool fixingFont_ = false;
};

}  // namespace qx
