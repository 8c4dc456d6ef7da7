// The about box: what it shows (the version line, the maker's notice), that
// Enter leaves it open, moving by a free point, and how each way of ending a
// window-modal secondary window gives its owner back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include "app/windows/about_wnd.h"
#include "app/windows/preferences_wnd.h"
#include "app/windows/tutorial_wnd.h"
#include "common/text/version_info.h"
#include "uikit/base/colorref.h"
#include "uikit/controls/sys_button.h"

namespace qx {
namespace {

class AboutTest : public ::testing::Test {
 protected:
  // Declared before profile_, whose initializer needs the folder's path; members are destroyed in
  // reverse, so the settings go before their folder does.
  QTemporaryDir profileFolder_;
  QSettings profile_{profileFolder_.filePath(QStringLiteral("profile.ini")), QSettings::IniFormat};
};

// Whether some pixel of `area` is near `colour`.
bool HasColour(const QImage& image, const QRect& area, Colorref colour) {
  // QRect's bottom() and right() are the last row and column inside it, hence <=: a height of 40
  // from row 290 covers rows 290 to 329.
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (FromQColor(image.pixelColor(x, y)) == colour) return true;
  return false;
}

TEST_F(AboutTest, ShowsTheVersionAndTheNoticeAndIgnoresEnter) {
  QPointer<CAboutWnd> slot;
  CAboutWnd* about = CAboutWnd::Open(nullptr, profile_, slot);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
  const QString version = QString::fromStdU16String(GetVersionInfoString(u"FileVersion"));
  // An empty version would let the next check pass on the bare "version: ".
  ASSERT_FALSE(version.isEmpty());
  EXPECT_EQ(about->VersionLine(), QStringLiteral("version: ") + version);
  EXPECT_EQ(about->NoticeLine(), QString::fromStdU16String(GetVersionInfoString(u"LegalCopyright")));
  EXPECT_EQ(about->ContentRect().size(), QSize(350, 490));
  EXPECT_EQ(about->TextFont().family(), QStringLiteral("Liberation Sans"));
  EXPECT_EQ(about->TitleFont().weight(), QFont::Bold);
  EXPECT_EQ(about->CloseButton()->geometry(), QRect(320, 10, 16, 16));
  EXPECT_EQ(about->CloseButton()->Kind(), CSysButton::kCloseParentOnWhite);
  // Centred in the work area.
  EXPECT_EQ(about->ContentGeometry().center(), about->WorkArea().center());

  about->SetMaskFallback(false);
  QImage image = about->grab().toImage();
  // The sampled points below are relative to the content, so each is shifted by the content's
  // place within the window.
  const QPoint origin = about->ContentRect().topLeft();
  EXPECT_EQ(FromQColor(image.pixelColor(origin + QPoint(175, 20))), Rgb(255, 255, 255));
  EXPECT_NE(FromQColor(image.pixelColor(origin)), Rgb(255, 255, 255));  // the rounded corner
  // The text is searched for in a whole band, as the exact pixels its glyphs cover depend on the
  // font's rendering.
  EXPECT_TRUE(HasColour(image, QRect(origin + QPoint(20, 290), QSize(310, 40)), Rgb(74, 74, 74)));
  EXPECT_TRUE(HasColour(image, QRect(origin + QPoint(20, 450), QSize(310, 40)), Rgb(155, 155, 155)));

  // An empty version leaves "version: " alone.
  about->SetVersion(QString());
  EXPECT_EQ(about->VersionLine(), QStringLiteral("version: "));
  const QImage withoutVersion = about->grab().toImage();
  // `image` was grabbed before the version was cleared, so the two copies of rows 320 to 359
  // differ only if the version was painted there.
  EXPECT_NE(withoutVersion.copy(QRect(origin + QPoint(20, 320), QSize(310, 40))),
            image.copy(QRect(origin + QPoint(20, 320), QSize(310, 40))));

  // Qt tells the main key (Key_Return) from the keypad's (Key_Enter), so both are tried.
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) QTest::keyClick(about, key);
  QCoreApplication::processEvents();
  EXPECT_FALSE(slot.isNull());
  EXPECT_TRUE(about->isVisible());
  delete about;
}

TEST_F(AboutTest, AFreePointMovesItAndTheCloseButtonClosesIt) {
  QPointer<CAboutWnd> slot;
  CAboutWnd* about = CAboutWnd::Open(nullptr, profile_, slot);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
  const QPoint start = about->pos();
  // The press goes to the child under the point, as a real click would, while the move and the
  // release go to the window itself.
  QWidget* content = about->childAt(about->ContentRect().topLeft() + QPoint(175, 400));
  ASSERT_NE(content, nullptr);
  const QPointF local(175, 400);
  const QPointF global = content->mapToGlobal(local);
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(content, &press);
  const QPointF to = global + QPointF(25, -15);
  // A move names no button of its own but lists the left one as held; the release below names the
  // left one and lists none as held. Positions are in the receiver's coordinates, so they are
  // mapped from the same global point.
  QMouseEvent move(QEvent::MouseMove, about->mapFromGlobal(to), to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(about, &move);
  QMouseEvent release(QEvent::MouseButtonRelease, about->mapFromGlobal(to), to, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(about, &release);
  EXPECT_EQ(about->pos(), start + QPoint(25, -15));
  QTest::mouseClick(about->CloseButton(), Qt::LeftButton);
  // Runs the event loop until the window is destroyed. The slot must be null before the next Open,
  // which would otherwise return the old window.
  QTRY_VERIFY(slot.isNull());
  // Its place is not kept: it opens centred again.
  CAboutWnd* again = CAboutWnd::Open(nullptr, profile_, slot);
  EXPECT_EQ(again->ContentGeometry().center(), again->WorkArea().center());
  // Neither the move nor the close has written a key to the profile.
  EXPECT_TRUE(profile_.allKeys().isEmpty());
  delete again;
}

// A window-modal secondary window over a test owner with a button, opened
// through its opener and ended in each way a user or the program ends it.
struct ModalWindow {
  const char* name;
  std::function<QWidget*(QWidget* owner, QSettings& profile)> open;  // through the opener, same slot
  // Casts to its own window class, so it must be given the window that the same entry's `open`
  // returned.
  std::function<void(QWidget* window)> closeByButton;
};

class ModalityTest : public AboutTest {
 protected:
  // The slots are static so that they outlive this call and the lambdas can use them without a
  // capture. All rounds share them, so each round has to end with its window destroyed.
  static std::vector<ModalWindow> Windows() {
    static QPointer<CAboutWnd> aboutSlot;
    static QPointer<CTutorialWnd> tutorialSlot;
    static QPointer<CPreferencesWnd> preferencesSlot;
    return {
        {"about", [](QWidget* owner, QSettings& p) -> QWidget* { return CAboutWnd::Open(owner, p, aboutSlot); },
         [](QWidget* w) { QTest::mouseClick(static_cast<CAboutWnd*>(w)->CloseButton(), Qt::LeftButton); }},
        {"tutorial",
         [](QWidget* owner, QSettings& p) -> QWidget* { return CTutorialWnd::Open(owner, p, tutorialSlot); },
         [](QWidget* w) { QTest::mouseClick(static_cast<CTutorialWnd*>(w)->CloseButton(), Qt::LeftButton); }},
        {"preferences",
         [](QWidget* owner, QSettings& p) -> QWidget* { return CPreferencesWnd::Open(owner, p, preferencesSlot); },
         [](QWidget* w) { QTest::mouseClick(static_cast<CPreferencesWnd*>(w)->CloseButton(), Qt::LeftButton); }},
    };
  }
};

// Runs 3 windows through 5 endings, each round with a fresh owner. The owner's button serves as
// the probe: its click count goes to 1 before the window opens, stays at 1 while it is open and
// reaches 2 once it has ended.
TEST_F(ModalityTest, EveryWayOfEndingGivesTheOwnerBack) {
  enum class End { kCloseButton, kEscape, kClose, kDelete, kOwnerCloses };
  for (const ModalWindow& kind : Windows()) {
    for (const End end : {End::kCloseButton, End::kEscape, End::kClose, End::kDelete, End::kOwnerCloses}) {
      // A failure in the round where the preferences' owner closes is traced as "preferences end
      // 4".
      SCOPED_TRACE(std::string(kind.name) + " end " + std::to_string(static_cast<int>(end)));
      QPointer<QWidget> owner = new QWidget;
      // Makes owner->close() destroy the owner too, which the kOwnerCloses round waits for.
      owner->setAttribute(Qt::WA_DeleteOnClose);
      owner->resize(400, 300);
      auto* button = new QPushButton(QStringLiteral("Owner's"), owner);
      button->setGeometry(10, 10, 100, 30);
      QSignalSpy clicked(button, &QPushButton::clicked);
      owner->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(owner));

      // Clicks through the window system, where modality blocks input.
      const auto clickOwnersButton = [&] {
        // The button's centre is (49, 14) in its own coordinates, which mapTo turns into (59, 24)
        // in the owner's.
        QTest::mouseClick(owner->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          button->mapTo(owner, button->rect().center()));
      };
      // Shows that the click reaches the button at all; without this, an unchanged count under the
      // modal window would prove nothing.
      clickOwnersButton();
      ASSERT_EQ(clicked.count(), 1);
      QPointer<QWidget> window = kind.open(owner, profile_);
      ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
      EXPECT_EQ(QApplication::activeModalWidget(), window.data());
      clickOwnersButton();
      EXPECT_EQ(clicked.count(), 1);
      // A second open brings the same window forward.
      EXPECT_EQ(kind.open(owner, profile_), window.data());

      switch (end) {
        case End::kCloseButton: kind.closeByButton(window); break;
        case End::kEscape: QTest::keyClick(window, Qt::Key_Escape); break;
        case End::kClose: window->close(); break;
        // Destroys the window directly, with no close() before it, so the owner must come back
        // without one.
        case End::kDelete: delete window.data(); break;
        case End::kOwnerCloses: owner->close(); break;
      }
      // Waits, as a window may be destroyed only when the event loop runs again.
      QTRY_VERIFY(window.isNull());
      EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
      // The button went with its owner, so there is nothing left to click or delete.
      if (end == End::kOwnerCloses) {
        QTRY_VERIFY(owner.isNull());
        continue;
      }
      clickOwnersButton();
      EXPECT_EQ(clicked.count(), 2);
      delete owner.data();
    }
  }
}

}  // namespace
}  // namespace qx
