// CDoButton, CSysButton and CSkinEdit, rendered offscreen and clicked.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <set>

#include "test_images.h"
#include "uikit/base/main_window.h"
#include "uikit/base/skin_registry.h"
#include "uikit/base/ui_font.h"
#include "uikit/controls/do_button.h"
#include "uikit/controls/skin_edit.h"
#include "uikit/controls/sys_button.h"

namespace qx {
namespace {

// Text without antialiasing, so glyph pixels carry the pen colour exactly.
QFont CrispFont() {
  QFont font = CreateUiFont(QStringLiteral("Segoe WP N"), 16);
  font.setStyleStrategy(QFont::NoAntialias);
  return font;
}

void Enter(QWidget& widget) {
  // The event is built by hand, so hovering needs no real pointer. sendEvent delivers it before it
  // returns, and a Grab right afterwards already shows the hover look.
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), widget.mapToGlobal(QPointF(2, 2)));
  QApplication::sendEvent(&widget, &enter);
}

class DoButtonTest : public ::testing::Test {
 protected:
  QWidget owner;
  // Buttons receive a pointer to this font; as a fixture member it outlives every button made in a
  // test body.
  const QFont font = CrispFont();
  // Synthetic style-1 skin: red caps, green middle; a blue icon.
  ScopedSkinImage left{402, test::SolidImage(8, 32, QColor(255, 0, 0))};
  ScopedSkinImage middle{400, test::SolidImage(4, 32, QColor(0, 255, 0))};
  ScopedSkinImage right{404, test::SolidImage(8, 32, QColor(255, 0, 0))};
  ScopedSkinImage icon{31001, test::SolidImage(10, 10, QColor(0, 0, 255))};
  ScopedSkinImage hoverIcon{31002, test::SolidImage(10, 10, QColor(0, 128, 128))};
};

TEST_F(DoButtonTest, PaintsBackgroundAndTextInEachState) {
  CDoButton button(QRect(0, 0, 160, 40), &owner, &font);
  button.setText(QStringLiteral("MMMM"));
  QImage image = test::Grab(button);
  EXPECT_EQ(test::PixelColour(image, 0, 0), Rgb(253, 252, 250));
  EXPECT_TRUE(test::ContainsColour(image, image.rect(), Rgb(114, 114, 114)));

  Enter(button);
  EXPECT_TRUE(button.Hovered());
  EXPECT_TRUE(test::ContainsColour(test::Grab(button), button.rect(), Rgb(190, 0, 0)));

  // The hover from Enter is still in force, so the missing 190, 0, 0 below shows that the pressed
  // colour wins over the hover colour.
  button.setDown(true);
  image = test::Grab(button);
  EXPECT_TRUE(test::ContainsColour(image, image.rect(), Rgb(102, 27, 27)));
  EXPECT_FALSE(test::ContainsColour(image, image.rect(), Rgb(190, 0, 0)));
  button.setDown(false);

  button.setEnabled(false);
  EXPECT_TRUE(test::ContainsColour(test::Grab(button), button.rect(), Rgb(210, 210, 210)));
}

TEST_F(DoButtonTest, IconSitsSixteenInWithASkinAndAtZeroWithout) {
  CDoButton button(QRect(0, 0, 160, 32), &owner, &font);
  button.SetIconImage(31001);
  button.skinStyle = 1;
  QImage image = test::Grab(button);
  EXPECT_EQ(test::PixelColour(image, 0, 16), Rgb(255, 0, 0));    // left cap
  EXPECT_EQ(test::PixelColour(image, 100, 16), Rgb(0, 255, 0));  // stretched middle
  // The 10 x 10 icon covers columns 16 to 25 and rows 11 to 20. Column 15 and row 10 are its
  // nearest neighbours, and (25, 20) is its last pixel, so a shift by one in either direction
  // fails a check.
  EXPECT_EQ(test::PixelColour(image, 15, 16), Rgb(0, 255, 0));
  EXPECT_EQ(test::PixelColour(image, 16, 11), Rgb(0, 0, 255));  // vertically centred: 16 - 5
  EXPECT_EQ(test::PixelColour(image, 25, 20), Rgb(0, 0, 255));
  EXPECT_NE(test::PixelColour(image, 16, 10), Rgb(0, 0, 255));
  button.skinStyle = 0;
  image = test::Grab(button);
  EXPECT_EQ(test::PixelColour(image, 0, 11), Rgb(0, 0, 255));
  // Without a skin the icon covers columns 0 to 9, and column 10 is background again.
  EXPECT_EQ(test::PixelColour(image, 10, 11), Rgb(253, 252, 250));
  // The hover icon replaces the icon while the pointer is over the button.
  button.SetHoverIconImage(31002);
  Enter(button);
  EXPECT_EQ(test::PixelColour(test::Grab(button), 0, 11), Rgb(0, 128, 128));
}

TEST_F(DoButtonTest, IconWithoutCaptionDrawsOnlyTheIcon) {
  CDoButton button(QRect(0, 0, 60, 30), &owner, &font);
  button.SetIconImage(31001);
  const QImage image = test::Grab(button);
  std::set<Colorref> colours;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) colours.insert(test::PixelColour(image, x, y));
  // The set must match exactly: a stray caption, frame or focus mark would add a third colour.
  EXPECT_EQ(colours, (std::set<Colorref>{Rgb(253, 252, 250), Rgb(0, 0, 255)}));
}

TEST_F(DoButtonTest, ClickReachesActivatedAfterTheLoopTurns) {
  CDoButton button(QRect(0, 0, 80, 30), &owner, &font);
  QSignalSpy spy(&button, &CDoButton::activated);
  QTest::mouseClick(&button, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  // The click itself doesn't emit activated; the signal comes with the next turn of the event
  // loop. A handler therefore runs after the button has finished with its mouse event.
  EXPECT_EQ(spy.count(), 0);
  QCoreApplication::processEvents();
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).value<CDoButton*>(), &button);
}

TEST_F(DoButtonTest, SettingTheSameImageAgainChangesNothing) {
  CDoButton button(QRect(0, 0, 80, 30), &owner, &font);
  button.SetBackgroundImage(31001);
  EXPECT_EQ(test::PixelColour(test::Grab(button), 0, 0), Rgb(0, 0, 255));
  button.SetBackgroundImage(31001);
  // Id 0 takes the image away, and one such call is enough even though the same id was set twice.
  button.SetBackgroundImage(0);
  EXPECT_EQ(test::PixelColour(test::Grab(button), 0, 0), Rgb(253, 252, 250));
}

class SysButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main.resize(300, 200);
    main.show();
    // The window and the menu callback are registered globally, and the lambda holds a pointer to
    // this fixture.
    SetTheMainWindow(&main, [this] { return &menu; });
  }
  // Runs before the members are destroyed, so the registration can't outlive main, menu or the
  // fixture that the lambda points to.
  void TearDown() override { SetTheMainWindow(nullptr); }
  QWidget main;
  QMenu menu;
};

TEST_F(SysButtonTest, MaximiseThenRestore) {
  CSysButton button(CSysButton::kMaximize, &main, QRect(10, 10, 18, 18));
  // Without a focus policy, a click on the button leaves the keyboard focus with the control that
  // has it.
  EXPECT_EQ(button.focusPolicy(), Qt::NoFocus);
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_TRUE(main.isMaximized());
  EXPECT_TRUE(button.Maximized());
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_FALSE(main.isMaximized());
  EXPECT_FALSE(button.Maximized());
}

TEST_F(SysButtonTest, CloseParentClosesItsOwnWindow) {
  QWidget secondary;
  secondary.show();
  CSysButton button(CSysButton::kCloseParent, &secondary, QRect(0, 0, 18, 18));
  // The corner shows the background of this kind, 227, 226, 224; kMaximize has 253, 252, 250 in
  // the same place.
  EXPECT_EQ(test::PixelColour(test::Grab(button), 17, 17), Rgb(227, 226, 224));
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_FALSE(secondary.isVisible());
  // The parent here is a second window, so main staying visible proves that the button closed its
  // own window and not the main one.
  EXPECT_TRUE(main.isVisible());
  CSysButton close(CSysButton::kClose, &main, QRect(40, 10, 18, 18));
  QTest::mouseClick(&close, Qt::LeftButton);
  EXPECT_FALSE(main.isVisible());
}

TEST_F(SysButtonTest, DrawsTheImageOfItsState) {
  ScopedSkinImage normal(329, test::SolidImage(16, 16, QColor(10, 10, 10)));
  ScopedSkinImage pressed(331, test::SolidImage(16, 16, QColor(20, 20, 20)));
  ScopedSkinImage hover(330, test::SolidImage(16, 16, QColor(30, 30, 30)));
  CSysButton button(CSysButton::kMaximize, &main, QRect(0, 0, 18, 18));
  EXPECT_EQ(test::PixelColour(test::Grab(button), 5, 5), Rgb(10, 10, 10));
  // A 16 x 16 image can't reach the last pixel of an 18 x 18 button, so the plain background must
  // show there.
  EXPECT_EQ(test::PixelColour(test::Grab(button), 17, 17), Rgb(253, 252, 250));
  Enter(button);
  EXPECT_EQ(test::PixelColour(test::Grab(button), 5, 5), Rgb(30, 30, 30));
  // The pointer still counts as inside, so image 331 has to win over the hover image 330.
  button.setDown(true);
  EXPECT_EQ(test::PixelColour(test::Grab(button), 5, 5), Rgb(20, 20, 20));
}

TEST_F(SysButtonTest, MainMenuRunsTheChosenCommandAfterwards) {
  QAction* command = menu.addAction(QStringLiteral("Open"));
  QSignalSpy triggered(command, &QAction::triggered);
  CSysButton button(CSysButton::kMainMenu, &main, QRect(100, 10, 18, 18));
  bool disabledWhileOpen = false;
  // The click below doesn't return until the menu has closed. The timer is therefore set
  // beforehand, and it fires inside the menu's own event loop, where it can look at the open menu
  // and choose from it.
  QTimer::singleShot(0, [&] {
    disabledWhileOpen = !button.isEnabled();
    QMenu* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    // A failed ASSERT leaves just this lambda, not the test function around it.
    ASSERT_NE(open, nullptr);
    open->setActiveAction(command);
    QTest::keyClick(open, Qt::Key_Return);
  });
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_TRUE(disabledWhileOpen);
  EXPECT_TRUE(button.isEnabled());
  // The menu is closed and the button enabled again, yet the command hasn't run. It follows with
  // the next turn of the loop, and exactly once: the choice must not also trigger it while the
  // menu is still open.
  EXPECT_EQ(triggered.count(), 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(triggered.count(), 1);
}

TEST(SkinEdit, ColoursThroughItsPalette) {
  QWidget owner;
  CSkinEdit edit(&owner);
  EXPECT_FALSE(edit.hasFrame());
  EXPECT_EQ(FromQColor(edit.palette().color(QPalette::Base)), Rgb(71, 143, 204));
  edit.SetBackgroundColor(Rgb(1, 2, 3));
  edit.SetTextColor(Rgb(250, 250, 250));
  EXPECT_EQ(FromQColor(edit.palette().color(QPalette::Base)), Rgb(1, 2, 3));
  EXPECT_EQ(FromQColor(edit.palette().color(QPalette::Text)), Rgb(250, 250, 250));
  edit.resize(100, 24);
  // The edit is still empty, so this point shows the base colour without any text over it.
  EXPECT_EQ(test::PixelColour(test::Grab(edit), 50, 20), Rgb(1, 2, 3));
  QSignalSpy changed(&edit, &QLineEdit::textChanged);
  edit.setText(QStringLiteral("*.tmp"));
  // QLineEdit emits textChanged for changes made by the program too, unlike textEdited.
  EXPECT_EQ(changed.count(), 1);
  // Nothing is checked afterwards; the call just has to work with a parent that has not been
  // shown.
  edit.InvalidateParentArea();
}

}  // namespace
}  // namespace qx
