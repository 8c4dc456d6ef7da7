// The hex viewer window: what ShowFile shows of a found file (at most 64
// KiB, nothing for an empty file, "??" without a file system), the caption,
// the layout of its children, and its rectangle in "HexFrame".
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "app/windows/hex_viewer_wnd.h"
#include "tests/storage/fsscan/raw_image.h"
#include "tests/support/support.h"
#include "uikit/base/colorref.h"
#include "uikit/controls/sys_button.h"

namespace qx {
namespace {

// Exercises the hex viewer window against a disk image whose bytes are known, so what the control
// holds can be compared with what lies in the image. SetUp builds the image, FileOf describes a
// file placed in it, and ShowAndWait hands both to a window made by Open and lets the reads finish
// before a test looks at bytes or states. The profile is shared by the windows of one test, which
// lets a second window find the placement the first one left. QPointer only watches its window, so
// a test deletes the viewer itself unless the window has gone by then.
class HexViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    raw_ = test::MakeRawImage(folder_.File("disk.img"), 256 * 1024, 51);
    ASSERT_TRUE(raw_ && raw_->fs);
  }
  QPointer<CHexViewerWnd> Open() {
    QPointer<CHexViewerWnd> viewer = new CHexViewerWnd(profile_);
    viewer->CreateChildren();
    viewer->show();
    // EXPECT rather than ASSERT: the fatal gtest macros return without a value and would not
    // compile in a function that returns one.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(viewer));
    return viewer;
  }
  // Shows the file and waits for every piece.
  void ShowAndWait(CHexViewerWnd* viewer, const CAbstractFile& file, const CAbstractFileSystem* fs) {
    viewer->ShowFile(file, fs);
    // Polls with the event loop running, so results posted to this thread can arrive. Without the
    // wait a test could compare bytes that are still being read.
    QTRY_VERIFY_WITH_TIMEOUT(!viewer->HexControl()->Reading(), 5000);
    QCoreApplication::processEvents();
  }
  std::unique_ptr<CAbstractFile> FileOf(uint64_t size, const std::u16string& path = u"\\Found\\data.bin") {
    // One run holds the file, its length rounded up to whole 512-byte units: 1 byte gives 1,
    // 100000 bytes give 196 and 0 bytes give a run of length 0.
    return test::MakePlacedFile(path, {{8, (size + 511) / 512}}, size);
  }

  test::TempDir folder_{"qx-hex-viewer"};
  QTemporaryDir profileFolder_;
  // Declared after profileFolder_, whose path it needs. Members are destroyed in reverse order, so
  // the settings are written out before their folder is removed.
  QSettings profile_{profileFolder_.filePath(QStringLiteral("profile.ini")), QSettings::IniFormat};
  std::unique_ptr<test::RawImage> raw_;
};

TEST_F(HexViewerTest, ShowsAtMostTheFirst64KiB) {
  QPointer<CHexViewerWnd> viewer = Open();
  CHexEditBase* hex = viewer->HexControl();
  struct Case {
    uint64_t size;
    uint64_t shown;
  };
  // One window shows all five in turn, so each file must also replace the one before it. The empty
  // file comes last, when a byte is still there to be cleared.
  for (const Case c : {Case{100000, 65536}, Case{65535, 65535}, Case{65536, 65536}, Case{1, 1}, Case{0, 0}}) {
    const auto file = FileOf(c.size);
    ShowAndWait(viewer, *file, raw_->fs.get());
    EXPECT_EQ(hex->Length(), c.shown) << c.size;
    const std::string expected = raw_->Expected(*file->place, c.shown);
    ASSERT_EQ(expected.size(), c.shown);
    // With nothing shown, c.shown - 1 would wrap to the largest uint64_t, and there is no last
    // byte to ask about.
    if (c.shown > 0) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(hex->Data()), c.shown), expected) << c.size;
      EXPECT_EQ(hex->StateAt(c.shown - 1), CHexEditBase::PieceState::kRead);
    }
  }
  delete viewer.data();
}

TEST_F(HexViewerTest, WithoutAFileSystemEveryByteIsUnreadable) {
  QPointer<CHexViewerWnd> viewer = Open();
  const auto file = FileOf(10000);
  ShowAndWait(viewer, *file, nullptr);
  CHexEditBase* hex = viewer->HexControl();
  EXPECT_EQ(hex->Length(), 10000u);
  // One probe for each 4 KiB piece: 0, 4096 and 8192, the last piece holding only 1808 bytes.
  for (uint64_t at = 0; at < 10000; at += 4096)
    EXPECT_EQ(hex->StateAt(at), CHexEditBase::PieceState::kFailed);
  // Without a main window there is no selected file system either.
  viewer->ShowFile(*file);
  QTRY_VERIFY_WITH_TIMEOUT(!hex->Reading(), 5000);
  EXPECT_EQ(hex->StateAt(9999), CHexEditBase::PieceState::kFailed);
  delete viewer.data();
}

TEST_F(HexViewerTest, FoundFileBytesCannotBeTypedOrPastedOver) {
  QPointer<CHexViewerWnd> viewer = Open();
  const auto file = FileOf(5000);
  ShowAndWait(viewer, *file, raw_->fs.get());
  CHexEditBase* hex = viewer->HexControl();
  EXPECT_TRUE(hex->ReadOnly());
  const std::string before(reinterpret_cast<const char*>(hex->Data()), 5000);
  QSignalSpy changed(hex, &CHexEditBase::changed);
  // The second pass switches the control's own read-only flag off: the bytes must stay as they are
  // even then, not merely because the flag blocks the input.
  for (const bool readOnly : {true, false}) {
    hex->SetReadOnly(readOnly);
    hex->setFocus();
    QTest::keyClicks(hex, QStringLiteral("0f1e"));
    auto* mime = new QMimeData;
    // The explicit length is needed because the data contains zero bytes; measured as a C string
    // it would end after the first byte.
    mime->setData(QLatin1String(kBinaryDataMime), QByteArray("\x02\x00\x00\x00\x11\x22", 6));
    // The clipboard takes ownership of the mime data, so each pass allocates a new object and
    // nothing here deletes it.
    QGuiApplication::clipboard()->setMimeData(mime);
    QTest::keyClick(hex, Qt::Key_V, Qt::ControlModifier);
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(hex->Data()), 5000), before);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(test::Md5OfFile(raw_->path), test::Md5Hex(raw_->bytes));
  delete viewer.data();
}

TEST_F(HexViewerTest, ASecondFileKeepsTheWindowAndPutsTheCaretOnByteZero) {
  QPointer<CHexViewerWnd> viewer = Open();
  const QRect placed = viewer->geometry();
  const auto first = FileOf(30000);
  ShowAndWait(viewer, *first, raw_->fs.get());
  CHexEditBase* hex = viewer->HexControl();
  hex->setFocus();
  // Takes the caret off byte 0 and then selects, so the checks after the second file cannot pass
  // on a state that was never disturbed.
  QTest::keyClick(hex, Qt::Key_End);
  QTest::keyClick(hex, Qt::Key_Up, Qt::ShiftModifier);
  ASSERT_TRUE(hex->HasSelection());
  const auto second = FileOf(2000, u"\\Other\\second.txt");
  ShowAndWait(viewer, *second, raw_->fs.get());
  EXPECT_EQ(viewer->geometry(), placed);
  EXPECT_EQ(hex->CaretByte(), 0u);
  EXPECT_TRUE(hex->CaretHigh());
  EXPECT_FALSE(hex->HasSelection());
  EXPECT_EQ(hex->Length(), 2000u);
  EXPECT_EQ(viewer->FileName(), QStringLiteral("second.txt"));
  EXPECT_TRUE(viewer->CaptionText().contains(QStringLiteral("second.txt")));
  delete viewer.data();
}

TEST_F(HexViewerTest, CaptionLayoutAndColours) {
  QPointer<CHexViewerWnd> viewer = Open();
  EXPECT_EQ(viewer->windowTitle(), QStringLiteral("Quarnex - Hex viewer"));
  EXPECT_EQ(viewer->CaptionText(), QStringLiteral("Quarnex - Hex preview:"));
  const QRect content = viewer->ContentRect();
  EXPECT_EQ(content.size(), QSize(700, 500));
  CHexEditBase* hex = viewer->HexControl();
  // The control reaches the right edge of the content (5 + 695 = 700) and stops 5 pixels above its
  // bottom (55 + 440 = 495).
  EXPECT_EQ(hex->geometry(), QRect(5, 55, 700 - 5, 500 - 60));
  EXPECT_EQ(viewer->CloseButton()->pos(), QPoint(700 - 36, 18));
  EXPECT_EQ(viewer->CloseButton()->Kind(), CSysButton::kCloseParent);
  EXPECT_EQ(hex->Settings().addressDigits, 8u);
  EXPECT_TRUE(hex->Settings().showAddress && hex->Settings().showCharacters &&
              hex->Settings().autoBytesPerRow);

  const auto file = FileOf(100000, u"\\Found\\holiday.jpg");
  ShowAndWait(viewer, *file, raw_->fs.get());
  // The caption gives the file's whole size, not the 64 KiB shown: 100000 / 1024 = 97.656, rounded
  // to 97.66.
  EXPECT_EQ(viewer->CaptionText(), QStringLiteral("Quarnex - Hex preview: holiday.jpg (97.66 KB)"));
  viewer->SetMaskFallback(false);
  const QImage image = viewer->grab().toImage();
  const QPoint origin = content.topLeft();
  EXPECT_EQ(FromQColor(image.pixelColor(origin + QPoint(600, 3))), Rgb(227, 226, 224));   // caption band
  // This point and the next lie outside the hex control, which starts at x = 5 and y = 55, so they
  // show the window's own background.
  EXPECT_EQ(FromQColor(image.pixelColor(origin + QPoint(300, 52))), Rgb(253, 252, 250));  // below it
  EXPECT_EQ(FromQColor(image.pixelColor(origin + QPoint(2, 300))), Rgb(253, 252, 250));
  bool text = false;  // black caption text from x = 20
  for (int x = 20; x < 200 && !text; ++x)
    for (int y = 15; y < 35 && !text; ++y) text = qGray(image.pixel(origin + QPoint(x, y))) < 60;
  EXPECT_TRUE(text);
  delete viewer.data();
}

TEST_F(HexViewerTest, ALongNameCompactsInTheMiddleAndTheSizeShows) {
  QPointer<CHexViewerWnd> viewer = Open();
  const std::u16string name =
      u"a_very_long_file_name_that_goes_on_and_on_and_on_beyond_any_window_width_ending.bin";
  const auto file = FileOf(1536, u"\\Found\\Deep\\" + name);
  // No wait for the reads: the caption must be right as soon as ShowFile returns.
  viewer->ShowFile(*file, raw_->fs.get());
  const QString caption = viewer->CaptionText();
  EXPECT_TRUE(caption.startsWith(QStringLiteral("Quarnex - Hex preview: a_very"))) << caption.toStdString();
  EXPECT_TRUE(caption.endsWith(QStringLiteral("ending.bin (1.50 KB)"))) << caption.toStdString();
  EXPECT_TRUE(caption.contains(QChar(0x2026)) || caption.contains(QStringLiteral("...")));
  EXPECT_FALSE(caption.contains(QStringLiteral("goes_on_and_on_and_on_beyond")));
  delete viewer.data();
}

TEST_F(HexViewerTest, MovesByTheCaptionBandAndTabLeavesTheControl) {
  QPointer<CHexViewerWnd> viewer = Open();
  const QPoint start = viewer->pos();
  // A press on the caption band (a free point of the content) moves the
  // window; the band's widget passes the press to the frame.
  QWidget* band = viewer->childAt(viewer->ContentRect().topLeft() + QPoint(300, 25));
  ASSERT_NE(band, nullptr);
  ASSERT_NE(band, viewer->HexControl());
  const QPointF local(300, 25);
  const QPointF global = band->mapToGlobal(local);
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(band, &press);
  // Both positions come from one global point. The window may have moved by the time the release
  // is built, so the release maps that point into the window again.
  QMouseEvent move(QEvent::MouseMove, viewer->mapFromGlobal(global + QPointF(-30, 20)),
                   global + QPointF(-30, 20), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewer, &move);
  QMouseEvent release(QEvent::MouseButtonRelease, viewer->mapFromGlobal(global + QPointF(-30, 20)),
                      global + QPointF(-30, 20), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(viewer, &release);
  EXPECT_EQ(viewer->pos(), start + QPoint(-30, 20));
  // A double click there does not maximise.
  QTest::mouseDClick(band, Qt::LeftButton, Qt::NoModifier, QPoint(300, 25));
  EXPECT_FALSE(viewer->isMaximized());

  // Tab moves the focus on, as in any dialog.
  auto* other = new QLineEdit(viewer);
  // Gives Tab a second widget to go to. It is a child of the viewer and is deleted with it.
  other->setGeometry(200, 20, 50, 20);
  other->show();
  viewer->HexControl()->setFocus();
  ASSERT_TRUE(viewer->HexControl()->hasFocus());
  QTest::keyClick(viewer->HexControl(), Qt::Key_Tab);
  EXPECT_FALSE(viewer->HexControl()->hasFocus());
  delete viewer.data();
}

TEST(CompactResultsPath, FoldersGiveWayBeforeTheName) {
  // In a fixed-pitch font widths can be counted in characters; the path below has 36.
  QFont font(QStringLiteral("DejaVu Sans Mono"));
  font.setPixelSize(10);
  const QFontMetrics metrics(font);
  const int cw = metrics.horizontalAdvance(QLatin1Char('0'));
  const QString path = QStringLiteral("\\Found files\\Photos\\2021\\holiday.jpg");
  EXPECT_EQ(CompactResultsPath(path, metrics, 100 * cw), path);
  // The result has 28 characters and fits in 30; keeping the Photos folder as well would take 35.
  EXPECT_EQ(CompactResultsPath(path, metrics, 30 * cw), QStringLiteral("\\Found files\\...\\holiday.jpg"));
  EXPECT_EQ(CompactResultsPath(path, metrics, 16 * cw), QStringLiteral("...\\holiday.jpg"));
  // The name alone has 11 characters, one more than fits, so the name itself must be cut. Only the
  // width and the ending are checked, not the exact text.
  const QString squeezed = CompactResultsPath(path, metrics, 10 * cw);
  EXPECT_LE(metrics.horizontalAdvance(squeezed), 10 * cw);
  EXPECT_TRUE(squeezed.endsWith(QStringLiteral("jpg")));
}

TEST_F(HexViewerTest, EscapeStoresHexFrameAndReopeningRestoresIt) {
  QPointer<CHexViewerWnd> viewer = Open();
  const QRect work = viewer->WorkArea();
  // The default: 700 x 500 at the right edge, vertically centred.
  const QSize screen = viewer->screen()->size();
  EXPECT_EQ(viewer->ContentGeometry(), QRect(screen.width() - 700, screen.height() / 2 - 250, 700, 500));
  // Leaves the default place, so the reopened window cannot pass by simply taking the default
  // again.
  viewer->move(viewer->pos() - QPoint(60, 20));
  const QRect moved = viewer->ContentGeometry();
  viewer->HexControl()->setFocus();
  QTest::keyClick(viewer->HexControl(), Qt::Key_Escape);
  QTRY_VERIFY(viewer.isNull());
  const auto stored = ReadPlacement(profile_, QStringLiteral("HexFrame"));
  ASSERT_TRUE(stored.has_value());
  // The rectangle is stored relative to the work area as top, left, bottom, right. QRect's
  // bottom() and right() name the last pixel inside, so 1 is added to get the exclusive edges.
  EXPECT_EQ(*stored, (StoredPlacement{1, moved.top() - work.top(), moved.left() - work.left(),
                                      moved.bottom() + 1 - work.top(), moved.right() + 1 - work.left()}));
  QPointer<CHexViewerWnd> again = Open();
  EXPECT_EQ(again->ContentGeometry(), moved);
  delete again.data();
}

TEST_F(HexViewerTest, ADamagedStoredRectangleComesBackOnScreen) {
  // The first rectangle has a valid size, 700 x 500, but lies far off the screen. The second is
  // inverted: its bottom, 20, is above its top, 40, and its right, 100, is left of its left, 500.
  for (const StoredPlacement& stored :
       {StoredPlacement{1, -5000, -5000, -4500, -4300}, StoredPlacement{3, 40, 500, 20, 100}}) {
    WritePlacement(profile_, QStringLiteral("HexFrame"), stored);
    QPointer<CHexViewerWnd> viewer = Open();
    const QRect content = viewer->ContentGeometry();
    EXPECT_TRUE(viewer->WorkArea().contains(content)) << stored.left;
    EXPECT_GE(content.width(), 700);
    EXPECT_GE(content.height(), 500);
    delete viewer.data();
    // Deleting directly stores nothing.
    EXPECT_EQ(ReadPlacement(profile_, QStringLiteral("HexFrame")), stored);
  }
}

}  // namespace
}  // namespace qx
