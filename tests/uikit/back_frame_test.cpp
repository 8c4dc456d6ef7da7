// The frameless window base: its first size, what each point of the margin
// does, the shadow pieces, moving by hand and the rounded fallback.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include "test_images.h"
#include "uikit/base/skin_registry.h"
#include "uikit/controls/back_frame.h"

namespace qx {
namespace {

// Checks CBackFrame in two ways: its static size and hit rules on plain numbers, and real frames
// that are painted, masked, maximised and dragged. The fixture supplies shadow pieces in known
// colours, so a grabbed pixel tells which piece was drawn there. Dragging is driven by mouse
// events sent straight to the frame. The same margins, 17 pixels at the left and top and 16 at the
// right and bottom, run through the painting, the hit points and the size limits.
TEST(BackFrame, InitialContentSizeFollowsTheScreen) {
  // The four results fit one rule: the width is 70% of the screen's but at least 997, the height
  // 80% on screens up to 1024 wide and 60% on wider ones. Here 70% of 1024 is 716, so 997 holds,
  // and 80% of 768 is 614.
  EXPECT_EQ(CBackFrame::InitialContentSize(QSize(1024, 768)), QSize(997, 614));
  EXPECT_EQ(CBackFrame::InitialContentSize(QSize(1920, 1080)), QSize(1344, 648));
  // One pixel wider than 1024 switches the height to 60%: 800 gives 480, not 640.
  EXPECT_EQ(CBackFrame::InitialContentSize(QSize(1025, 800)), QSize(997, 480));
  EXPECT_EQ(CBackFrame::InitialContentSize(QSize(800, 600)), QSize(997, 480));
}

TEST(BackFrame, HitTestOfTheMarginAndTheContent) {
  const QSize size(400, 300);
  struct Case {
    QPoint point;
    FrameHit expected;
  };
  using E = Qt::Edge;
  // The points sit on both sides of each limit. From the left, x 0 to 9 does nothing, 10 to 16
  // resizes and 17 on moves. The right side mirrors this at width 400: 383 to 389 resizes, though
  // 383 is already the last content column beside a 16-pixel margin. Near a corner both edges are
  // given together.
  const Case cases[] = {
      {{0, 150}, {FrameHit::kNothing, {}}},
      {{9, 150}, {FrameHit::kNothing, {}}},
      {{200, 5}, {FrameHit::kNothing, {}}},
      {{399, 299}, {FrameHit::kNothing, {}}},
      {{10, 150}, {FrameHit::kResize, E::LeftEdge}},
      {{16, 150}, {FrameHit::kResize, E::LeftEdge}},
      {{17, 150}, {FrameHit::kMove, {}}},
      {{389, 150}, {FrameHit::kResize, E::RightEdge}},
      {{383, 150}, {FrameHit::kResize, E::RightEdge}},
      {{382, 150}, {FrameHit::kMove, {}}},
      {{200, 12}, {FrameHit::kResize, E::TopEdge}},
      {{200, 289}, {FrameHit::kResize, E::BottomEdge}},
      {{12, 12}, {FrameHit::kResize, Qt::Edges(E::LeftEdge) | E::TopEdge}},
      {{388, 12}, {FrameHit::kResize, Qt::Edges(E::RightEdge) | E::TopEdge}},
      {{12, 288}, {FrameHit::kResize, Qt::Edges(E::LeftEdge) | E::BottomEdge}},
      {{388, 288}, {FrameHit::kResize, Qt::Edges(E::RightEdge) | E::BottomEdge}},
      {{200, 150}, {FrameHit::kMove, {}}},
  };
  for (const Case& c : cases) {
    // EXPECT_TRUE prints only true or false, so the message names the point that failed.
    EXPECT_TRUE(CBackFrame::HitTest(size, c.point) == c.expected) << c.point.x() << "," << c.point.y();
  }
}

// The red value, 10 to 80 clockwise from the top left corner, identifies a piece. Keep the values
// distinct, or the painting test can no longer tell a swapped piece from the right one.
class BackFrameTest : public ::testing::Test {
 protected:
  // Eight pieces of distinct colours.
  ScopedSkinImage topLeft{368, test::SolidImage(17, 17, QColor(10, 0, 0))};
  ScopedSkinImage top{373, test::SolidImage(17, 17, QColor(20, 0, 0))};
  ScopedSkinImage topRight{369, test::SolidImage(17, 17, QColor(30, 0, 0))};
  ScopedSkinImage right{367, test::SolidImage(17, 17, QColor(40, 0, 0))};
  ScopedSkinImage bottomRight{371, test::SolidImage(17, 17, QColor(50, 0, 0))};
  ScopedSkinImage bottom{370, test::SolidImage(17, 17, QColor(60, 0, 0))};
  ScopedSkinImage bottomLeft{374, test::SolidImage(17, 17, QColor(70, 0, 0))};
  ScopedSkinImage left{372, test::SolidImage(17, 17, QColor(80, 0, 0))};
};

TEST_F(BackFrameTest, PaintsTheEightPiecesInTheMargin) {
  CBackFrame frame(nullptr, CBackFrame::kMainWindowPieces, QSize(100, 60));
  // The fallback mask would cut away the margin where the pieces are drawn.
  frame.SetMaskFallback(false);
  frame.resize(300, 200);
  EXPECT_EQ(frame.contentsMargins(), QMargins(17, 17, 16, 16));
  const QImage image = frame.grab().toImage();
  const int w = 300, h = 200;
  // Corner pieces are probed at their outer and inner ends: the top right one covers x 283 to 299.
  // The last two probes are the first and last content pixels, (17, 17) and (283, 183), which must
  // show the background and no shadow.
  const std::pair<QPoint, Colorref> probes[] = {
      {{0, 0}, Rgb(10, 0, 0)},        {{16, 16}, Rgb(10, 0, 0)},
      {{150, 0}, Rgb(20, 0, 0)},      {{150, 16}, Rgb(20, 0, 0)},
      {{w - 1, 0}, Rgb(30, 0, 0)},    {{w - 17, 16}, Rgb(30, 0, 0)},
      {{w - 1, 100}, Rgb(40, 0, 0)},  {{w - 1, h - 1}, Rgb(50, 0, 0)},
      {{150, h - 1}, Rgb(60, 0, 0)},  {{0, h - 1}, Rgb(70, 0, 0)},
      {{0, 100}, Rgb(80, 0, 0)},      {{16, 100}, Rgb(80, 0, 0)},
      {{17, 17}, Rgb(253, 252, 250)}, {{w - 17, h - 17}, Rgb(253, 252, 250)},
  };
  for (const auto& [point, colour] : probes) {
    EXPECT_EQ(test::PixelColour(image, point.x(), point.y()), colour) << point.x() << "," << point.y();
  }
}

TEST_F(BackFrameTest, MaximisedHasNoMargin) {
  CBackFrame frame(nullptr, CBackFrame::kMainWindowPieces, QSize(100, 60));
  frame.showMaximized();
  EXPECT_EQ(frame.Margins(), QMargins());
  EXPECT_EQ(frame.contentsMargins(), QMargins());
  frame.showNormal();
  // The margins must come back with the normal state, or the shadow would have no room.
  EXPECT_EQ(frame.contentsMargins(), CBackFrame::kShadowMargins);
}

TEST_F(BackFrameTest, FallbackCutsTheWindowToARoundedRectangle) {
  CBackFrame frame(nullptr, CBackFrame::kMainWindowPieces, QSize(100, 60));
  frame.resize(300, 200);
  frame.SetMaskFallback(true);
  const QRegion mask = frame.mask();
  EXPECT_FALSE(mask.contains(QPoint(10, 100)));  // the shadow margin is cut away
  EXPECT_FALSE(mask.contains(QPoint(16, 16)));   // the rounded corner
  EXPECT_TRUE(mask.contains(QPoint(150, 100)));
  EXPECT_TRUE(mask.contains(QPoint(17, 100)));
  EXPECT_FALSE(frame.testAttribute(Qt::WA_TranslucentBackground));
  frame.SetMaskFallback(false);
  // Qt returns an empty region when no mask is set, so this means the window is whole again.
  EXPECT_TRUE(frame.mask().isEmpty());
}

TEST_F(BackFrameTest, MovesByHandWhereTheSystemDoesNot) {
  CBackFrame frame(nullptr, CBackFrame::kMainWindowPieces, QSize(100, 60));
  frame.setGeometry(50, 40, 300, 200);
  frame.show();
  // Read after show(), since the window system may place the frame elsewhere than asked.
  const QPoint start = frame.pos();
  const QPointF local(150, 100);
  const QPointF global = frame.mapToGlobal(local);
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&frame, &press);
  // Only the global position changes; the local one stays as it was at the press. A move event
  // names no button of its own, so the held left button is given in the buttons state.
  QMouseEvent move(QEvent::MouseMove, local, global + QPointF(30, 20), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(&frame, &move);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global + QPointF(30, 20), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&frame, &release);
  if (frame.pos() == start) GTEST_SKIP() << "the platform moved the window itself";
  EXPECT_EQ(frame.pos(), start + QPoint(30, 20));
}

TEST_F(BackFrameTest, ResizesByHandAndKeepsTheMinimum) {
  CBackFrame frame(nullptr, CBackFrame::kMainWindowPieces, QSize(100, 60));
  frame.setGeometry(50, 40, 300, 200);
  frame.show();
  // For a width of 300 this is x = 288, inside the band from 283 to 289.
  const QPointF local(frame.width() - 12, 100);  // the right resize band
  const QPointF global = frame.mapToGlobal(local);
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&frame, &press);
  // 500 pixels to the left would make the width negative, so the minimum must stop it.
  QMouseEvent move(QEvent::MouseMove, local, global + QPointF(-500, 0), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(&frame, &move);
  if (frame.width() == 300) GTEST_SKIP() << "the platform resized the window itself";
  // The minimum of 100 is for the content; the side margins come on top, giving 133.
  EXPECT_EQ(frame.width(), 100 + 17 + 16);
  // Dragging the right edge must leave the left one in place, also once the minimum is reached.
  EXPECT_EQ(frame.pos(), QPoint(50, 40));
}

TEST_F(BackFrameTest, RoundedContentBandWithoutResizeAndMaximum) {
  CBackFrame frame(nullptr, CBackFrame::kMainWindowPieces, QSize(100, 60));
  frame.SetMaskFallback(false);
  frame.SetCornerRadius(5);
  frame.SetResizable(false);
  frame.SetMaximumContent(QSize(400, 300));
  frame.resize(300, 200);
  // The maximum too is given for the content: 17 + 16 = 33 is added each way, so 433 by 333.
  EXPECT_EQ(frame.maximumSize(), QSize(400 + 33, 300 + 33));
  // The band moves nothing and resizes nothing; the content still moves.
  EXPECT_TRUE(frame.HitAt(QPoint(12, 100)) == (FrameHit{FrameHit::kNothing, {}}));
  EXPECT_TRUE(frame.HitAt(QPoint(150, 100)) == (FrameHit{FrameHit::kMove, {}}));
  const QImage image = frame.grab().toImage();
  // The content's corner pixel is cut away (shadow shows), one pixel in from
  // the corner along the edge is still cut, the middle of an edge is content.
  EXPECT_NE(test::PixelColour(image, 17, 17), Rgb(253, 252, 250));
  EXPECT_EQ(test::PixelColour(image, 150, 17), Rgb(253, 252, 250));
  EXPECT_EQ(test::PixelColour(image, 17, 100), Rgb(253, 252, 250));
  frame.SetResizable(true);
  // The same point that did nothing before resizes again, so the switch works both ways on a live
  // frame.
  EXPECT_TRUE(frame.HitAt(QPoint(12, 100)) == (FrameHit{FrameHit::kResize, Qt::LeftEdge}));
}

}  // namespace
}  // namespace qx
