/*
 * Runs a hex editor view: a caret that sits on one digit of a byte, a selection, scrolling and
 * typing over bytes in place. Replace installs a data source; resident bytes are used directly,
 * others come in pieces from a reader thread and reach OnPieceArrived through queued calls.
 * Relayout derives the geometry from font, viewport, settings and length, and must follow a change
 * to one of them. The scroll position lives in topRow_ and hOffset_; the scroll bars are brought
 * in line later by a posted update.
 */
#include "app/windows/hex_edit_base.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <algorithm>
#include <cstring>

#include "app/windows/hex_data_source.h"
#include "app/windows/hex_reader_thread.h"
#include "uikit/base/teardown.h"

namespace qx {
namespace {

// The vertical bar carries at most this many steps; more rows are scaled.
constexpr uint64_t kBarSteps = uint64_t{1} << 30;

int HexDigitValue(QChar c) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (u >= u'a' && u <= u'f') return u - u'a' + 10;
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  return -1;
}

}  // namespace

QFont CHexEditBase::DefaultFont() {
  // The system's fixed font, pinned to one family so every render is alike.
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setFamily(QStringLiteral("DejaVu Sans Mono"));
  // The hint and the pitch steer Qt's choice of a substitute when the family is not installed.
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setPixelSize(13);
  return font;
}

CHexEditBase::CHexEditBase(QWidget* parent, bool multiLine) : QAbstractScrollArea(parent) {
  settings_.multiLine = multiLine;
  setFocusPolicy(Qt::StrongFocus);
  setFrameShape(QFrame::NoFrame);
  viewport()->setCursor(Qt::IBeamCursor);
  // Qt no longer clears the viewport before a paint, so painting has to cover the whole exposed
  // area.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  const Qt::ScrollBarPolicy policy = multiLine ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
  setVerticalScrollBarPolicy(policy);
  setHorizontalScrollBarPolicy(policy);
  setFont(DefaultFont());
  autoScrollTimer_.setInterval(5);
  connect(&autoScrollTimer_, &QTimer::timeout, this, &CHexEditBase::AutoScrollTick);
  contextMenu_ = new QMenu(this);
  QAction* copy = contextMenu_->addAction(copyCaption_);
  connect(copy, &QAction::triggered, this, &CHexEditBase::Copy);
  Relayout();
}

CHexEditBase::~CHexEditBase() {
  // The reader's callback captures this object, so reading has to end while the members are still
  // alive.
  StopReading();
  DisconnectChildrenFrom(*this);
}

// ---------------------------------------------------------------- data

void CHexEditBase::SetData(const uint8_t* bytes, uint64_t length) {
  Replace(length > 0 && bytes != nullptr ? std::make_shared<MemoryHexSource>(bytes, length) : nullptr);
}

void CHexEditBase::SetData(std::unique_ptr<uint8_t[]> bytes, uint64_t length) {
  Replace(length > 0 && bytes ? std::make_shared<MemoryHexSource>(std::move(bytes), length) : nullptr);
}

void CHexEditBase::SetDataSource(std::shared_ptr<HexDataSource> source) { Replace(std::move(source)); }

void CHexEditBase::StopReading() {
  // Makes pieces already queued on the event loop stale, so OnPieceArrived drops them.
  ++generation_;
  // Taken out first: the wait runs the event loop, and whatever it runs
  // (another close, a new file) finds no reader left to stop twice.
  std::vector<std::unique_ptr<HexPieceReader>> readers = std::move(retiring_);
  retiring_.clear();
  if (reader_) readers.push_back(std::move(reader_));
  // Every reader is told to stop before the first wait, so that they wind down side by side and
  // the waits do not add up.
  for (auto& reader : readers) reader->RequestStop();
  for (auto& reader : readers) reader->Stop();
}

void CHexEditBase::RetireReader() {
  ++generation_;
  // The old read may hang on a failing disk: it is told to stop and left to
  // end on its own (its pieces are dropped); only closing waits for it.
  std::erase_if(retiring_, [](const std::unique_ptr<HexPieceReader>& reader) { return reader->Finished(); });
  if (reader_) {
    reader_->RequestStop();
    retiring_.push_back(std::move(reader_));
  }
}

bool CHexEditBase::Reading() const { return reader_ && !reader_->Finished(); }

// RetireReader has to come first: it raises generation_, and the new reader's callback captures
// the raised value. Captured earlier, the number would be stale and each new piece would be thrown
// away.
void CHexEditBase::Replace(std::shared_ptr<HexDataSource> source) {
  RetireReader();
  anchor_ = dragEnd_ = selFirst_ = selLast_ = kNone;
  autoScrollTimer_.stop();
  source_ = std::move(source);
  buffer_.clear();
  // clear() keeps the capacity, so a large earlier buffer would otherwise stay allocated.
  buffer_.shrink_to_fit();
  pieces_.clear();
  data_ = nullptr;
  writable_ = nullptr;
  length_ = source_ ? source_->Size() : 0;
  // An empty source is dropped at once. From here on length_ == 0 alone means "nothing to show",
  // and the handlers test just that.
  if (length_ == 0) {
    source_.reset();
  } else if (uint8_t* resident = source_->Resident()) {
    data_ = writable_ = resident;
  } else {
    // The zeros are placeholders until a piece arrives; pieces_ is what tells them from real data.
    // writable_ stays null here, which keeps such data from being edited.
    buffer_.assign(length_, 0);
    data_ = buffer_.data();
    // Rounds up so that a short last piece is counted: with 4 KiB pieces, 10000 bytes give (10000
    // + 4095) / 4096 = 3.
    const uint64_t pieces = (length_ + HexPieceReader::kPieceBytes - 1) / HexPieceReader::kPieceBytes;
    pieces_.assign(pieces, PieceState::kPending);
    const uint64_t generation = generation_;
    // The callback hands each piece to this object's thread by a queued call, so buffer_ and
    // pieces_ are touched on the GUI thread only and need no lock. Qt discards calls still queued
    // for an object that is destroyed.
    reader_ = std::make_unique<HexPieceReader>(
        source_, length_, [this, generation](uint64_t offset, std::vector<uint8_t> bytes) {
          QMetaObject::invokeMethod(
              this,
              [this, generation, offset, bytes = std::move(bytes)]() mutable {
                OnPieceArrived(generation, offset, std::move(bytes));
              },
              Qt::QueuedConnection);
        });
  }
  caret_ = 0;
  caretHigh_ = true;
  Relayout();
  viewport()->update();
}

void CHexEditBase::OnPieceArrived(uint64_t generation, uint64_t offset, std::vector<uint8_t> bytes) {
  // A piece of an earlier source must not be written into the buffer of the present one.
  if (generation != generation_ || offset >= length_) return;
  const size_t index = static_cast<size_t>(offset / HexPieceReader::kPieceBytes);
  // An empty vector is how a failed read is reported.
  const bool ok = !bytes.empty();
  if (ok) {
    std::memcpy(buffer_.data() + offset, bytes.data(), std::min<uint64_t>(bytes.size(), length_ - offset));
    pieces_[index] = PieceState::kRead;
  } else {
    pieces_[index] = PieceState::kFailed;
  }
  // Only the rows of the piece repaint, and only when they show.
  const uint64_t perRow = layout_.bytesPerRow;
  // Example with 16 bytes a row: a 4 KiB piece at offset 8192 covers rows 512 to 767. With topRow_
  // 760 and 20 visible rows, from is 0 and to is 768 - 760 = 8, so the first eight rows of the
  // view repaint.
  const uint64_t firstRow = offset / perRow;
  const uint64_t lastRow = (std::min(offset + HexPieceReader::kPieceBytes, length_) - 1) / perRow;
  const uint64_t shownEnd = topRow_ + layout_.visibleRows;
  if (lastRow >= topRow_ && firstRow < shownEnd) {
    const uint64_t from = std::max(firstRow, topRow_) - topRow_;
    const uint64_t to = std::min(lastRow + 1, shownEnd) - topRow_;
    const QRect& data = layout_.dataRect;
    viewport()->update(QRect(0, data.top() + static_cast<int>(from) * layout_.rowHeight, viewport()->width(),
                             static_cast<int>(to - from) * layout_.rowHeight));
  }
  emit pieceArrived(offset, ok);
}

CHexEditBase::PieceState CHexEditBase::StateAt(uint64_t position) const {
  if (position >= length_) return PieceState::kPending;
  // No piece table means resident bytes, which are all there from the start.
  if (pieces_.empty()) return PieceState::kRead;
  return pieces_[static_cast<size_t>(position / HexPieceReader::kPieceBytes)];
}

bool CHexEditBase::Editable() const { return !readOnly_ && writable_ != nullptr && length_ > 0; }

// ---------------------------------------------------------------- settings

void CHexEditBase::SetReadOnly(bool readOnly, bool repaint) {
  readOnly_ = readOnly;
  if (repaint) viewport()->update();
}

void CHexEditBase::SetAddressDigits(uint32_t digits) {
  // Sixteen hex digits are enough for any 64-bit offset.
  settings_.addressDigits = std::clamp<uint32_t>(digits, 1, 16);
  Relayout();
  viewport()->update();
}

void CHexEditBase::SetShowAddress(bool show) {
  settings_.showAddress = show;
  Relayout();
  viewport()->update();
}

void CHexEditBase::SetShowCharacters(bool show) {
  settings_.showCharacters = show;
  Relayout();
  viewport()->update();
}

void CHexEditBase::SetBytesPerRow(uint32_t count, bool automatic) {
  // Rows are found by dividing by the layout's bytes per row, so a count of zero must not get into
  // the settings.
  settings_.bytesPerRow = std::max<uint32_t>(count, 1);
  settings_.autoBytesPerRow = automatic;
  Relayout();
  viewport()->update();
}

void CHexEditBase::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange && !fixingFont_) {
    // Only a fixed-pitch font lines the three columns up.
    if (!QFontInfo(font()).fixedPitch()) {
      // setFont sends another FontChange before it returns. The flag makes that inner call skip
      // this branch, and the layout is then computed once, with the final font.
      fixingFont_ = true;
      setFont(DefaultFont());
      fixingFont_ = false;
    }
    Relayout();
    viewport()->update();
  }
  QAbstractScrollArea::changeEvent(event);
}

// ---------------------------------------------------------------- layout and scrolling

void CHexEditBase::Relayout() {
  // Columns fall on whole pixels: a glyph's fractional advance is rounded,
  // and painting places every glyph at its column.
  const qreal advance = QFontMetricsF(font()).horizontalAdvance(QLatin1Char('0'));
  const int charWidth = std::max(qRound(advance), 1);
  const QFontMetrics metrics(font());
  ascent_ = metrics.ascent();
  // Looks up the glyphs of printable ASCII once per font, stored by character code: "A" is 0x41,
  // the 33rd entry counted from 0x20, and lands in glyphs_[0x41]. Other codes keep index 0.
  rawFont_ = QRawFont::fromFont(font());
  QString ascii;
  for (char16_t c = 0x20; c < 0x7F; ++c) ascii += QChar(c);
  const QList<quint32> indexes = rawFont_.glyphIndexesForString(ascii);
  glyphs_.fill(0);
  for (qsizetype i = 0; i < indexes.size() && i < ascii.size(); ++i) glyphs_[0x20 + i] = indexes[i];
  layout_ = ComputeHexLayout(viewport()->size(), charWidth, metrics.height(), settings_, length_);
  // A smaller file or a larger window can leave the old position past the new limits. Both offsets
  // are clamped before PlaceCaret, which computes from them.
  topRow_ = std::min(topRow_, layout_.maxTopRow);
  hOffset_ = std::clamp<int64_t>(hOffset_, 0, layout_.maxHorizontalOffset);
  PlaceCaret();
  PostScrollBarUpdate();
}

void CHexEditBase::PostScrollBarUpdate() {
  // Several requests before the event loop runs end in one update. It is posted because changing a
  // bar's range can show or hide the bar, which resizes the viewport and would re-enter Relayout.
  if (scrollUpdatePosted_) return;
  scrollUpdatePosted_ = true;
  QMetaObject::invokeMethod(this, &CHexEditBase::UpdateScrollBars, Qt::QueuedConnection);
}

void CHexEditBase::UpdateScrollBars() {
  // Cleared first, so that a resize caused by the changes below can post a further update.
  scrollUpdatePosted_ = false;
  if (!settings_.multiLine) return;
  // While this is set, scrollContentsBy ignores the bars' value changes. Otherwise a scaled,
  // rounded bar value would be written back over the exact topRow_.
  updatingBars_ = true;
  // QScrollBar works in int, so very long files let one step stand for several rows. Rounded up:
  // 100 rows give a scale of 1, and 3 * 2^30 rows give 3 with a range of 2^30.
  barScale_ = std::max<uint64_t>(1, (layout_.maxTopRow + kBarSteps - 1) / kBarSteps);
  QScrollBar* vertical = verticalScrollBar();
  vertical->setRange(0, static_cast<int>(layout_.maxTopRow / barScale_));
  vertical->setPageStep(static_cast<int>(std::max<uint64_t>(layout_.fullRows / barScale_, 1)));
  vertical->setSingleStep(1);
  vertical->setValue(static_cast<int>(topRow_ / barScale_));
  QScrollBar* horizontal = horizontalScrollBar();
  const int64_t maxOffset = std::min<int64_t>(layout_.maxHorizontalOffset, INT32_MAX);
  horizontal->setRange(0, static_cast<int>(maxOffset));
  horizontal->setPageStep(std::max(layout_.dataRect.width(), 1));
  horizontal->setSingleStep(layout_.charWidth);
  horizontal->setValue(static_cast<int>(std::min<int64_t>(hOffset_, maxOffset)));
  updatingBars_ = false;
}

void CHexEditBase::scrollContentsBy(int, int) {
  if (updatingBars_ || length_ == 0) return;
  const QScrollBar* vertical = verticalScrollBar();
  uint64_t row = static_cast<uint64_t>(std::max(vertical->value(), 0)) * barScale_;
  // Division can leave the bar's last step short of the end. With maxTopRow 3 * 2^30 - 1 and scale
  // 3, the maximum is 2^30 - 1, which times 3 is two rows too few, so the end of the bar is taken
  // as the last row.
  if (vertical->value() >= vertical->maximum()) row = layout_.maxTopRow;
  topRow_ = std::min(row, layout_.maxTopRow);
  hOffset_ = std::clamp<int64_t>(horizontalScrollBar()->value(), 0, layout_.maxHorizontalOffset);
  PlaceCaret();
  viewport()->update();
}

void CHexEditBase::SetTopRow(uint64_t row) {
  topRow_ = std::min(row, layout_.maxTopRow);
  PlaceCaret();
  PostScrollBarUpdate();
  viewport()->update();
}

void CHexEditBase::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  Relayout();
}

// Leaves caretRect_ empty when there is no caret to show: no data, no focus, or a caret row
// outside the view. It must run again after a change of caret, scroll position, layout or focus.
void CHexEditBase::PlaceCaret() {
  caretRect_ = QRect();
  if (length_ == 0 || !hasFocus()) return;
  const uint64_t row = caret_ / layout_.bytesPerRow;
  if (row < topRow_ || row >= topRow_ + layout_.visibleRows) return;
  const uint64_t inView = row - topRow_;
  const uint64_t column = caret_ % layout_.bytesPerRow;
  const QRect& data = layout_.dataRect;
  // A byte takes three character cells, two digits and a gap, so the low digit of column 5 starts
  // 5 * 3 + 1 = 16 cells right of hexLeft. The sum is done in 64 bits and checked below before it
  // is narrowed to int.
  const int64_t x = data.left() + layout_.hexLeft - hOffset_ +
                    int64_t{layout_.charWidth} * static_cast<int64_t>(column * 3 + (caretHigh_ ? 0 : 1));
  if (x < INT32_MIN / 2 || x > INT32_MAX / 2) return;
  const int y = data.top() + static_cast<int>(inView) * layout_.rowHeight + 1;
  // The last visible row may be cut off by the viewport's edge and then has its own height.
  const int height = (inView + 1 == layout_.visibleRows ? layout_.lastRowHeight : layout_.rowHeight) - 1;
  const QRect block(static_cast<int>(x), y, layout_.charWidth, std::max(height, 0));
  caretRect_ = block.intersected(data.adjusted(-2, 0, 2, 0));
}

// Scrolls as little as needed to show the inclusive range first to last, which must be in order.
// Callers place the caret and repaint themselves.
void CHexEditBase::MakeVisible(uint64_t first, uint64_t last) {
  if (length_ == 0) return;
  const uint64_t perRow = layout_.bytesPerRow;
  if (settings_.multiLine) {
    const uint64_t page = layout_.fullRows * perRow;
    const uint64_t viewStart = topRow_ * perRow;
    const uint64_t viewEnd = viewStart + page;  // exclusive
    // A range that lies wholly in view, or that fills the view from edge to edge, causes no
    // vertical movement.
    const bool inside = first >= viewStart && last < viewEnd;
    const bool covers = first <= viewStart && last + 1 >= viewEnd;
    uint64_t top = topRow_;
    // Top row that puts the row of last at the bottom. With 16 bytes a row and a page of 320, last
    // = 400 is in row 25 and (400 + 16 - 320) / 16 = 6, so rows 6 to 25 show. Near the start of
    // the data the result is 0, which avoids an unsigned wrap.
    const auto showEnd = [&] { return last + perRow >= page ? (last + perRow - page) / perRow : 0; };
    if (!inside && !covers) {
      // A range longer than a page cannot fit: its start is shown when it lies below the view's
      // start, its end otherwise.
      if (last - first + 1 > page) {
        top = viewStart < first ? first / perRow : showEnd();
      } else if (viewStart > first) {
        top = first / perRow;
      } else if (last >= viewEnd) {
        top = showEnd();
      }
    }
    topRow_ = std::min(top, layout_.maxTopRow);
  }
  // Horizontally: the digits of the range's first and last bytes.
  const int64_t cw = layout_.charWidth;
  const int64_t left = layout_.hexLeft + static_cast<int64_t>(first % perRow) * 3 * cw;
  const int64_t right = layout_.hexLeft + (static_cast<int64_t>(last % perRow) * 3 + 2) * cw;
  const int64_t width = layout_.dataRect.width();
  // When both sides are cut, no offset could show everything, so the present one is kept.
  const bool cutLeft = left < hOffset_;
  const bool cutRight = right > hOffset_ + width;
  if (cutLeft && !cutRight) {
    hOffset_ = left;
  } else if (cutRight && !cutLeft) {
    hOffset_ = right - width;
  }
  hOffset_ = std::clamp<int64_t>(hOffset_, 0, layout_.maxHorizontalOffset);
  PostScrollBarUpdate();
}

// ---------------------------------------------------------------- caret and selection

void CHexEditBase::MoveCaretTo(uint64_t byte, bool high, bool extend) {
  if (length_ == 0) return;
  // A move that does not extend drops the selection and its anchor.
  if (!extend) anchor_ = dragEnd_ = selFirst_ = selLast_ = kNone;
  if (byte >= length_) {
    byte = length_ - 1;
    high = false;
  }
  caret_ = byte;
  caretHigh_ = high;
  // Extending needs an anchor, which keyPressEvent sets before a shifted move. The selection is
  // rebuilt from it each time, so it can flip to the other side of the anchor.
  if (extend && anchor_ != kNone) {
    dragEnd_ = byte;
    selFirst_ = std::min(anchor_, byte);
    selLast_ = std::max(anchor_, byte);
  }
  MakeVisible(byte, byte);
  PlaceCaret();
  viewport()->update();
}

// Moves by whole bytes and stops at either end: too far back gives byte 0 with its high digit, too
// far forward the last byte with its low digit. Needs data, since length_ - 1 would wrap on an
// empty view.
void CHexEditBase::MoveCaret(int64_t delta, bool high, bool extend) {
  uint64_t byte = caret_;
  if (delta < 0) {
    // Negates in two steps because -INT64_MIN does not fit in int64_t: for delta -16, -(-15) + 1 =
    // 16.
    const uint64_t back = static_cast<uint64_t>(-(delta + 1)) + 1;
    if (back > caret_) {
      byte = 0;
      high = true;
    } else {
      byte = caret_ - back;
    }
  } else if (static_cast<uint64_t>(delta) > length_ - 1 - caret_) {
    byte = length_;  // past the end: the last byte, low digit
  } else {
    byte = caret_ + static_cast<uint64_t>(delta);
  }
  MoveCaretTo(byte, high, extend);
}

void CHexEditBase::SetCaret(uint64_t byte, bool high) { MoveCaretTo(byte, high, false); }

// Accepts the ends in either order and clamps them to the data. Caret and anchor stay where they
// are.
void CHexEditBase::SetSelection(uint64_t first, uint64_t last) {
  if (length_ == 0) return;
  first = std::min(first, length_ - 1);
  last = std::min(last, length_ - 1);
  selFirst_ = std::min(first, last);
  selLast_ = std::max(first, last);
  viewport()->update();
}

void CHexEditBase::ClearSelection() {
  anchor_ = dragEnd_ = selFirst_ = selLast_ = kNone;
  viewport()->update();
}

void CHexEditBase::SelectAll() {
  if (length_ == 0) return;
  if (selFirst_ == 0 && selLast_ == length_ - 1) return;
  selFirst_ = 0;
  selLast_ = length_ - 1;
  viewport()->update();
}

QString CHexEditBase::SelectionText() const {
  if (!HasSelection() || length_ == 0) return QString();
  // For data read in pieces, the predicate tells HexCopyText which bytes have really been read, so
  // placeholder zeros are not passed as content.
  return HexCopyText(
      data_, selFirst_, selLast_, layout_.bytesPerRow, settings_.addressDigits,
      pieces_.empty() ? HexByteKnown() : [this](uint64_t at) { return Known(at); });
}

void CHexEditBase::Copy() {
  if (!HasSelection() || length_ == 0) return;
  QGuiApplication::clipboard()->setText(SelectionText());
}

// Overwrites and never inserts, so the length stays the same. Pasting starts at the selection's
// first byte but is not limited to the selection: 20 bytes pasted at 10 into 16 bytes write 6 and
// select 10 to 15.
void CHexEditBase::Paste() {
  if (!Editable()) return;
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  if (mime == nullptr || !mime->hasFormat(QLatin1String(kBinaryDataMime))) return;
  const QByteArray block = mime->data(QLatin1String(kBinaryDataMime));
  // The span owns no memory, so block must stay alive until the copy is done.
  const std::span<const uint8_t> bytes = ParseBinaryData(block);
  const uint64_t start = HasSelection() ? selFirst_ : caret_;
  if (start >= length_) return;
  const uint64_t count = std::min<uint64_t>(bytes.size(), length_ - start);
  if (count == 0) return;
  std::memcpy(writable_ + start, bytes.data(), count);
  selFirst_ = start;
  selLast_ = start + count - 1;
  MakeVisible(selFirst_, selLast_);
  caret_ = selLast_;
  caretHigh_ = false;
  PlaceCaret();
  viewport()->update();
  emit changed();
}

// The caller must have checked Editable, as writable_ is used directly. Typing A then 5 on 0x3C
// gives 0xAC, then 0xA5, and the caret goes on to the next byte. On the last byte it stays on the
// low digit, so further typing replaces that digit.
void CHexEditBase::TypeDigit(int value) {
  uint8_t& byte = writable_[caret_];
  if (caretHigh_) {
    byte = static_cast<uint8_t>((byte & 0x0F) | (value << 4));
    MoveCaretTo(caret_, false, false);
  } else {
    byte = static_cast<uint8_t>((byte & 0xF0) | value);
    MoveCaret(1, true, false);
  }
  viewport()->update();
  emit changed();
}

// ---------------------------------------------------------------- keys

void CHexEditBase::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::SelectAll)) return SelectAll();
  if (event->matches(QKeySequence::Copy)) return Copy();
  if (event->matches(QKeySequence::Paste)) return Paste();
  if (length_ == 0) return QAbstractScrollArea::keyPressEvent(event);
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  // Must be set before the caret moves, so that the first shifted step selects from the old
  // position.
  if (shift && anchor_ == kNone) anchor_ = caret_;
  const int64_t perRow = static_cast<int64_t>(std::min<uint64_t>(layout_.bytesPerRow, INT64_MAX / 4));
  // One row less than is visible, so that a row of context remains: 20 visible rows of 16 bytes
  // move by 19 * 16 = 304 bytes.
  const int64_t page = static_cast<int64_t>(std::min<uint64_t>(
                           layout_.visibleRows > 0 ? layout_.visibleRows - 1 : 0, INT32_MAX)) *
                       perRow;
  switch (event->key()) {
    case Qt::Key_PageUp:
      return MoveCaret(-page, caretHigh_, shift);
    case Qt::Key_PageDown:
      return MoveCaret(page, caretHigh_, shift);
    case Qt::Key_End:
      return MoveCaretTo(length_ - 1, false, shift);
    case Qt::Key_Home:
      return MoveCaretTo(0, true, shift);
    case Qt::Key_Left:
      // Left and Right step by digit. From a high digit, Left goes to the low digit of the byte
      // before; from a low digit it stays in the byte, hence the delta of 0.
      return caretHigh_ ? MoveCaret(-1, false, shift) : MoveCaret(0, true, shift);
    case Qt::Key_Right:
      return caretHigh_ ? MoveCaret(0, false, shift) : MoveCaret(1, true, shift);
    case Qt::Key_Up:
      return MoveCaret(-perRow, caretHigh_, shift);
    case Qt::Key_Down:
      return MoveCaret(perRow, caretHigh_, shift);
    default:
      break;
  }
  const QString text = event->text();
  // Ctrl and Alt combinations are left to shortcuts; Shift is allowed, since it types the capitals
  // A to F.
  if (text.size() == 1 && Editable() && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    const int value = HexDigitValue(text.front());
    if (value >= 0) return TypeDigit(value);
  }
  // Escape, Tab and everything else belong to the window.
  QAbstractScrollArea::keyPressEvent(event);
}

void CHexEditBase::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  // The caret rectangle depends on hasFocus(), so gaining focus computes it and losing focus
  // empties it.
  PlaceCaret();
  viewport()->update();
}

void CHexEditBase::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  PlaceCaret();
  viewport()->update();
}

// ---------------------------------------------------------------- mouse

HexHit CHexEditBase::Hit(QPoint point) const {
  return HexHitTest(layout_, settings_, point, topRow_, hOffset_, length_);
}

void CHexEditBase::mousePressEvent(QMouseEvent* event) {
  // Comes before the button test, so a press of another button focuses the view as well.
  setFocus(Qt::MouseFocusReason);
  if (event->button() != Qt::LeftButton || length_ == 0) return;
  const QPoint point = event->position().toPoint();
  const HexHit hit = Hit(point);
  anchor_ = dragEnd_ = selFirst_ = selLast_ = kNone;
  caret_ = hit.byte;
  caretHigh_ = hit.high;
  // The press sets only the anchor. A selection appears once the pointer leaves dragRect_, so a
  // plain click selects nothing.
  anchor_ = caret_;
  const int drag = QApplication::startDragDistance();
  // Half the distance on each side, the odd pixel on the right and bottom.
  dragRect_ = QRect(point.x() - drag / 2, point.y() - drag / 2, drag, drag);
  dragging_ = true;
  PlaceCaret();
  viewport()->update();
}

// Relies on a valid anchor_, which both callers check; kNone would otherwise become an end of the
// selection.
void CHexEditBase::ExtendDragTo(QPoint point) {
  const HexHit hit = Hit(point);
  caret_ = hit.byte;
  caretHigh_ = hit.high;
  dragEnd_ = caret_;
  selFirst_ = std::min(anchor_, caret_);
  selLast_ = std::max(anchor_, caret_);
  PlaceCaret();
  viewport()->update();
}

void CHexEditBase::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || !dragging_ || anchor_ == kNone || length_ == 0) return;
  const QPoint point = event->position().toPoint();
  if (!dragRect_.isEmpty() && dragRect_.contains(point)) return;
  dragRect_ = QRect();  // every later move counts
  const QRect& data = layout_.dataRect;
  autoScrollPoint_ = point;
  const int bottom = data.top() + data.height();  // exclusive
  if (settings_.multiLine && (point.y() < data.top() || point.y() > bottom)) {
    const int distance = point.y() < data.top() ? data.top() - point.y() : point.y() - bottom;
    autoScrollPeriod_ = AutoScrollPeriod(distance);
    autoScrollDirection_ = point.y() < data.top() ? -1 : 1;
    // The countdown is filled only when the timer starts. Later moves change the period but do not
    // restart the wait, so a restless pointer cannot hold up the scrolling.
    if (!autoScrollTimer_.isActive()) {
      autoScrollCountdown_ = autoScrollPeriod_;
      autoScrollTimer_.start();
    }
  } else {
    autoScrollTimer_.stop();
  }
  ExtendDragTo(point);
}

void CHexEditBase::AutoScrollTick() {
  if (length_ == 0 || anchor_ == kNone) return;
  // The period is counted in 5 ms ticks. With a period of 4, four ticks count down and the fifth
  // scrolls, giving a row every 25 ms.
  if (autoScrollCountdown_ > 0) {
    --autoScrollCountdown_;
    return;
  }
  autoScrollCountdown_ = autoScrollPeriod_;
  if (autoScrollDirection_ < 0) {
    topRow_ = topRow_ > 0 ? topRow_ - 1 : 0;
  } else if (autoScrollDirection_ > 0) {
    topRow_ = std::min(topRow_ + 1, layout_.maxTopRow);
  }
  PostScrollBarUpdate();
  // Tests the same pointer position against the shifted rows, so the selection keeps growing while
  // the mouse is still.
  ExtendDragTo(autoScrollPoint_);
}

void CHexEditBase::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // The anchor is kept, so a later Shift+arrow goes on from where the drag began.
  dragging_ = false;
  autoScrollTimer_.stop();
  viewport()->update();
}

void CHexEditBase::mouseDoubleClickEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (event->button() != Qt::LeftButton || length_ == 0) return;
  const HexHit hit = Hit(event->position().toPoint());
  caret_ = hit.byte;
  caretHigh_ = hit.high;
  anchor_ = caret_;
  // Selects the one byte hit. dragging_ is not set here, so moving with the button still down does
  // not extend it.
  selFirst_ = selLast_ = caret_;
  PlaceCaret();
  viewport()->update();
}

void CHexEditBase::wheelEvent(QWheelEvent* event) {
  event->accept();
  if (length_ == 0) return;
  // High-resolution wheels send small steps: they add up to whole notches.
  wheelRemainder_ += event->angleDelta().y();
  // 120 units are one notch, and a notch is one row. Steps of 50 add up to 150 at the third event:
  // one row is scrolled and 30 remain for the next.
  const int notches = wheelRemainder_ / 120;
  wheelRemainder_ -= notches * 120;
  if (notches == 0) return;
  if (notches > 0) {
    // topRow_ is unsigned, so scrolling past the start has to be caught before subtracting; the
    // other direction is clamped by SetTopRow.
    SetTopRow(topRow_ > static_cast<uint64_t>(notches) ? topRow_ - notches : 0);
  } else {
    SetTopRow(topRow_ + static_cast<uint64_t>(-notches));
  }
}

void CHexEditBase::contextMenuEvent(QContextMenuEvent* event) {
  QPoint at(5, 5);
  if (event->reason() != QContextMenuEvent::Keyboard) {
    at = event->pos();  // the viewport's coordinates: the area hands it the viewport's event
    if (length_ > 0) {
      const HexHit hit = Hit(at);
      // A click inside the selection keeps it, so that Copy in the menu has something to act on.
      // Outside it the selection is dropped and the caret goes to the byte hit.
      if (!HasSelection()) {
        MoveCaretTo(hit.byte, true, false);
      } else if (hit.byte < selFirst_ || hit.byte > selLast_) {
        ClearSelection();
        MoveCaretTo(hit.byte, true, false);
      }
    }
  }
  // Takes the first action to be Copy, as added in the constructor; an action inserted before it
  // would be switched instead.
  contextMenu_->actions().front()->setEnabled(HasSelection());
  contextMenu_->popup(viewport()->mapToGlobal(at));
}

}  // namespace qx
