// The hex editor control as a user meets it: keys, mouse, wheel, clipboard
// and the read-only state, with QTest events on a live widget.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <vector>

#include "app/windows/hex_edit_base.h"
#include "uikit/base/colorref.h"

namespace qx {
namespace {

// Values repeat from 0 after 255, so byte 256 holds 0 again.
std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

// Holds a live multi-line control with 16 bytes per row, shown and focused before each test. Row
// arithmetic in the tests, such as one Down key being 16 bytes, rests on that row length.
class HexEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hex_.resize(500, 300);
    hex_.SetShowAddress(true);
    hex_.SetShowCharacters(true);
    hex_.SetBytesPerRow(16, false);
    hex_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&hex_));
    hex_.setFocus();
  }
  void SetBytes(const std::vector<uint8_t>& bytes) { hex_.SetData(bytes.data(), bytes.size()); }
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(&hex_, key, modifiers);
  }
  // Sends the event straight to the viewport, and it is handled before the call returns. `button`
  // is the one that caused the event and `held` those down after it: a move has no `button`, and a
  // release of the left button has nothing held.
  void SendMouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(at), QPointF(hex_.viewport()->mapToGlobal(at)), button, held,
                      Qt::NoModifier);
    QApplication::sendEvent(hex_.viewport(), &event);
  }
  // The viewport point of a byte's high digit.
  QPoint PointOf(uint64_t byte) const {
    const HexLayout& l = hex_.Layout();
    // Counts the row from the current top row, so the byte must be in view and the point is stale
    // after a scroll. At 16 bytes per row with the top row 0, byte 20 is row 1, column 4, twelve
    // characters right of `hexLeft`. The extra pixel and the half row keep the point inside the
    // digit.
    const uint64_t row = byte / l.bytesPerRow - hex_.TopRow();
    return QPoint(
        static_cast<int>(l.dataRect.left() + l.hexLeft + (byte % l.bytesPerRow) * 3 * l.charWidth + 1),
        static_cast<int>(l.dataRect.top() + row * l.rowHeight + l.rowHeight / 2));
  }

  CHexEditBase hex_;
};

// The caret stands on a digit, not just on a byte: Right goes from the high digit to the low one
// and then to the next byte. End goes to the last low digit, Home to the first high one.
TEST_F(HexEditTest, KeysMoveTheCaretAndShiftExtends) {
  SetBytes(Counting(1000));
  EXPECT_EQ(hex_.CaretByte(), 0u);
  EXPECT_TRUE(hex_.CaretHigh());
  Key(Qt::Key_End);
  EXPECT_EQ(hex_.CaretByte(), 999u);
  EXPECT_FALSE(hex_.CaretHigh());
  EXPECT_EQ(hex_.TopRow(), hex_.Layout().maxTopRow);
  Key(Qt::Key_Right);  // on the last low digit it stays
  EXPECT_EQ(hex_.CaretByte(), 999u);
  EXPECT_FALSE(hex_.CaretHigh());
  Key(Qt::Key_Home);
  EXPECT_EQ(hex_.CaretByte(), 0u);
  EXPECT_TRUE(hex_.CaretHigh());
  EXPECT_EQ(hex_.TopRow(), 0u);
  Key(Qt::Key_Right);
  EXPECT_EQ(hex_.CaretByte(), 0u);
  EXPECT_FALSE(hex_.CaretHigh());
  Key(Qt::Key_Right);
  EXPECT_EQ(hex_.CaretByte(), 1u);
  EXPECT_TRUE(hex_.CaretHigh());
  Key(Qt::Key_Left);
  EXPECT_EQ(hex_.CaretByte(), 0u);
  EXPECT_FALSE(hex_.CaretHigh());
  Key(Qt::Key_Down);
  EXPECT_EQ(hex_.CaretByte(), 16u);
  Key(Qt::Key_Up);
  Key(Qt::Key_Up);  // below 0: byte 0, high digit
  EXPECT_EQ(hex_.CaretByte(), 0u);
  EXPECT_TRUE(hex_.CaretHigh());
  EXPECT_FALSE(hex_.HasSelection());

  // A page is one row less than is visible, so with 10 visible rows it moves 9 * 16 = 144 bytes.
  const uint64_t page = (hex_.Layout().visibleRows - 1) * 16;
  Key(Qt::Key_PageDown, Qt::ShiftModifier);
  EXPECT_EQ(hex_.Anchor(), 0u);
  EXPECT_EQ(hex_.CaretByte(), page);
  EXPECT_EQ(hex_.SelectionFirst(), 0u);
  EXPECT_EQ(hex_.SelectionLast(), page);
  Key(Qt::Key_PageDown, Qt::ShiftModifier);
  EXPECT_EQ(hex_.SelectionLast(), 2 * page);
  Key(Qt::Key_Down);  // without Shift the selection goes
  EXPECT_FALSE(hex_.HasSelection());
  EXPECT_EQ(hex_.Anchor(), CHexEditBase::kNone);
}

// The length is 2^32 + 10, so a position cut to 32 bits would show: the length itself would become
// 10 and End would land on byte 9.
TEST_F(HexEditTest, PositionsBeyondFourGigabytes) {
  if (sizeof(void*) < 8) GTEST_SKIP() << "a 32-bit build cannot hold the data";
  const uint64_t length = (uint64_t{1} << 32) + 10;
  // Pages never written stay unbacked: only the rows painted are touched.
  auto bytes = std::make_unique_for_overwrite<uint8_t[]>(length);
  // The last byte is written because End paints its row, and it touches just one page of the
  // block.
  bytes[length - 1] = 0xAB;
  hex_.SetData(std::move(bytes), length);
  Key(Qt::Key_End);
  EXPECT_EQ(hex_.CaretByte(), length - 1);
  EXPECT_EQ(hex_.TopRow(), hex_.Layout().maxTopRow);
  // The data fills 2^28 whole rows and one of ten bytes, so the last top row is far above 2^27 for
  // any window of ordinary height.
  EXPECT_GT(hex_.TopRow(), uint64_t{1} << 27);
  EXPECT_FALSE(hex_.CaretRect().isEmpty());  // the caret shows on the last row
  Key(Qt::Key_PageUp);
  EXPECT_EQ(hex_.CaretByte(), length - 1 - (hex_.Layout().visibleRows - 1) * 16);
  // The bar's value is the top row (scaled when rows pass an int).
  QCoreApplication::processEvents();
  QScrollBar* bar = hex_.verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  // However the bar's values are scaled to rows, its maximum must give exactly the last top row,
  // or the end of the data could not be reached by dragging.
  bar->setValue(bar->maximum());
  EXPECT_EQ(hex_.TopRow(), hex_.Layout().maxTopRow);
  Key(Qt::Key_Home);
  EXPECT_EQ(hex_.CaretByte(), 0u);
  EXPECT_EQ(hex_.TopRow(), 0u);
  hex_.SetData(nullptr, 0);
}

TEST_F(HexEditTest, MouseClickDragAndDoubleClick) {
  SetBytes(Counting(100));
  const QPoint byte5 = PointOf(5);
  QTest::mouseClick(hex_.viewport(), Qt::LeftButton, Qt::NoModifier, byte5);
  EXPECT_EQ(hex_.CaretByte(), 5u);
  EXPECT_TRUE(hex_.CaretHigh());
  EXPECT_FALSE(hex_.HasSelection());
  // A press and a move within the drag distance select nothing.
  SendMouse(QEvent::MouseButtonPress, byte5, Qt::LeftButton, Qt::LeftButton);
  SendMouse(QEvent::MouseMove, byte5 + QPoint(1, 0), Qt::NoButton, Qt::LeftButton);
  EXPECT_FALSE(hex_.HasSelection());
  // Past the drag distance the selection runs from the byte that was pressed, 5, to the one under
  // the pointer, both included.
  SendMouse(QEvent::MouseMove, PointOf(20), Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(hex_.SelectionFirst(), 5u);
  EXPECT_EQ(hex_.SelectionLast(), 20u);
  EXPECT_EQ(hex_.DragEnd(), 20u);
  SendMouse(QEvent::MouseButtonRelease, PointOf(20), Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(hex_.AutoScrolling());
  QTest::mouseDClick(hex_.viewport(), Qt::LeftButton, Qt::NoModifier, PointOf(33));
  EXPECT_EQ(hex_.SelectionFirst(), 33u);
  EXPECT_EQ(hex_.SelectionLast(), 33u);
}

TEST_F(HexEditTest, AutoScrollRowsPerTickByDistance) {
  SetBytes(Counting(16 * 1000));
  const QRect data = hex_.Layout().dataRect;
  // `distance` is how far the pointer is below the data, `ticks` how many timer steps to run and
  // `rows` how far the view must then have moved. The ticks are whole multiples of the period, as
  // 14 ticks at one row per 7 give 2, so no remainder blurs the result.
  struct Case {
    int distance;
    int ticks;
    uint64_t rows;
  };
  // d pixels below the data: under 4 a row per 8 ticks, at 4 per 7, at 14
  // per 5, from 29 on per 2.
  const Case cases[] = {{1, 16, 2}, {3, 24, 3}, {4, 14, 2}, {14, 15, 3}, {29, 16, 8}, {60, 10, 5}};
  for (const Case& c : cases) {
    // Back to the top for each case, so that PointOf(0) is in view and there are rows left to
    // scroll.
    hex_.SetCaret(0, true);
    SendMouse(QEvent::MouseButtonPress, PointOf(0), Qt::LeftButton, Qt::LeftButton);
    // Uses top plus height, because QRect::bottom() is one pixel less than that sum.
    const QPoint below(PointOf(3).x(), data.top() + data.height() + c.distance);
    SendMouse(QEvent::MouseMove, below, Qt::NoButton, Qt::LeftButton);
    ASSERT_TRUE(hex_.AutoScrolling());
    EXPECT_EQ(hex_.AutoScrollDirection(), 1);
    const uint64_t top = hex_.TopRow();
    // The ticks are made by hand, and nothing in this loop processes events, so the rows depend on
    // `c.ticks` alone.
    for (int i = 0; i < c.ticks; ++i) hex_.AutoScrollTick();
    EXPECT_EQ(hex_.TopRow() - top, c.rows) << "distance " << c.distance;
    EXPECT_EQ(hex_.SelectionFirst(), 0u);
    EXPECT_GT(hex_.SelectionLast(), (top + c.rows) * 16);  // the selection follows the pointer
    SendMouse(QEvent::MouseButtonRelease, below, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(hex_.AutoScrolling());
  }
  // Above the data it scrolls up; back inside it stops.
  hex_.SetCaret(16 * 500, true);
  SendMouse(QEvent::MouseButtonPress, PointOf(16 * 500 + 2), Qt::LeftButton, Qt::LeftButton);
  // At 40 pixels above the data the rate is one row per two ticks, so the two ticks below move the
  // view up by one row.
  SendMouse(QEvent::MouseMove, QPoint(PointOf(0).x(), data.top() - 40), Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(hex_.AutoScrollDirection(), -1);
  const uint64_t top = hex_.TopRow();
  hex_.AutoScrollTick();
  hex_.AutoScrollTick();
  EXPECT_EQ(hex_.TopRow(), top - 1);
  SendMouse(QEvent::MouseMove, data.center(), Qt::NoButton, Qt::LeftButton);
  EXPECT_FALSE(hex_.AutoScrolling());
  SendMouse(QEvent::MouseButtonRelease, data.center(), Qt::LeftButton, Qt::NoButton);
}

TEST_F(HexEditTest, WheelAddsHighResolutionSteps) {
  SetBytes(Counting(16 * 100));
  // Deltas are in eighths of a degree, 120 for a usual notch. Here 120 is one row: three steps of
  // -40 add up to the first, -240 makes two more, and 600 would go five rows up but stops at row
  // 0.
  const auto wheel = [&](int delta) {
    QWheelEvent event(QPointF(50, 50), QPointF(hex_.viewport()->mapToGlobal(QPoint(50, 50))),
                      QPoint(0, delta), QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(hex_.viewport(), &event);
  };
  for (int i = 0; i < 3; ++i) wheel(-40);
  EXPECT_EQ(hex_.TopRow(), 1u);
  wheel(-240);
  EXPECT_EQ(hex_.TopRow(), 3u);
  wheel(600);
  EXPECT_EQ(hex_.TopRow(), 0u);
}

// Each digit replaces half a byte and signals once: byte 0 goes from 00 to 40 to 4A, after which
// the caret is on the next byte. Nothing is ever inserted, so the length stays 4.
TEST_F(HexEditTest, TypingOverwritesNibblesAndNotifies) {
  SetBytes(Counting(4));
  QSignalSpy changed(&hex_, &CHexEditBase::changed);
  QTest::keyClicks(&hex_, QStringLiteral("4a"));
  EXPECT_EQ(hex_.Data()[0], 0x4A);
  EXPECT_EQ(hex_.CaretByte(), 1u);
  EXPECT_TRUE(hex_.CaretHigh());
  EXPECT_EQ(changed.count(), 2);
  QTest::keyClicks(&hex_, QStringLiteral("zG!"));  // not hex digits
  EXPECT_EQ(hex_.Data()[1], 1);
  EXPECT_EQ(changed.count(), 2);
  // End puts the caret on the low digit of 03, so the first F makes 0F. The second must neither
  // touch the high digit nor lengthen the data.
  Key(Qt::Key_End);
  QTest::keyClicks(&hex_, QStringLiteral("FF"));  // the low digit of the last byte, then nowhere further
  EXPECT_EQ(hex_.Data()[3], 0x0F);
  EXPECT_EQ(hex_.CaretByte(), 3u);
  EXPECT_EQ(hex_.Length(), 4u);
}

TEST_F(HexEditTest, CopyPutsTheTextOnTheClipboard) {
  const std::vector<uint8_t> a{0x41};
  SetBytes(a);
  // Emptied first, so text left by another test can't be taken for the result of the copy without
  // a selection.
  QGuiApplication::clipboard()->clear();
  Key(Qt::Key_C, Qt::ControlModifier);  // no selection: nothing
  EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
  Key(Qt::Key_A, Qt::ControlModifier);
  Key(Qt::Key_C, Qt::ControlModifier);
  // One copied row: an eight-digit address, the hex digits, a tab, the characters, and a CR LF at
  // its end.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("00000000:  41\tA \r\n"));
}

// The block is a four-byte little-endian count followed by the bytes. The clipboard takes
// ownership of `mime`, so it must not be deleted here.
void PutBinaryBlock(const QByteArray& block) {
  auto* mime = new QMimeData;
  mime->setData(QLatin1String(kBinaryDataMime), block);
  QGuiApplication::clipboard()->setMimeData(mime);
}

// What is pasted is the smallest of the stated count, the bytes in the block and the bytes left
// after the caret. E8 03 00 00 is 1000, but three bytes follow, so bytes 2 to 4 change. The blocks
// are built with explicit lengths because they contain zero bytes, which would end a plain C
// string.
TEST_F(HexEditTest, PasteClampsAForgedCountToTheBlock) {
  SetBytes(std::vector<uint8_t>(16, 0));
  QSignalSpy changed(&hex_, &CHexEditBase::changed);
  hex_.SetCaret(2, true);
  // The count says 1000; the block holds three bytes.
  PutBinaryBlock(QByteArray("\xE8\x03\x00\x00\x11\x22\x33", 7));
  Key(Qt::Key_V, Qt::ControlModifier);
  const std::vector<uint8_t> shown(hex_.Data(), hex_.Data() + 16);
  EXPECT_EQ(shown, (std::vector<uint8_t>{0, 0, 0x11, 0x22, 0x33, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // The pasted range ends up selected, with the caret on its last low digit; the whole paste gives
  // one signal, unlike typing, which gives one per digit.
  EXPECT_EQ(hex_.SelectionFirst(), 2u);
  EXPECT_EQ(hex_.SelectionLast(), 4u);
  EXPECT_EQ(hex_.CaretByte(), 4u);
  EXPECT_FALSE(hex_.CaretHigh());
  EXPECT_EQ(changed.count(), 1);
  // Over the end the count is cut to the bytes left; a short block does nothing.
  hex_.SetCaret(14, true);
  PutBinaryBlock(QByteArray("\x04\x00\x00\x00\xAA\xBB\xCC\xDD", 8));
  // The count is 4, but from byte 14 of 16 only two fit, so CC and DD are dropped and the data
  // doesn't grow.
  Key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(hex_.Data()[14], 0xAA);
  EXPECT_EQ(hex_.Data()[15], 0xBB);
  EXPECT_EQ(hex_.Length(), 16u);
  EXPECT_EQ(changed.count(), 2);
  // Two bytes are too few even for the count, so neither the data nor the signal count may change.
  PutBinaryBlock(QByteArray("\x01\x00", 2));
  hex_.SetCaret(0, true);
  Key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(hex_.Data()[0], 0);
  EXPECT_EQ(changed.count(), 2);
}

// Typing and pasting are tried first and must leave the bytes and the signal count alone; moving,
// selecting and copying then have to work as before.
TEST_F(HexEditTest, ReadOnlyChangesNothingButNavigatesSelectsAndCopies) {
  SetBytes(Counting(40));
  hex_.SetReadOnly(true);
  QSignalSpy changed(&hex_, &CHexEditBase::changed);
  QTest::keyClicks(&hex_, QStringLiteral("ff"));
  PutBinaryBlock(QByteArray("\x02\x00\x00\x00\xEE\xEE", 6));
  Key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(hex_.Data()[0], 0);
  EXPECT_EQ(hex_.Data()[1], 1);
  EXPECT_EQ(changed.count(), 0);
  Key(Qt::Key_Down);
  EXPECT_EQ(hex_.CaretByte(), 16u);
  Key(Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(hex_.SelectionLast(), 39u);
  Key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("00000000:  00 01 02")));
}

TEST_F(HexEditTest, ContextMenuCopyIsGreyedWithoutASelection) {
  SetBytes(Counting(40));
  // A menu opened by key has no pointer position, so it is sent to the control itself with the
  // point (-1, -1).
  QContextMenuEvent fromKeyboard(QContextMenuEvent::Keyboard, QPoint(-1, -1), QPoint(-1, -1));
  QApplication::sendEvent(&hex_, &fromKeyboard);
  // The same action is checked after each later opening, so the test relies on the menu updating
  // its Copy entry and not building a new one.
  QAction* copy = hex_.ContextMenu()->actions().front();
  EXPECT_EQ(copy->text(), QStringLiteral("Copy"));
  EXPECT_FALSE(copy->isEnabled());
  hex_.ContextMenu()->hide();
  // Both ends belong to the selection, so bytes 3, 4 and 5 are selected and the click on byte 4
  // falls inside.
  hex_.SetSelection(3, 5);
  // From the mouse inside the selection: kept, Copy enabled.
  // A mouse's menu goes to the viewport under it.
  const QPoint inside = PointOf(4);
  QContextMenuEvent fromMouse(QContextMenuEvent::Mouse, inside, hex_.viewport()->mapToGlobal(inside));
  QApplication::sendEvent(hex_.viewport(), &fromMouse);
  EXPECT_TRUE(copy->isEnabled());
  EXPECT_EQ(hex_.SelectionFirst(), 3u);
  hex_.ContextMenu()->hide();
  // Outside it: the selection goes and the caret moves there.
  const QPoint outside = PointOf(20);
  QContextMenuEvent elsewhere(QContextMenuEvent::Mouse, outside, hex_.viewport()->mapToGlobal(outside));
  QApplication::sendEvent(hex_.viewport(), &elsewhere);
  EXPECT_FALSE(hex_.HasSelection());
  EXPECT_EQ(hex_.CaretByte(), 20u);
  EXPECT_FALSE(copy->isEnabled());
  hex_.ContextMenu()->hide();
}

// Digits are placed by multiplying a column by one character width, which holds only if all
// characters are equally wide. QFontInfo is asked because it describes the font really in use, not
// the one requested.
TEST_F(HexEditTest, OnlyFixedPitchFonts) {
  QFont proportional(QStringLiteral("DejaVu Sans"));
  proportional.setPixelSize(20);
  hex_.setFont(proportional);
  EXPECT_TRUE(QFontInfo(hex_.font()).fixedPitch());
  QFont mono(QStringLiteral("DejaVu Sans Mono"));
  mono.setPixelSize(20);
  hex_.setFont(mono);
  EXPECT_EQ(hex_.font().pixelSize(), 20);
  EXPECT_EQ(hex_.Layout().charWidth, QFontMetrics(mono).horizontalAdvance(QLatin1Char('0')));
}

// Makes its own control, as the style is chosen in the constructor and the fixture's is
// multi-line. All 200 bytes form one row, so there is nothing to scroll down to.
TEST(HexEditSingleRow, WithoutTheMultiLineStyleOneRowAndNoBars) {
  CHexEditBase hex(nullptr, /*multiLine=*/false);
  hex.resize(300, 40);
  const std::vector<uint8_t> bytes = Counting(200);
  hex.SetData(bytes.data(), bytes.size());
  hex.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&hex));
  QCoreApplication::processEvents();
  EXPECT_EQ(hex.Layout().bytesPerRow, 200u);
  EXPECT_EQ(hex.Layout().maxTopRow, 0u);
  EXPECT_FALSE(hex.verticalScrollBar()->isVisible());
  EXPECT_FALSE(hex.horizontalScrollBar()->isVisible());
  hex.setFocus();
  QTest::keyClick(&hex, Qt::Key_End);
  EXPECT_EQ(hex.CaretByte(), 199u);
  // 200 bytes at three characters each can't fit in 300 pixels, so reaching byte 199 needs a
  // sideways scroll even though no bar is shown.
  EXPECT_GT(hex.HorizontalOffset(), 0);  // scrolled to show the last byte
}

TEST_F(HexEditTest, SelectionIsPaintedInTheHighlightColour) {
  SetBytes(Counting(64));
  hex_.SetSelection(0, 3);
  const QImage image = hex_.viewport()->grab().toImage();
  const HexLayout& l = hex_.Layout();
  // The blank after a byte's digits, in the middle of the first row.
  const auto blankAfter = [&](int column) {
    // Each byte takes three character cells, two digits and a blank, so the blank after column 1
    // is cell 5 and after column 8 cell 26. No glyph is drawn there, so the pixel has the pure
    // background colour. With bytes 0 to 3 selected, the first lies within the selection and the
    // second outside.
    return QPoint(
        l.dataRect.left() + static_cast<int>(l.hexLeft) + (column * 3 + 2) * l.charWidth + l.charWidth / 2,
        l.dataRect.top() + l.rowHeight / 2);
  };
  const QPoint selected = blankAfter(1);
  const QPoint unselected = blankAfter(8);
  EXPECT_EQ(FromQColor(image.pixelColor(selected)), GetSysColor(COLOR_HIGHLIGHT));
  EXPECT_EQ(FromQColor(image.pixelColor(unselected)), Rgb(250, 250, 250));
  // Without the focus the unfocused colour shows.
  hex_.clearFocus();
  const QImage unfocused = hex_.viewport()->grab().toImage();
  EXPECT_EQ(FromQColor(unfocused.pixelColor(selected)), GetSysColor(COLOR_BTNFACE));
}

}  // namespace
}  // namespace qx
