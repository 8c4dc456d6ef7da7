// The skinned scroll bar: its geometry, painting from the skin, auto-repeat,
// thumb drags, and bars attached to real scrolling widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <climits>

#include "test_images.h"
#include "uikit/controls/qx_tree_ctrl.h"
#include "uikit/controls/scroll_geometry.h"
#include "uikit/controls/skin_scroll_area.h"
#include "uikit/controls/skin_scroll_bar.h"

namespace qx {
namespace {

// Checks the scroll bar from plain arithmetic up to real widgets. The geometry tests feed a range,
// page and position into ComputeScrollGeometry() and compare pixel results; the fixture tests send
// mouse events to a bar of the same length, 100 pixels with 5-pixel cells, so the same numbers
// apply there. A synthetic skin with one colour per cell lets a single pixel tell which part and
// state was painted. The last tests check that attached bars and their widgets follow each other.
struct GeometryCase {
  const char* name;
  int length, cell;
  // Filled in the order minimum, maximum, page, position and, in one case, a track position, which
  // wins over the position.
  ScrollState state;
  // Expected pixels; the offset counts from the start of the track, not of the bar.
  int64_t arrow, thumb, offset;
};

// In the "middle" case the track is 100 - 2 x 5 = 90, the thumb 90 x 10 / 100 = 9, and 81 pixels
// remain for the 90 positions, so position 45 gives 40 after rounding down. A thumb that would
// come out smaller than a cell is raised to one, and a bar with no room for it has a thumb of 0.
TEST(ScrollGeometry, Table) {
  const GeometryCase cases[] = {
      {"plain", 100, 5, {0, 99, 10, 0}, 5, 9, 0},
      {"middle", 100, 5, {0, 99, 10, 45}, 5, 9, 40},  // 81 x 45 / 90
      {"end", 100, 5, {0, 99, 10, 90}, 5, 9, 81},
      {"track position wins", 100, 5, {0, 99, 10, 0, 90}, 5, 9, 81},
      {"small page keeps a cell", 100, 5, {0, 9999, 1, 0}, 5, 5, 0},
      {"shorter than two cells and a pixel", 10, 5, {0, 99, 10, 50}, 5, 0, 0},
      {"very short", 7, 5, {0, 99, 10, 50}, 3, 0, 0},
      {"page beyond the range", 100, 5, {0, 9, 50, 0}, 5, 90, 0},
      {"empty range", 100, 5, {0, -1, 0, 0}, 5, 0, 0},
      {"nMin not 0", 100, 5, {100, 199, 10, 145}, 5, 9, 40},
      {"position beyond the end is clamped", 100, 5, {0, 99, 10, 500}, 5, 9, 81},
      {"near 2^31", 1000, 5, {0, INT_MAX - 1, 1 << 20, (INT_MAX - 1) - (1 << 20) + 1}, 5, 5, 985},
      {"near 2^31, middle", 1000, 5, {0, INT_MAX - 1, 1 << 20, 1 << 30}, 5, 5, 492},
  };
  for (const GeometryCase& c : cases) {
    const ScrollGeometry g = ComputeScrollGeometry(c.length, c.cell, c.state);
    EXPECT_EQ(g.arrow, c.arrow) << c.name;
    EXPECT_EQ(g.thumb, c.thumb) << c.name;
    EXPECT_EQ(g.offset, c.offset) << c.name;
    EXPECT_GE(g.offset, 0) << c.name;
    EXPECT_LE(g.offset + g.thumb, std::max<int64_t>(g.track, 0)) << c.name;
  }
}

TEST(ScrollGeometry, HitTestAndDrawnRectangles) {
  // The logical thumb starts at arrow 5 + offset 40 and is 9 long. The drawn one reaches a cell
  // further on both sides, [40, 59), so hit tests and painting use different limits.
  const ScrollGeometry g = ComputeScrollGeometry(100, 5, {0, 99, 10, 45});
  // Logical: arrows [0,5) and [95,100), thumb [45,54).
  const std::pair<int, ScrollPart> hits[] = {{-1, kPartNone},     {0, kPartLineUp},    {4, kPartLineUp},
                                             {5, kPartPageUp},    {44, kPartPageUp},   {45, kPartThumb},
                                             {53, kPartThumb},    {54, kPartPageDown}, {94, kPartPageDown},
                                             {95, kPartLineDown}, {99, kPartLineDown}};
  for (const auto& [p, part] : hits) EXPECT_EQ(g.HitTest(p), part) << p;
  EXPECT_EQ(g.BeforeTrack().begin, 0);
  EXPECT_EQ(g.BeforeTrack().end, 40);
  EXPECT_EQ(g.ThumbDrawn().begin, 40);
  EXPECT_EQ(g.ThumbDrawn().end, 59);  // 2c longer than the logical thumb
  EXPECT_EQ(g.AfterTrack().end, 100);
  // A short bar: the first half lines up, the second down.
  const ScrollGeometry short_ = ComputeScrollGeometry(10, 5, {0, 99, 10, 0});
  EXPECT_EQ(short_.HitTest(4), kPartLineUp);
  EXPECT_EQ(short_.HitTest(5), kPartLineDown);
}

TEST(ScrollGeometry, DragClampsToTheLastPosition) {
  const ScrollState state{100, 199, 10, 100};
  const ScrollGeometry g = ComputeScrollGeometry(100, 5, state);
  EXPECT_EQ(g.DragPosition(state, 100, -1000), 100);
  EXPECT_EQ(g.DragPosition(state, 100, 1000), 190);  // nMax - nPage + 1, not the span 90
  // Arguments are the position at the start of the drag and the pointer's travel in pixels. The
  // travel is scaled by positions over free pixels, so 9 pixels move 10 positions, from 100 to
  // 110.
  EXPECT_EQ(g.DragPosition(state, 100, 9), 110);     // 9 x 90 / 81
  const ScrollState huge{0, INT_MAX - 1, 1 << 20, 0};
  const ScrollGeometry h = ComputeScrollGeometry(1000, 5, huge);
  EXPECT_EQ(h.DragPosition(huge, 0, 1000000), INT_MAX - (1 << 20));
  // 400 pixels times a span of about 2.1 billion is far beyond 32 bits before the division by 985
  // brings it back to about 871 million.
  EXPECT_GT(h.DragPosition(huge, 0, 400), 1 << 29);  // no 32-bit overflow on the way
}

// A 45 x 15 skin whose every cell has its own colour: red = column x 25,
// green = row x 80.
QImage SyntheticSkin() {
  // Nine columns and three rows of 5-pixel cells: pixel (12, 7) lies in column 2, row 1 and gets
  // red 50, green 80.
  QImage skin(45, 15, QImage::Format_RGB32);
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 45; ++x) skin.setPixelColor(x, y, QColor((x / 5) * 25, (y / 5) * 80, 200));
  return skin;
}
// Has to use the same formula as SyntheticSkin(), since the paint test compares the two.
Colorref Cell(int column, int row) { return Rgb(column * 25, row * 80, 200); }

class SkinBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt's maximum is the last position, while nMax is the last unit of the content: 90 + 10 - 1 =
    // 99.
    bar.setRange(0, 90);
    bar.setPageStep(10);
    bar.setSingleStep(1);
    bar.resize(5, 100);
    bar.show();
  }
  void Press(int y) { QTest::mousePress(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(2, y)); }
  void Move(int y) {
    // Built by hand so that the event reports the left button as held, which a drag needs;
    // sendEvent() delivers it before returning.
    QMouseEvent move(QEvent::MouseMove, QPointF(2, y), bar.mapToGlobal(QPointF(2, y)), Qt::NoButton,
                     QApplication::mouseButtons() | Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&bar, &move);
  }
  void Release(int y) { QTest::mouseRelease(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(2, y)); }
  CSkinScrollBar bar{Qt::Vertical, SyntheticSkin()};
};

TEST_F(SkinBarTest, ConvertsQtsRangeOnce) {
  const ScrollState state = bar.State();
  EXPECT_EQ(state.nMin, 0);
  EXPECT_EQ(state.nMax, 99);
  EXPECT_EQ(state.nPage, 10);
  EXPECT_EQ(bar.sizeHint().width(), 5);
}

TEST_F(SkinBarTest, PaintsThumbAndTrackRowsByState) {
  // Column 2 holds the middle of the thumb and column 3 the track; rows 0, 1 and 2 are normal,
  // hovered and pressed. After the release the pointer is still over the thumb, so row 1 returns
  // until the leave event.
  QImage image = test::Grab(bar);
  EXPECT_EQ(test::PixelColour(image, 2, 10), Cell(2, 0));  // thumb drawn [0, 19)
  EXPECT_EQ(test::PixelColour(image, 2, 50), Cell(3, 0));  // track
  Move(8);                                                 // over the logical thumb [5, 14)
  EXPECT_EQ(bar.HoverPart(), kPartThumb);
  EXPECT_EQ(test::PixelColour(test::Grab(bar), 2, 10), Cell(2, 1));
  Press(8);
  EXPECT_EQ(test::PixelColour(test::Grab(bar), 2, 10), Cell(2, 2));
  Release(8);
  EXPECT_EQ(test::PixelColour(test::Grab(bar), 2, 10), Cell(2, 1));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&bar, &leave);
  EXPECT_EQ(test::PixelColour(test::Grab(bar), 2, 10), Cell(2, 0));
}

TEST_F(SkinBarTest, TrackPressPagesUntilTheThumbReachesThePointer) {
  bar.SetRepeatIntervals(150, 10);
  QSignalSpy actions(&bar, &QAbstractSlider::actionTriggered);
  Press(60);
  EXPECT_EQ(bar.value(), 10);  // one page at once
  EXPECT_EQ(bar.PressedPart(), kPartPageDown);
  QElapsedTimer clock;
  clock.start();
  while (bar.value() < 50 && clock.elapsed() < 5000) QTest::qWait(5);
  // Leaves time for further pages, which must not come. At 50 the logical thumb is [50, 59) and
  // misses the pointer at 60, so a stop by that one would come a page later, with value 60 and six
  // actions.
  QTest::qWait(80);
  Release(60);
  // Thumb drawn at value 50 is [45, 64): it holds the pointer, so paging stopped.
  EXPECT_EQ(bar.value(), 50);
  EXPECT_EQ(actions.count(), 5);
  EXPECT_EQ(bar.PressedPart(), kPartNone);
}

TEST_F(SkinBarTest, DragClampsAndSignalsOnlyChanges) {
  QSignalSpy changed(&bar, &QAbstractSlider::valueChanged);
  QSignalSpy moved(&bar, &QAbstractSlider::sliderMoved);
  Press(8);
  ASSERT_TRUE(bar.isSliderDown());
  // Clamped to 0, where the bar already is, so nothing is signalled. Likewise the move to 2000
  // gives 90 a second time and leaves sliderMoved at one.
  Move(-500);
  EXPECT_EQ(bar.value(), 0);
  EXPECT_EQ(changed.count(), 0);
  Move(1000);
  EXPECT_EQ(bar.sliderPosition(), 90);
  Move(2000);
  EXPECT_EQ(moved.count(), 1);
  Release(2000);
  EXPECT_FALSE(bar.isSliderDown());
  EXPECT_EQ(bar.value(), 90);
  EXPECT_EQ(changed.count(), 1);
}

TEST_F(SkinBarTest, DoubleClicksAreSwallowed) {
  QTest::mouseDClick(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(2, 90));
  // mouseDClick() also sends ordinary presses, which may page, so the value after it is the
  // baseline. The lone double-click event that follows must not move the bar.
  const int afterDoubleClick = bar.value();
  QMouseEvent doubleClick(QEvent::MouseButtonDblClick, QPointF(2, 90), bar.mapToGlobal(QPointF(2, 90)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&bar, &doubleClick);
  EXPECT_EQ(bar.value(), afterDoubleClick);
}

TEST(SkinScrollArea, FollowsAPlainTextEditWithTenThousandLines) {
  QPlainTextEdit edit;
  QStringList lines;
  for (int i = 0; i < 10000; ++i) lines << QStringLiteral("line %1").arg(i);
  edit.setPlainText(lines.join('\n'));
  edit.resize(300, 200);
  EXPECT_EQ(AttachSkinScrollBars(&edit, SyntheticSkin()), &edit);
  edit.show();
  QCoreApplication::processEvents();
  CSkinScrollBar* bar = SkinnedVerticalBar(&edit);
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(SkinnedHorizontalBar(&edit), nullptr);
  EXPECT_NE(qobject_cast<SkinSizeBox*>(edit.cornerWidget()), nullptr);
  EXPECT_GT(bar->maximum(), 9000);
  // Both directions are checked: the skinned bar scrolls the editor here, and below the editor
  // moves the bar. The editor scrolls by lines, so value 5000 puts block 5000 at the top.
  bar->setValue(5000);
  EXPECT_EQ(edit.cursorForPosition(QPoint(5, 5)).blockNumber(), 5000);
  edit.moveCursor(QTextCursor::End);
  edit.ensureCursorVisible();
  EXPECT_GT(bar->value(), 9900);
  EXPECT_EQ(bar->value(), edit.cursorForPosition(QPoint(5, 5)).blockNumber());
  const int value = bar->value();
  DetachSkinScrollBars(&edit);
  EXPECT_EQ(SkinnedVerticalBar(&edit), nullptr);
  EXPECT_EQ(edit.verticalScrollBar()->value(), value);
  DetachSkinScrollBars(&edit);  // nothing to undo
}

TEST(QXTreeCtrl, IgnoresPageClicksAndFollowsTheThumb) {
  QXTreeCtrl tree;
  for (int i = 0; i < 500; ++i) new QTreeWidgetItem(&tree, QStringList(QStringLiteral("item %1").arg(i)));
  tree.resize(200, 200);
  tree.show();
  QCoreApplication::processEvents();
  // No attach call is needed here: the tree brings its own skinned bar.
  CSkinScrollBar* bar = SkinnedVerticalBar(&tree);
  ASSERT_NE(bar, nullptr);
  ASSERT_GT(bar->maximum(), 0);
  const ScrollGeometry g = bar->Geometry();
  // Two pixels above the lower arrow, on the track past the thumb, where the plain skinned bar
  // would page down.
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(2, int(g.length - g.arrow - 2)));
  EXPECT_EQ(bar->value(), 0);
  const int onThumb = int(g.arrow + g.thumb / 2);
  QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(2, onThumb));
  QMouseEvent move(QEvent::MouseMove, QPointF(2, onThumb + 40), bar->mapToGlobal(QPointF(2, onThumb + 40)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(bar, &move);
  QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(2, onThumb + 40));
  EXPECT_GT(bar->value(), 0);
}

}  // namespace
}  // namespace qx
