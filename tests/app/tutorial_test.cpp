// The tutorial: its two pages, the step button that turns the page and then
// closes the window and gives the owner back, and reopening at page 0.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include "app/windows/tutorial_wnd.h"
#include "uikit/base/colorref.h"
#include "uikit/controls/do_button.h"
#include "uikit/controls/sys_button.h"

namespace qx {
namespace {

// Drives the tutorial window over a visible owner widget, with its settings in an ini file in a
// temporary folder. A test gets the window from Open, presses its buttons with Click, and reads
// the outcome from the window's accessors or from slot_, which goes null once the window object is
// destroyed.
class TutorialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_ = new QWidget;
    owner_->resize(500, 400);
    owner_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(owner_));
  }
  void TearDown() override { delete owner_.data(); }
  CTutorialWnd* Open() {
    CTutorialWnd* tutorial = CTutorialWnd::Open(owner_, profile_, slot_);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(tutorial));
    return tutorial;
  }
  // The title rectangle is relative to the content area, so it is moved by the content's top left
  // corner before it is cut out of the grab of the whole window.
  QImage TitlePixels(CTutorialWnd* tutorial) {
    tutorial->SetMaskFallback(false);
    return tutorial->grab().toImage().copy(CTutorialWnd::TitleRect().translated(tutorial->ContentRect().topLeft()));
  }
  // A click through the window system, as the user's.
  static void Click(QWidget* widget) {
    // The event goes to the native window handle, so the position has to be the widget's centre in
    // top-level window coordinates.
    QTest::mouseClick(widget->window()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      widget->mapTo(widget->window(), widget->rect().center()));
    QCoreApplication::processEvents();
  }

  // Declared before profile_, whose path is built from it; in reverse, the settings are destroyed
  // before the folder is removed.
  QTemporaryDir profileFolder_;
  QSettings profile_{profileFolder_.filePath(QStringLiteral("profile.ini")), QSettings::IniFormat};
  QPointer<QWidget> owner_;
  QPointer<CTutorialWnd> slot_;
};

TEST_F(TutorialTest, TwoStepsThenTheOwnerIsActiveAgain) {
  CTutorialWnd* tutorial = Open();
  EXPECT_EQ(tutorial->windowTitle(), QStringLiteral("Quarnex tutorial"));
  EXPECT_EQ(tutorial->ContentRect().size(), QSize(640, 490));
  EXPECT_EQ(tutorial->ContentGeometry().center(), tutorial->WorkArea().center());
  CDoButton* step = tutorial->StepButton();
  EXPECT_EQ(step->geometry(), QRect(640 - 150, 438, 120, 32));
  EXPECT_EQ(step->skinStyle, 2);
  EXPECT_EQ(step->captionOffset, 2);
  EXPECT_EQ(step->text(), QStringLiteral("Next step"));
  EXPECT_EQ(tutorial->Page(), 0);
  EXPECT_EQ(tutorial->PageTitle(), QStringLiteral("Welcome to Quarnex 2"));
  const QImage firstTitle = TitlePixels(tutorial);
  bool grey = false;  // the title is drawn in RGB(74, 74, 74)
  // One pixel of the exact colour is enough, so blended glyph edges do not matter.
  for (int y = 0; y < firstTitle.height() && !grey; ++y)
    for (int x = 0; x < firstTitle.width() && !grey; ++x) grey = FromQColor(firstTitle.pixelColor(x, y)) == Rgb(74, 74, 74);
  EXPECT_TRUE(grey);

  Click(step);
  QTRY_COMPARE(tutorial->Page(), 1);
  EXPECT_EQ(step->text(), QStringLiteral("Got it, next"));
  EXPECT_EQ(tutorial->PageTitle(), QStringLiteral("You know this already, but..."));
  // The pixels must change too: a page number that moved without a repaint would fail here.
  EXPECT_NE(TitlePixels(tutorial), firstTitle);

  Click(step);
  // From here on tutorial and step point to destroyed objects.
  QTRY_VERIFY(slot_.isNull());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  QTRY_COMPARE(QApplication::activeWindow(), owner_.data());

  // Reopened, it starts at the first page again.
  CTutorialWnd* again = Open();
  EXPECT_EQ(again->Page(), 0);
  EXPECT_EQ(again->StepButton()->text(), QStringLiteral("Next step"));
  delete again;
}

TEST_F(TutorialTest, TheCloseButtonEndsItFromEitherPage) {
  for (const int page : {0, 1}) {
    CTutorialWnd* tutorial = Open();
    if (page == 1) {
      Click(tutorial->StepButton());
      QTRY_COMPARE(tutorial->Page(), 1);
    }
    EXPECT_EQ(tutorial->CloseButton()->Kind(), CSysButton::kCloseParentOnWhite);
    Click(tutorial->CloseButton());
    QTRY_VERIFY(slot_.isNull());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
  EXPECT_TRUE(profile_.allKeys().isEmpty());  // its place is not kept
}

}  // namespace
}  // namespace qx
