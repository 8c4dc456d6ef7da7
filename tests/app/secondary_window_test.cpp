// The frameless base of the secondary windows: the stored rectangle (read,
// restored on screen, written on close only), Escape from any child, no
// maximise on double click, the icon and the rounded corners.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "app/windows/secondary_window.h"
#include "test_images.h"

namespace qx {
namespace {

// The offscreen screen is small (800 x 600): the rectangles below fit it.
const ShadowDescription kShadow{CBackFrame::kMainWindowPieces, true, QSize(700, 500), QSize()};

class ProfileTest : public ::testing::Test {
 protected:
  QTemporaryDir folder_;
  QSettings profile_{folder_.filePath(QStringLiteral("profile.ini")), QSettings::IniFormat};
};

using PlacementTest = ProfileTest;

TEST_F(PlacementTest, ReadingStopsAtTheFirstMissingKey) {
  EXPECT_FALSE(ReadPlacement(profile_, QStringLiteral("HexFrame")));
  WritePlacement(profile_, QStringLiteral("HexFrame"), {1, 10, 20, 530, 740});
  EXPECT_EQ(ReadPlacement(profile_, QStringLiteral("HexFrame")), (StoredPlacement{1, 10, 20, 530, 740}));
  // "Status" is only tested for presence: any value reads.
  profile_.setValue(QStringLiteral("HexFrame/Status"), 7);
  EXPECT_EQ(ReadPlacement(profile_, QStringLiteral("HexFrame"))->status, 7);
  for (const char* key : {"Status", "Top", "Left", "Bottom", "Right"}) {
    WritePlacement(profile_, QStringLiteral("HexFrame"), {1, 10, 20, 530, 740});
    profile_.setValue(QStringLiteral("HexFrame/") + QLatin1String(key), -1);
    EXPECT_FALSE(ReadPlacement(profile_, QStringLiteral("HexFrame"))) << key;
    profile_.remove(QStringLiteral("HexFrame/") + QLatin1String(key));
    EXPECT_FALSE(ReadPlacement(profile_, QStringLiteral("HexFrame"))) << key;
  }
  profile_.setValue(QStringLiteral("Other/Status"), QStringLiteral("not a number"));
  EXPECT_FALSE(ReadPlacement(profile_, QStringLiteral("Other")));
}

TEST(Placement, RestoredRectangleComesBackOnScreenAtLeastTheMinimum) {
  const QRect work(0, 30, 1920, 1050);  // a panel at the top
  const QSize least(700, 500);
  struct Case {
    StoredPlacement stored;
    QRect expected;
  };
  const Case cases[] = {
      // Inside: kept, in work-area coordinates.
      {{1, 100, 200, 700, 1000}, QRect(200, 130, 800, 600)},
      // Far off to the left and top: pulled in on those sides.
      {{1, -5000, -5000, -4400, -4200}, QRect(0, 30, 800, 600)},
      // Off to the right and bottom: pulled in so the whole window shows.
      {{1, 5000, 5000, 5600, 5800}, QRect(1920 - 800, 1080 - 600, 800, 600)},
      // Right < Left and Bottom < Top: the minimum size.
      {{1, 100, 900, 50, 300}, QRect(900, 130, 700, 500)},
      // Too small: the minimum, still clamped into the work area.
      {{1, 1000, 1800, 1010, 1810}, QRect(1920 - 700, 1080 - 500, 700, 500)},
      // Larger than the work area: cut to it.
      {{1, 0, 0, 5000, 9000}, QRect(0, 30, 1920, 1050)},
      // Extremes do not overflow.
      {{1, INT32_MIN + 1, INT32_MIN + 1, INT32_MAX, INT32_MAX}, QRect(0, 30, 1920, 1050)},
      {{1, INT32_MAX - 1, INT32_MAX - 1, INT32_MIN + 2, INT32_MIN + 2}, QRect(1220, 580, 700, 500)},
  };
  for (const Case& c : cases) {
    const QRect got = RestoredContentRect(c.stored, work, least);
    EXPECT_EQ(got, c.expected) << c.stored.left << "," << c.stored.top << " " << c.stored.right << ","
                               << c.stored.bottom;
    EXPECT_TRUE(work.contains(got));
  }
}

class SecondaryWindowTest : public ProfileTest {
 protected:
  QPointer<SecondaryWindow> MakeWindow(const ShadowDescription& shadow = kShadow) {
    auto* window = new SecondaryWindow(shadow, profile_, QStringLiteral("TestFrame"));
    window->SetMaskFallback(false);
    auto* child = new QLineEdit(window);
    child->setObjectName(QStringLiteral("child"));
    child->setGeometry(40, 80, 200, 24);
    return window;
  }
};

TEST_F(SecondaryWindowTest, EscapeInAChildClosesAndStoresTheRectangle) {
  QPointer<SecondaryWindow> window = MakeWindow();
  const QRect work = window->WorkArea();
  window->PlaceWindow(QRect(work.left() + 40, work.top() + 60, 720, 510));
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  ASSERT_EQ(window->ContentGeometry(), QRect(work.left() + 40, work.top() + 60, 720, 510));
  auto* child = window->findChild<QLineEdit*>(QStringLiteral("child"));
  child->setFocus();
  QTest::keyClick(child, Qt::Key_Escape);
  QTRY_VERIFY(window.isNull());  // closed and deleted
  EXPECT_EQ(ReadPlacement(profile_, QStringLiteral("TestFrame")), (StoredPlacement{1, 60, 40, 570, 760}));
}

TEST_F(SecondaryWindowTest, ReopeningRestoresAndDeletingStoresNothing) {
  WritePlacement(profile_, QStringLiteral("TestFrame"), {1, 20, 30, 540, 750});
  QPointer<SecondaryWindow> window = MakeWindow();
  window->PlaceWindow(QRect(0, 0, 700, 500));
  const QRect work = window->WorkArea();
  EXPECT_EQ(window->ContentGeometry(), QRect(work.left() + 30, work.top() + 20, 720, 520));
  window->move(window->pos() + QPoint(5, 5));
  delete window.data();
  EXPECT_EQ(ReadPlacement(profile_, QStringLiteral("TestFrame")), (StoredPlacement{1, 20, 30, 540, 750}));
}

TEST_F(SecondaryWindowTest, DoubleClickDoesNotMaximiseAndTheLimitsHold) {
  QPointer<SecondaryWindow> window =
      MakeWindow({CBackFrame::kMainWindowPieces, true, QSize(300, 200), QSize(200, 100)});
  window->PlaceWindow(QRect(10, 10, 400, 300));
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
  EXPECT_FALSE(window->isMaximized());
  EXPECT_EQ(window->minimumSize(), QSize(300 + 33, 200 + 33));
  const QSize work = window->WorkArea().size();
  EXPECT_EQ(window->maximumSize(), QSize(work.width() - 200 + 33, work.height() - 100 + 33));
  EXPECT_FALSE(window->windowIcon().isNull());
  EXPECT_EQ(window->CornerRadius(), 5);
  EXPECT_TRUE(window->Resizable());
  // The content's top-left corner pixel is outside the rounded shape.
  const QImage image = window->grab().toImage();
  EXPECT_NE(test::PixelColour(image, 17, 17), kSkinBackground);
  EXPECT_EQ(test::PixelColour(image, 300, 17), kSkinBackground);
  delete window.data();
}

}  // namespace
}  // namespace qx
