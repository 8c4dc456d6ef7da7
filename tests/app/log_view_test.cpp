// The errors log window: the report's CR LF lines shown as lines, read-only
// text that can still be selected and copied, the caption band, and its
// rectangle in "LogView" (stored at close, restored, clamped).
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QScrollBar>
#include <QTextBlock>
#include <functional>

#include "app/windows/log_view_wnd.h"
#include "uikit/base/colorref.h"
#include "uikit/controls/sys_button.h"

namespace qx {
namespace {

class LogViewTest : public ::testing::Test {
 protected:
  QPointer<CLogViewWnd> Open() {
    QPointer<CLogViewWnd> log = new CLogViewWnd(profile_);
    log->CreateChildren();
    log->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(log));
    return log;
  }

  QTemporaryDir profileFolder_;
  QSettings profile_{profileFolder_.filePath(QStringLiteral("profile.ini")), QSettings::IniFormat};
};

// Lines in the form the recovery writes them.
const QString kReport = QStringLiteral(
    "Cannot copy \\Found\\a.jpg: read error\r\nCannot copy \\Found\\b.doc: read error\r\n"
    "Cannot copy \\Photos\\c.png: disk full\r\n");

TEST_F(LogViewTest, CrLfTextShowsAsLinesThatCannotBeTypedOver) {
  QPointer<CLogViewWnd> log = Open();
  log->SetText(kReport);
  QPlainTextEdit* text = log->TextControl();
  EXPECT_EQ(text->objectName(), QStringLiteral("1222"));
  EXPECT_TRUE(text->isReadOnly());
  // Three lines and the empty one after the last CR LF; no stray CR.
  EXPECT_EQ(text->document()->blockCount(), 4);
  EXPECT_EQ(text->document()->findBlockByNumber(1).text(), QStringLiteral("Cannot copy \\Found\\b.doc: read error"));
  EXPECT_FALSE(log->Text().contains(QLatin1Char('\r')));
  const QString before = log->Text();
  text->setFocus();
  QTest::keyClicks(text, QStringLiteral("typed"));
  QTest::keyClick(text, Qt::Key_Backspace);
  QTest::keyClick(text, Qt::Key_Delete);
  QTest::keyClick(text, Qt::Key_Return);
  EXPECT_EQ(log->Text(), before);
  // Replacing the text replaces it entirely.
  log->SetText(QStringLiteral("one\r\ntwo"));
  EXPECT_EQ(log->Text(), QStringLiteral("one\ntwo"));
  delete log.data();
}

TEST_F(LogViewTest, CtrlACtrlCCopiesTheWholeReport) {
  QPointer<CLogViewWnd> log = Open();
  log->SetText(kReport);
  QPlainTextEdit* text = log->TextControl();
  text->setFocus();
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
  QString expected = kReport;
  expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // QPlainTextEdit puts U+2029 between paragraphs only in its own format;
  // the plain clipboard text has the line ends.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
  delete log.data();
}

// A report too long to take in at once: its first lines show at once, the
// rest arrives while events are served, and selecting all, copying or
// asking for the text never sees less than the whole report.
TEST_F(LogViewTest, ALongReportFillsInWhileTheWindowAnswers) {
  QString report;
  for (int i = 0; i < 20000; ++i)
    report += QStringLiteral("The file could not be read (\\Found files\\IMG_%1.jpg)\r\n").arg(i, 5, 10, QLatin1Char('0'));
  QString expected = report;
  expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QPointer<CLogViewWnd> log = Open();
  QPlainTextEdit* text = log->TextControl();
  struct Way {
    const char* name;
    std::function<QString()> read;
  };
  const Way ways[] = {
      {"served events", [&]() -> QString {
         QElapsedTimer waited;
         waited.start();
         while (log->Loading() && waited.elapsed() < 20000) QTest::qWait(5);
         return text->toPlainText();
       }},
      {"Text()", [&] { return log->Text(); }},
      {"Ctrl+A and Ctrl+C", [&] {
         text->setFocus();
         QGuiApplication::clipboard()->clear();
         QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
         QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
         return QGuiApplication::clipboard()->text();
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // A report set while another is still coming in replaces it.
    log->SetText(QStringLiteral("an earlier report\r\n").repeated(10000));
    log->SetText(report);
    ASSERT_TRUE(log->Loading());
    EXPECT_LT(text->document()->blockCount(), 20001);
    EXPECT_EQ(text->document()->findBlockByNumber(0).text(),
              QStringLiteral("The file could not be read (\\Found files\\IMG_00000.jpg)"));
    EXPECT_EQ(way.read(), expected);
    EXPECT_FALSE(log->Loading());
    EXPECT_EQ(text->document()->blockCount(), 20001);
  }
  // The view stays at the first line while the rest comes in.
  log->SetText(report);
  QTRY_VERIFY_WITH_TIMEOUT(!log->Loading(), 20000);
  EXPECT_EQ(text->verticalScrollBar()->value(), 0);
  delete log.data();
}

TEST_F(LogViewTest, CaptionLayoutAndColours) {
  QPointer<CLogViewWnd> log = Open();
  EXPECT_EQ(log->windowTitle(), QStringLiteral("Quarnex - Errors"));
  const QRect content = log->ContentRect();
  EXPECT_EQ(content.size(), QSize(700, 500));
  EXPECT_EQ(log->TextControl()->geometry(), QRect(5, 55, 695, 440));
  EXPECT_EQ(log->CloseButton()->pos(), QPoint(700 - 36, 18));
  EXPECT_EQ(log->CloseButton()->Kind(), CSysButton::kCloseParent);
  log->SetMaskFallback(false);
  const QImage image = log->grab().toImage();
  const QPoint origin = content.topLeft();
  EXPECT_EQ(FromQColor(image.pixelColor(origin + QPoint(600, 3))), Rgb(227, 226, 224));
  EXPECT_EQ(FromQColor(image.pixelColor(origin + QPoint(2, 300))), Rgb(253, 252, 250));
  EXPECT_EQ(FromQColor(image.pixelColor(origin + QPoint(300, 52))), Rgb(253, 252, 250));
  bool text = false;  // black caption text from x = 20
  for (int x = 20; x < 200 && !text; ++x)
    for (int y = 15; y < 35 && !text; ++y) text = qGray(image.pixel(origin + QPoint(x, y))) < 60;
  EXPECT_TRUE(text);
  // The content's rounded corner shows the shadow, not the background.
  EXPECT_NE(FromQColor(image.pixelColor(origin)), Rgb(253, 252, 250));
  EXPECT_EQ(FromQColor(image.pixelColor(origin + QPoint(0, 60))), Rgb(253, 252, 250));
  delete log.data();
}

TEST_F(LogViewTest, LogViewIsStoredAtCloseRestoredAndClamped) {
  QPointer<CLogViewWnd> log = Open();
  const QSize screen = log->screen()->size();
  const QRect work = log->WorkArea();
  // 350 pixels left of the hex viewer's place, kept inside a narrow screen.
  EXPECT_EQ(log->ContentGeometry(),
            QRect(std::max(screen.width() - 1050, work.left()), std::max(screen.height() / 2 - 250, work.top()), 700, 500));
  log->move(log->pos() + QPoint(40, 30));
  const QRect moved = log->ContentGeometry();
  log->TextControl()->setFocus();
  QTest::keyClick(log->TextControl(), Qt::Key_Escape);
  QTRY_VERIFY(log.isNull());
  const auto stored = ReadPlacement(profile_, QStringLiteral("LogView"));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, (StoredPlacement{1, moved.top() - work.top(), moved.left() - work.left(),
                                      moved.bottom() + 1 - work.top(), moved.right() + 1 - work.left()}));
  QPointer<CLogViewWnd> again = Open();
  EXPECT_EQ(again->ContentGeometry(), moved);
  // The close button closes it too, and stores.
  again->move(again->pos() + QPoint(10, 10));
  const QRect second = again->ContentGeometry();
  QTest::mouseClick(again->CloseButton(), Qt::LeftButton);
  QTRY_VERIFY(again.isNull());
  EXPECT_EQ(ReadPlacement(profile_, QStringLiteral("LogView"))->left, second.left() - work.left());

  for (const StoredPlacement& damaged :
       {StoredPlacement{1, -5000, -5000, -4500, -4300}, StoredPlacement{1, 10, 20, 30, 40},
        StoredPlacement{1, 100000, 100000, 100600, 100900}}) {
    WritePlacement(profile_, QStringLiteral("LogView"), damaged);
    QPointer<CLogViewWnd> clamped = Open();
    const QRect content = clamped->ContentGeometry();
    EXPECT_TRUE(clamped->WorkArea().contains(content)) << damaged.left;
    EXPECT_GE(content.width(), 700);
    EXPECT_GE(content.height(), 500);
    delete clamped.data();
  }
}

}  // namespace
}  // namespace qx
