// The main window's wiring offscreen: the protection screen in its place, the
// main menu as the menu button prepares it, timer 1 and the progress band,
// the "Selected %d files /" line, a protection service that is slow to
// answer, the secondary windows through minimise and restore, the maximise
// button in step, and the start that shows "Loading..." before the disks.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QPaintEvent>
#include <QTest>
#include <memory>
#include <mutex>
#include <vector>

#include "app/main/main_frame.h"
#include "main_frame_fakes.h"
// The service's client before Qt: its headers use a name Qt's keywords take.
#pragma push_macro("slots")
#undef slots
#include "protection/service.h"
#include "tests/protection/fake_vault_server.h"
#pragma pop_macro("slots")
#include "tests/support/support.h"
#include "storage/disks/part.h"
#include "storage/model/abstract_file.h"
#include "storage/model/scanner_rezult.h"
#include "uikit/base/main_window.h"
#include "uikit/controls/sys_button.h"

namespace qx {
namespace {

using test::FakeProtectionScreen;
using test::FakeTray;

// Counts the window's paint events and remembers what the start page showed
// at the first one.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(CMainFrame& window) : window_(window) { window.installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &window_ && event->type() == QEvent::Paint) {
      if (paints++ == 0) {
        QWidget* frame = window_.findChild<QWidget*>(QStringLiteral("driveListFrame"));
        driveListHiddenAtFirstPaint = frame && frame->isHidden();
      }
      bands << static_cast<QPaintEvent*>(event)->rect();
    }
    return false;
  }
  int paints = 0;
  bool driveListHiddenAtFirstPaint = false;
  QList<QRect> bands;

 private:
  CMainFrame& window_;
};

struct Shown {
  explicit Shown(MainFrameSeams seams = {}, std::unique_ptr<ServiceClient> service = nullptr)
      : window(seams, std::move(service)) {
    window.CreateViews();
    window.CreateButtons();
    window.SetUiMode(kModeNoDrive);
    window.resize(QSize(1344, 648).grownBy(window.Margins()));
    window.show();
    window.UpdateWindowRegion();
    part.displayName = u"Photos";
    part.size = 1ull << 30;
  }
  void Select() { window.State().SelectPartition(&part, part.displayName, part.size, nullptr); }
  CScannerRezult* NewResult() {
    auto result = std::make_unique<CScannerRezult>();
    CScannerRezult* raw = result.get();
    window.State().SetCurrentResult(std::move(result));
    return raw;
  }
  QWidget* Child(const char* name) { return window.findChild<QWidget*>(QString::fromLatin1(name)); }
  CMainFrame window;
  CPart part;
};

TEST(MainFrameWiring, TheProtectionScreenTakesItsPlaceWhileItsFlagIsSet) {
  int refreshes = 0;
  MainFrameSeams seams;
  seams.protectScreen = [&refreshes](CMainFrame&) -> std::unique_ptr<ProtectionScreen> {
    return std::make_unique<FakeProtectionScreen>(&refreshes);
  };
  Shown shown(seams);
  CMainFrame& window = shown.window;
  ASSERT_NE(window.ProtectScreen(), nullptr);
  QWidget* screen = shown.Child("protectScreen");
  ASSERT_EQ(screen, window.ProtectScreen()->Widget());
  EXPECT_EQ(screen->parentWidget(), &window);
  const QRect c = window.Client();
  EXPECT_EQ(screen->geometry(), QRect(QPoint(c.left(), c.top() + 65), QPoint(c.right(), c.bottom() - 4)));
  EXPECT_FALSE(screen->isVisible());

  // The protect command's steps: a partition, the flag, mode 1.
  shown.Select();
  window.State().protectionScreen = 1;
  window.SetUiMode(kModeProtection);
  EXPECT_TRUE(screen->isVisible());
  EXPECT_FALSE(shown.Child("driveListFrame")->isVisible());
  EXPECT_TRUE(shown.Child("backCancel")->isVisible());
  // The service's answer to an erase refreshes the screen through the view.
  window.State().RefreshProtectionScreen();
  EXPECT_EQ(refreshes, 1);
  window.SetUiMode(kModeNoDrive);
  EXPECT_FALSE(screen->isVisible());
  EXPECT_TRUE(shown.Child("driveListFrame")->isVisible());

  // Resized, the screen follows.
  window.resize(QSize(980, 520).grownBy(window.Margins()));
  QApplication::processEvents();
  const QRect small = window.Client();
  EXPECT_EQ(screen->geometry(), QRect(QPoint(small.left(), small.top() + 65), QPoint(small.right(), small.bottom() - 4)));

  // A program without the screen leaves its place empty.
  MainFrameSeams none;
  none.protectScreen = ProtectionScreenFactory();
  Shown without(none);
  EXPECT_EQ(without.window.ProtectScreen(), nullptr);
  EXPECT_EQ(without.Child("protectScreen"), nullptr);
}

TEST(MainFrameWiring, TheMenuButtonOpensNewWorkOnlyFromTheStartPage) {
  Shown shown;
  CMainFrame& window = shown.window;
  EXPECT_EQ(TheMainWindow(), &window);
  struct Case {
    const char* what;
    int mode;
    bool protection;
    bool open;
  } cases[] = {
      {"start page", kModeNoDrive, false, true},
      {"drive selected", kModeDrive, false, true},
      {"protection screen", kModeProtection, true, false},
      {"results", kModeResults, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.mode != kModeNoDrive) shown.Select();
    window.State().protectionScreen = c.protection;
    if (c.mode == kModeResults) shown.NewResult();
    window.SetUiMode(c.mode);
    ASSERT_EQ(window.State().Mode(), c.mode);
    QMenu* menu = PrepareMainMenu();
    ASSERT_EQ(menu, window.MainMenu());
    for (int id : {1010, 1011, 1012, 1017}) EXPECT_EQ(window.MenuAction(menu, id)->isEnabled(), c.open) << id;
    // The rest of the menu is always there.
    for (int id : {1018, 1015, 1020, 1014}) EXPECT_TRUE(window.MenuAction(menu, id)->isEnabled()) << id;
    window.SetUiMode(kModeNoDrive);
  }
}

TEST(MainFrameWiring, TimerOneRepaintsTheProgressBandOnlyWhileAScanRunsInTheResults) {
  Shown shown;
  CMainFrame& window = shown.window;
  window.InitUpdater();
  QTimer* timer = window.findChild<QTimer*>(QStringLiteral("timer1"));
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 100);
  shown.Select();
  CScannerRezult* result = shown.NewResult();
  result->scanning = 1;
  window.SetUiMode(kModeResults);
  QTest::qWait(50);

  PaintCounter idle(window);
  QTest::qWait(450);
  EXPECT_EQ(idle.paints, 0) << "not busy: nothing moves";

  window.State().busy = 1;
  PaintCounter busy(window);
  QTest::qWait(550);
  EXPECT_GE(busy.paints, 3);
  // Only the band below the header is repainted.
  const QRect c = window.Client();
  const QRect band(c.left(), c.top() + 98, c.width(), 42);
  for (const QRect& painted : busy.bands) EXPECT_TRUE(band.contains(painted)) << painted.y() << " " << painted.height();

  result->scanning = 0;  // a stopped scan: the band stands still
  QTest::qWait(150);
  PaintCounter stopped(window);
  QTest::qWait(450);
  EXPECT_EQ(stopped.paints, 0);
  window.State().busy = 0;
}

// Black pixels in the rectangle of the "Selected %d files /" line, and the
// rightmost column holding one.
std::pair<int, int> SelectedLinePixels(CMainFrame& window) {
  const QImage image = window.grab().toImage();
  const QRect c = window.Client();
  const int R = c.right() + 1, T = c.top();
  int black = 0, rightmost = -1;
  for (int y = T + 72; y < T + 92; ++y)
    for (int x = R - 518; x < R - 18 + 4; ++x)
      if (qGray(image.pixel(x, y)) < 40) {
        ++black;
        rightmost = std::max(rightmost, x);
      }
  return {black, rightmost};
}

TEST(MainFrameWiring, TheSelectedLineShowsOnceAScanWithFilesStopped) {
  Shown shown;
  CMainFrame& window = shown.window;
  shown.Select();
  CScannerRezult* result = shown.NewResult();
  result->scanning = 1;
  window.SetUiMode(kModeResults);
  for (int i = 0; i < 3; ++i) {
    auto file = std::make_unique<CAbstractFile>();
    file->SetPath(u"\\Found files\\jpg\\file" + std::u16string(1, char16_t(u'0' + i)) + u".jpg");
    file->size = 1500000;
    result->AppendFile(std::move(file));
  }
  EXPECT_EQ(SelectedLinePixels(window).first, 0) << "not while scanning";
  result->scanning = 0;
  window.SetUiMode(kModeRefresh);
  const auto none = SelectedLinePixels(window);
  EXPECT_GT(none.first, 30);
  // Right-aligned at R-18.
  const int R = window.Client().right() + 1;
  EXPECT_GE(none.second, R - 24);
  EXPECT_LT(none.second, R - 18);
  // Two files checked: another count and size, in the same place.
  const QImage before = window.grab().toImage();
  const std::vector<CAbstractFile*> files = result->SnapshotFiles();
  window.CheckedFiles() = {files[0], files[1]};
  window.update();
  const QImage after = window.grab().toImage();
  const QRect c = window.Client();
  const QRect line(QPoint(c.right() + 1 - 518, c.top() + 72), QPoint(c.right() - 18, c.top() + 91));
  EXPECT_NE(before.copy(line), after.copy(line));
  // Nothing else of the window changed.
  QImage beforeRest = before, afterRest = after;
  for (QImage* image : {&beforeRest, &afterRest})
    for (int y = line.top(); y <= line.bottom(); ++y)
      for (int x = line.left(); x <= line.right(); ++x) image->setPixel(x, y, 0);
  EXPECT_EQ(beforeRest, afterRest);
  window.CheckedFiles().clear();
}

TEST(MainFrameWiring, ASlowServiceNeverHoldsTheWindow) {
  test::FakeTray tray;
  MainFrameSeams seams;
  seams.tray = &tray;
  auto service = std::make_unique<test::SlowService>(true, std::chrono::milliseconds(1500));
  test::SlowService* slow = service.get();
  QElapsedTimer clock;
  clock.start();
  Shown shown(seams, std::move(service));
  CMainFrame& window = shown.window;
  shown.Select();
  window.SetUiMode(kModeDrive);
  window.SetUiMode(kModeNoDrive);
  EXPECT_LT(clock.elapsed(), 1000) << "the window waited for the service";
  // Until the service answers, protection reads as off.
  EXPECT_EQ(window.MenuAction(window.MainMenu(), 1017)->text(), "Enable data protection");
  EXPECT_EQ(tray.TextOf(1034), "Enable data protection");
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.ServiceConnected(); }, 5000));
  EXPECT_EQ(window.MenuAction(window.MainMenu(), 1017)->text(), "Disable data protection");
  EXPECT_EQ(tray.TextOf(1034), "Disable data protection");
  EXPECT_GE(slow->questions.load(), 1);
}

// The questions whether the service runs are one at a time, and the window
// joins them when it goes: nothing still asks the service afterwards.
TEST(MainFrameWiring, ServiceQuestionsAreOneAtATimeAndEndWithTheWindow) {
  auto owned = std::make_unique<test::SlowService>(true, std::chrono::milliseconds(600));
  test::SlowService* slow = owned.get();
  const std::shared_ptr<test::SlowService::Flight> flight = slow->flight;
  {
    Shown shown({}, std::move(owned));
    for (int i = 0; i < 10; ++i) shown.window.UpdateProtectionMenuItems();
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown.window.ServiceConnected(); }, 5000));
    EXPECT_EQ(flight->most.load(), 1) << "questions of one kind were asked at once";
    EXPECT_LE(slow->questions.load(), 3) << "every request asked the service again";
    // One more question out as the window closes.
    shown.window.UpdateProtectionMenuItems();
    QTest::qWait(100);
    ASSERT_EQ(flight->now.load(), 1);
  }
  EXPECT_EQ(flight->now.load(), 0) << "a question outlived the window";
}

// A service that never answers holds neither the window's close nor a
// thread past it: the question in flight fails as the window goes.
TEST(MainFrameWiring, ClosingDoesNotWaitForAServiceThatNeverAnswers) {
  test::TempDir dir("qx-silent-vaultd");
  std::atomic<int> calls{0};
  std::mutex heldMutex;
  std::vector<std::unique_ptr<MpsMessage>> held;
  test::FakeVaultServer silent(dir.File("vaultd.sock"),
                               [&](std::unique_ptr<MpsMessage>& call, const std::string&, MpsConnection&) {
                                 ++calls;
                                 std::lock_guard lock(heldMutex);
                                 held.push_back(std::move(call));  // kept, never answered
                               });
  CServiceOptions options;
  options.socketPath = dir.File("vaultd.sock");
  options.requestTimeout = std::chrono::seconds(30);
  options.log = std::tmpfile();
  QElapsedTimer clock;
  {
    Shown shown({}, std::make_unique<CService>(options));
    EXPECT_TRUE(QTest::qWaitFor([&] { return calls.load() > 0; }, 5000)) << "the window never asked";
    clock.start();
  }
  EXPECT_LT(clock.elapsed(), 5000) << "the close waited for the service's time-out";
  silent.DisconnectAll();
  std::fclose(options.log);
}

TEST(MainFrameWiring, MinimisingTakesTheSecondaryWindowsAlongAndMaximiseStaysInStep) {
  Shown shown;
  CMainFrame& window = shown.window;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* errors = new CLogViewWnd(window.Profile(), &window);
  errors->CreateChildren();
  window.ErrorsSlot() = errors;
  auto* hex = new CHexViewerWnd(window.Profile(), &window);
  window.SetHexViewer(hex);
  errors->show();
  hex->show();
  window.showMinimized();
  QApplication::processEvents();
  EXPECT_FALSE(errors->isVisible());
  EXPECT_FALSE(hex->isVisible());
  window.showNormal();
  QApplication::processEvents();
  EXPECT_TRUE(errors->isVisible());
  EXPECT_TRUE(hex->isVisible());

  auto* maximise = qobject_cast<CSysButton*>(shown.Child("sysMaximize"));
  ASSERT_NE(maximise, nullptr);
  window.showMaximized();
  QApplication::processEvents();
  EXPECT_TRUE(maximise->Maximized());
  // Its click now restores instead of maximising again.
  QTest::mouseClick(maximise, Qt::LeftButton);
  (void)QTest::qWaitFor([&] { return !window.isMaximized(); }, 1000);
  EXPECT_FALSE(window.isMaximized());
  EXPECT_FALSE(maximise->Maximized());
}

TEST(MainFrameWiring, TheStartShowsLoadingBeforeItReadsTheDisks) {
  test::FakeTray tray;
  MainFrameSeams seams;
  seams.tray = &tray;
  std::unique_ptr<CMainFrame> window = StartMainWindow(seams, std::make_unique<NoServiceClient>());
  PaintCounter paints(*window);
  int refreshes = 0;
  bool paintedBefore = false;
  QObject::connect(window.get(), &CMainFrame::driveListRefreshed, [&] {
    ++refreshes;
    paintedBefore = paints.paints > 0;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return refreshes > 0; }, 3000));
  EXPECT_TRUE(paintedBefore);
  EXPECT_TRUE(paints.driveListHiddenAtFirstPaint);
  QApplication::processEvents();
  EXPECT_EQ(window->State().Mode(), kModeNoDrive);
  EXPECT_TRUE(window->findChild<QWidget*>(QStringLiteral("driveListFrame"))->isVisible());
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(tray.menu.front().id, 1030);
}

}  // namespace
}  // namespace qx
