// The hex control's reader thread with a source that counts, holds, delays
// and fails its reads: nothing is read on the UI thread, bytes show blank
// until their piece arrives, only a failing piece shows "??", and a viewer
// closed during a hanging read waits for that read and repaints no more.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <thread>

#include "app/windows/hex_edit_base.h"
#include "app/windows/hex_viewer_wnd.h"
#include "hex_test_sources.h"
#include "uikit/base/colorref.h"

namespace qx {
namespace {

using test::FakeHexSource;

// Whether any pixel of the rectangle is dark (text), not a background.
bool HasDarkPixels(const QImage& image, const QRect& rect) {
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x)
      if (qGray(image.pixel(x, y)) < 128) return true;
  return false;
}

class HexReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hex_.resize(600, 300);
    hex_.SetShowAddress(true);
    hex_.SetShowCharacters(true);
    hex_.SetBytesPerRow(16, false);
    hex_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&hex_));
    hex_.clearFocus();  // no caret block in the pictures
  }
  // The first row's hex digits.
  QRect FirstRowDigits() const {
    const HexLayout& l = hex_.Layout();
    return QRect(l.dataRect.left() + static_cast<int>(l.hexLeft), l.dataRect.top() + 1,
                 static_cast<int>(l.hexTextWidth), l.rowHeight - 2);
  }
  CHexEditBase hex_;
};

TEST_F(HexReaderTest, BlankUntilThePieceArrivesAndNeverReadOnTheUiThread) {
  auto source = std::make_shared<FakeHexSource>(3 * 4096 + 100);
  source->Hold();
  hex_.SetDataSource(source);
  EXPECT_EQ(hex_.Length(), 3u * 4096 + 100);
  EXPECT_TRUE(hex_.Reading());
  EXPECT_EQ(hex_.StateAt(0), CHexEditBase::PieceState::kPending);
  EXPECT_FALSE(HasDarkPixels(hex_.viewport()->grab().toImage(), FirstRowDigits()));
  hex_.SelectAll();
  EXPECT_TRUE(hex_.SelectionText().startsWith(QStringLiteral("00000000:  ?? ?? ??")));
  hex_.ClearSelection();

  QSignalSpy arrived(&hex_, &CHexEditBase::pieceArrived);
  source->Release();
  QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 4, 5000);
  EXPECT_FALSE(hex_.Reading());
  EXPECT_EQ(source->Reads(), 4);
  EXPECT_FALSE(source->ReadOn(std::this_thread::get_id()));
  for (uint64_t at : {uint64_t{0}, uint64_t{4095}, uint64_t{4096}, uint64_t{3 * 4096 + 99}}) {
    EXPECT_EQ(hex_.StateAt(at), CHexEditBase::PieceState::kRead) << at;
    EXPECT_EQ(hex_.Data()[at], source->Bytes()[at]) << at;
  }
  EXPECT_TRUE(HasDarkPixels(hex_.viewport()->grab().toImage(), FirstRowDigits()));
}

TEST_F(HexReaderTest, OnlyTheFailingPieceShowsUnreadable) {
  auto source = std::make_shared<FakeHexSource>(3 * 4096);
  source->FailPiece(1);
  QSignalSpy arrived(&hex_, &CHexEditBase::pieceArrived);
  hex_.SetDataSource(source);
  QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 3, 5000);
  EXPECT_EQ(hex_.StateAt(4095), CHexEditBase::PieceState::kRead);
  EXPECT_EQ(hex_.StateAt(4096), CHexEditBase::PieceState::kFailed);
  EXPECT_EQ(hex_.StateAt(2 * 4096 - 1), CHexEditBase::PieceState::kFailed);
  EXPECT_EQ(hex_.StateAt(2 * 4096), CHexEditBase::PieceState::kRead);
  EXPECT_FALSE(arrived.at(1).at(1).toBool());
  hex_.SetSelection(4094, 4097);
  const QString b0 = QString::asprintf("%02X", source->Bytes()[4094]);
  const QString b1 = QString::asprintf("%02X", source->Bytes()[4095]);
  EXPECT_TRUE(hex_.SelectionText().startsWith(QStringLiteral("00000FFE:  ") + b0 + QLatin1Char(' ') + b1 +
                                              QStringLiteral(" ?? ??")))
      << hex_.SelectionText().toStdString();
  // The unreadable row is drawn in grey, never as black digits (zeros).
  hex_.SetCaret(4096 + 16 * 3, true);
  const uint64_t row = 4096 / 16 - hex_.TopRow();
  const HexLayout& l = hex_.Layout();
  const QRect digits(l.dataRect.left() + static_cast<int>(l.hexLeft),
                     l.dataRect.top() + static_cast<int>(row) * l.rowHeight + 1,
                     static_cast<int>(l.hexTextWidth), l.rowHeight - 2);
  hex_.clearFocus();  // no caret block
  const QImage image = hex_.viewport()->grab().toImage();
  bool grey = false;
  for (int y = digits.top(); y <= digits.bottom(); ++y)
    for (int x = digits.left(); x <= digits.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      EXPECT_GT(qGray(c.rgb()), 60) << "black text in an unreadable row at " << x << "," << y;
      grey |= qGray(c.rgb()) < 200;
    }
  EXPECT_TRUE(grey);
}

TEST_F(HexReaderTest, ANewSourceDropsTheOldOnesPieces) {
  auto first = std::make_shared<FakeHexSource>(4 * 4096);
  first->SetDelay(std::chrono::milliseconds(30));
  hex_.SetDataSource(first);
  std::vector<uint8_t> second(100, 0xEE);
  hex_.SetData(second.data(), second.size());  // stops the reader first
  EXPECT_FALSE(hex_.Reading());
  QTest::qWait(100);
  EXPECT_EQ(hex_.Length(), 100u);
  EXPECT_EQ(hex_.Data()[0], 0xEE);
  EXPECT_LT(first->Reads(), 4);
}

TEST_F(HexReaderTest, ANewSourceDoesNotWaitForAHangingRead) {
  auto hanging = std::make_shared<FakeHexSource>(2 * 4096);
  hanging->Hold();
  hex_.SetDataSource(hanging);
  QTRY_COMPARE_WITH_TIMEOUT(hanging->Reads(), 1, 2000);
  QElapsedTimer replacing;
  replacing.start();
  auto next = std::make_shared<FakeHexSource>(4096);
  QSignalSpy arrived(&hex_, &CHexEditBase::pieceArrived);
  hex_.SetDataSource(next);
  EXPECT_LT(replacing.elapsed(), 500);
  QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 1, 5000);
  EXPECT_EQ(hex_.Data()[100], next->Bytes()[100]);
  // The old read ends later: its piece is dropped, the new bytes stay.
  hanging->Release();
  QTest::qWait(50);
  EXPECT_EQ(arrived.count(), 1);
  EXPECT_EQ(hex_.Length(), 4096u);
  EXPECT_EQ(hanging->Reads(), 1);  // told to stop, it read no further
  hex_.StopReading();
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

TEST(HexViewerClosing, WaitsForAHangingReadAndRepaintsNoMore) {
  QTemporaryDir folder;
  QSettings profile(folder.filePath(QStringLiteral("profile.ini")), QSettings::IniFormat);
  QPointer<CHexViewerWnd> viewer = new CHexViewerWnd(profile);
  viewer->CreateChildren();
  viewer->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer));
  auto source = std::make_shared<FakeHexSource>(16 * 4096);
  source->SetDelay(std::chrono::milliseconds(2000));
  CHexEditBase* hex = viewer->HexControl();
  hex->SetDataSource(source);
  QTRY_COMPARE_WITH_TIMEOUT(source->Reads(), 1, 2000);  // the first read hangs now

  // Meanwhile the UI thread is free: an event loop turn takes no time.
  QElapsedTimer turn;
  turn.start();
  QTest::qWait(20);
  EXPECT_LT(turn.elapsed(), 500);

  PaintCounter counter;
  hex->viewport()->installEventFilter(&counter);
  QSignalSpy arrived(hex, &CHexEditBase::pieceArrived);
  // A second close while the first one waits (a timer's) changes nothing.
  QTimer::singleShot(300, viewer, [viewer] { viewer->close(); });
  QElapsedTimer closing;
  closing.start();
  viewer->close();
  const qint64 waited = closing.elapsed();
  EXPECT_GT(waited, 1000);  // it returned when the read ended, not before
  EXPECT_LT(waited, 4000);
  EXPECT_EQ(source->Reads(), 1);  // the stop was seen between pieces
  const int paintsAtClose = counter.paints;
  QTest::qWait(100);
  EXPECT_TRUE(viewer.isNull());
  EXPECT_EQ(counter.paints, paintsAtClose);
  EXPECT_EQ(arrived.count(), 0);  // the hanging piece was dropped, not drawn
  EXPECT_TRUE(ReadPlacement(profile, QStringLiteral("HexFrame")).has_value());
}

}  // namespace
}  // namespace qx
