// The message box: text preparation, the dialog driven through
// QApplication::activeModalWidget(), remembered answers in a temporary
// settings folder, and a call from a worker thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <functional>
#include <memory>
#include <thread>

#include "html_test_support.h"
#include "uikit/msgbox/message_box.h"
#include "uikit/msgbox/message_box_dialog.h"
#include "uikit/msgbox/message_text.h"

namespace qx {
namespace {

// Checks how message text is prepared and how the box behaves around it. Showing a box blocks its
// caller, so a test first queues its inspection with WhenShown(); that runs from a timer inside
// the box's event loop, looks at the dialog and presses a button, and only then does
// ShowHtmlMessageBox() return. The answer is 23 for the first button and 24 for the second. The
// fixture points the settings at a temporary folder, so remembered answers start out empty in each
// test.
TEST(MessageText, WrapsAtTheFirstBlankFromFiftyFive) {
  const QString sixty = QString(57, u'a') + QStringLiteral(" bc");
  // Positions count from 0. In the first case the blank is at 57 and is replaced; in the third it
  // is at 50, before the search starts, and stays. In the last case the blank at 55 is replaced,
  // the search resumes at 111, which is the next blank, and the one at 113 stays.
  const struct {
    QString in, out;
  } cases[] = {
      {sixty, QString(57, u'a') + QStringLiteral("\nbc")},
      {QString(55, u'x'), QString(55, u'x')},
      {QString(50, u'x') + QStringLiteral(" abcd"), QString(50, u'x') + QStringLiteral(" abcd")},
      // A blank inside a tag is never replaced: the break goes after the tag.
      {QString(54, u'x') + QStringLiteral("<a href=x>link</a> more"),
       QString(54, u'x') + QStringLiteral("<a href=x>link</a>\nmore")},
      // The next search starts 56 after the replaced blank.
      {QString(55, u'a') + QStringLiteral(" ") + QString(55, u'b') + QStringLiteral(" c d"),
       QString(55, u'a') + QStringLiteral("\n") + QString(55, u'b') + QStringLiteral("\nc d")},
  };
  for (const auto& c : cases) EXPECT_EQ(WrapMessageText(c.in, true), c.out) << c.in.toStdString();
  EXPECT_EQ(WrapMessageText(sixty, false), sixty);
}

// CR LF counts as one line end and so does a bare LF, but a bare CR is left as it is.
TEST(MessageText, LineEndsBecomeBreaks) {
  const struct {
    QString in, out;
  } cases[] = {
      {"a\r\nb", "a<br>b"}, {"a\nb", "a<br>b"}, {"a\rb", "a\rb"}, {"a\r\n\nb", "a<br><br>b"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertMessageLineEnds(c.in), c.out);
  EXPECT_EQ(JoinButtonCaptions("OK", QString(), QString()), QStringLiteral("OK"));
  EXPECT_EQ(JoinButtonCaptions("Yes", "No", "Later"), QStringLiteral("Yes\nNo\nLater"));
}

// Runs `inspect` on the box once it is shown (it may come from another
// thread a little later); `inspect` ends it.
void WhenShown(std::function<void(MessageBoxDialog&)> inspect) {
  auto* timer = new QTimer;
  // Shared, because the lambda's const call operator could not change a captured int itself.
  auto ticks = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, inspect, ticks] {
    auto* dialog = dynamic_cast<MessageBoxDialog*>(QApplication::activeModalWidget());
    // Gives up after 2000 ticks of 5 ms, about 10 seconds, so that a box that does not come is
    // reported as a failure.
    if (dialog == nullptr && ++*ticks < 2000) return;
    // Stopped before the inspection, which can run events itself and would otherwise be entered
    // again by the next tick.
    timer->stop();
    // The timer has no parent and is still emitting its signal, so its deletion is left to the
    // event loop.
    timer->deleteLater();
    ASSERT_NE(dialog, nullptr) << "no message box appeared";
    inspect(*dialog);
  });
  timer->start(5);
}

QPushButton* Button(MessageBoxDialog& dialog, size_t index) {
  return dialog.Template().buttons.at(index).window;
}

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(settingsFolder_.isValid());
    // A QSettings object takes its path when it is created, so this has to come before the first
    // one.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder_.path());
    QSettings(QStringLiteral("Zentavo"), QStringLiteral("Quarnex")).clear();
  }
  QTemporaryDir settingsFolder_;
};

TEST_F(MessageBoxTest, OneButtonDefaultFocusedAndOnlyAButtonEndsIt) {
  bool checked = false;
  WhenShown([&](MessageBoxDialog& dialog) {
    ASSERT_EQ(dialog.Template().buttons.size(), 1u);
    QPushButton* ok = Button(dialog, 0);
    EXPECT_TRUE(ok->isDefault());
    // hasFocus() also needs an active window, so the dialog's own focus widget is accepted as
    // well.
    EXPECT_TRUE(ok->hasFocus() || dialog.focusWidget() == ok);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Title"));
    // The last button's right edge is 11 from the client's right.
    EXPECT_EQ(ok->geometry().right() + 1, dialog.width() - 11);
    EXPECT_EQ(ok->geometry().bottom() + 1, dialog.height() - 11);
    // Neither Escape nor close() may end the box; Return then presses the default button, which
    // gives the answer 23.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    dialog.close();
    EXPECT_TRUE(dialog.isVisible());
    checked = true;
    QTest::keyClick(&dialog, Qt::Key_Return);
  });
  EXPECT_EQ(ShowHtmlMessageBox(QStringLiteral("Title"), QStringLiteral("Hello"), QStringLiteral("OK")), 23);
  EXPECT_TRUE(checked);
}

TEST_F(MessageBoxTest, ButtonsShareTheWidestCaptionsWidth) {
  WhenShown([&](MessageBoxDialog& dialog) {
    ASSERT_EQ(dialog.Template().buttons.size(), 2u);
    const QRect first = Button(dialog, 0)->geometry(), second = Button(dialog, 1)->geometry();
    EXPECT_EQ(first.width(), second.width());
    EXPECT_GE(first.width(), 80);
    EXPECT_GE(first.height(), 23);
    // QRect::right() is the last pixel inside. A first button at 10 with width 80 ends at 89, so
    // 11 free pixels put the second at 101, and 101 - 89 - 1 = 11.
    EXPECT_EQ(second.left() - first.right() - 1, 11);
    EXPECT_EQ(second.right() + 1, dialog.width() - 11);
    Button(dialog, 1)->click();
  });
  EXPECT_EQ(ShowHtmlMessageBox(QStringLiteral("t"), QStringLiteral("Text"), QStringLiteral("Ten chars."),
                               QString(30, u'w')),
            24);
}

TEST_F(MessageBoxTest, IconInTheFirstCellAndLinksOpenWebAddresses) {
  test::UrlSpy spy({QStringLiteral("https")});
  WhenShown([&](MessageBoxDialog& dialog) {
    const QImage shot = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The icon cell: 14 inset, 5 padding; somewhere in it the icon differs from the face.
    const QRect iconCell(14 + 5, 14 + 5, 32, 32);
    // One pixel unlike the button face is enough, so both loops stop at the first.
    bool icon = false;
    for (int y = iconCell.top(); y <= iconCell.bottom() && !icon; ++y)
      for (int x = iconCell.left(); x <= iconCell.right() && !icon; ++x)
        icon = test::PixelColour(shot, x, y) != GetSysColor(COLOR_BTNFACE);
    EXPECT_TRUE(icon);
    const auto& areas = dialog.Template().messageDrawer.LinkAreas();
    ASSERT_EQ(areas.size(), 1u);
    const QPoint link((areas[0].left + areas[0].right) / 2, (areas[0].top + areas[0].bottom) / 2);
    QTest::mouseMove(&dialog, link);
    EXPECT_EQ(dialog.cursor().shape(), Qt::PointingHandCursor);
    // Following the link leaves the box open, so a button still has to end it.
    QTest::mouseClick(&dialog, Qt::LeftButton, Qt::NoModifier, link);
    Button(dialog, 0)->click();
  });
  ShowHtmlMessageBox(QStringLiteral("t"),
                     QStringLiteral("Read <a href=\"https://example.com/help\">the help</a> first."),
                     QStringLiteral("OK"));
  ASSERT_EQ(spy.opened.size(), 1u);
  EXPECT_EQ(spy.opened[0], QUrl(QStringLiteral("https://example.com/help")));
}

TEST_F(MessageBoxTest, RememberedAnswerPerMessageNumber) {
  bool ticked = false;
  WhenShown([&](MessageBoxDialog& dialog) {
    ASSERT_NE(dialog.Template().checkBox, nullptr);
    dialog.Template().checkBox->setChecked(true);
    Button(dialog, 1)->click();
  });
  EXPECT_EQ(ShowHtmlMessageBox(QStringLiteral("Mount"), QStringLiteral("Hint"), QStringLiteral("OK"),
                               QStringLiteral("Learn more"), QString(), QStringLiteral("Do not show again"),
                               true, 11306, &ticked),
            24);
  EXPECT_TRUE(ticked);
  EXPECT_EQ(ReadRememberedAnswer(QStringLiteral("Zentavo11306")), 24);

  // Asked again: the answer at once, no box.
  bool shown = false;
  // If a box did come up, this would fire in its event loop and note it; otherwise it fires in
  // processEvents() below and finds no modal widget.
  QTimer::singleShot(0, [&] {
    if (QApplication::activeModalWidget() != nullptr) {
      shown = true;
      QApplication::activeModalWidget()->close();
    }
  });
  ticked = false;
  // The check box caption differs from the first call and the answer is still found: the message
  // is identified by its number.
  EXPECT_EQ(
      ShowHtmlMessageBox(QStringLiteral("Mount"), QStringLiteral("Hint"), QStringLiteral("OK"),
                         QStringLiteral("Learn more"), QString(), QStringLiteral("x"), true, 11306, &ticked),
      24);
  EXPECT_TRUE(ticked);
  QApplication::processEvents();
  EXPECT_FALSE(shown);

  // Another box with a check box is still shown, and unticked stores nothing.
  bool autosaveShown = false;
  WhenShown([&](MessageBoxDialog& dialog) {
    autosaveShown = true;
    Button(dialog, 0)->click();
  });
  // Starts as true to show that the call writes false when the box is left unticked. A remembered
  // answer of 0 means that none is stored.
  ticked = true;
  EXPECT_EQ(ShowHtmlMessageBox(QStringLiteral("Saved"), QStringLiteral("Autosave"), QStringLiteral("OK"),
                               QString(), QString(), QStringLiteral(""), true, 10112, &ticked),
            23);
  EXPECT_TRUE(autosaveShown);
  EXPECT_FALSE(ticked);
  EXPECT_EQ(ReadRememberedAnswer(QStringLiteral("Zentavo10112")), 0);
}

TEST_F(MessageBoxTest, FromAWorkerTheBoxRunsOnTheGuiThread) {
  QThread* boxThread = nullptr;
  WhenShown([&](MessageBoxDialog& dialog) {
    boxThread = dialog.thread();
    Button(dialog, 0)->click();
  });
  // 0 stands for no answer yet, as the buttons answer from 23 up. The loop below has to keep
  // running events, because the box needs this thread while the worker waits for it.
  int answer = 0;
  std::thread worker(
      [&] { answer = ShowHtmlMessageBox(QStringLiteral("t"), QStringLiteral("From a worker"), "OK"); });
  // The GUI thread keeps processing events while it waits for the worker.
  while (answer == 0) QApplication::processEvents(QEventLoop::AllEvents, 20);
  worker.join();
  EXPECT_EQ(answer, 23);
  EXPECT_EQ(boxThread, QApplication::instance()->thread());
}

}  // namespace
}  // namespace qx
