// The main window offscreen: its sizes on several screens, the controls each
// mode shows, the captions, the tray menu and the preview loop's starts and
// stops, the layout of its children and the progress band's pixels.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>

#include "app/main/feed_update_checker.h"
#include "app/main/main_frame.h"
#include "app/windows/hex_viewer_wnd.h"
#include "main_frame_fakes.h"
#include "scancontrol/ui/column_tree_ctrl.h"
#include "scancontrol/ui/scan_ui_view.h"
#include "session/frame_session.h"
#include "storage/disks/part.h"
#include "storage/model/abstract_file.h"
#include "storage/model/scanner_rezult.h"
#include "storage/text/format_string.h"
#include "tests/scancontrol/ui/box_watcher.h"
#include "tests/session/thread_session.h"
#include "uikit/base/skin_registry.h"
#include "uikit/controls/do_button.h"

namespace qx {
namespace {

using test::FakePreview;
using test::FakeTray;

// The expected sizes fit 70% of the available width and 60% of its height, cut to whole pixels,
// with a floor of 980x520. So 1920x1080 gives 1344x648, while 800x600 would give 560x360 and gets
// the floor both ways. 1024x768 stands apart: its height 614 is 80% of 768, and one more pixel of
// width (1025) brings the floor of 520 back.
TEST(MainFrameSizes, ContentOfANewWindowOnEachScreen) {
  struct Case {
    QRect available;
    QSize size;
  } cases[] = {
      {QRect(0, 0, 1024, 768), QSize(980, 614)},
      {QRect(0, 0, 1920, 1080), QSize(1344, 648)},
      {QRect(0, 0, 800, 600), QSize(980, 520)},
      {QRect(0, 0, 1025, 768), QSize(980, 520)},
  };
  for (const Case& c : cases) {
    const QRect rect = CMainFrame::InitialContentRect(c.available);
    EXPECT_EQ(rect.size(), c.size) << c.available.width() << "x" << c.available.height();
    // Centred where it fits, else its top-left corner stays on the screen.
    EXPECT_GE(rect.left(), c.available.left());
    EXPECT_GE(rect.top(), c.available.top());
    // On a screen narrower than the floor, such as 800 pixels for a width of 980, the rectangle
    // cannot be centred, so only the corner checks above apply.
    if (rect.width() <= c.available.width()) {
      // QRect::center() rounds to whole pixels, so an even and an odd width can differ by one.
      EXPECT_LE(std::abs(rect.center().x() - c.available.center().x()), 1);
    }
    if (rect.height() <= c.available.height()) {
      EXPECT_LE(std::abs(rect.center().y() - c.available.center().y()), 1);
    }
  }
  // A work area that does not start at the screen's corner (a panel on the left).
  const QRect shifted = CMainFrame::InitialContentRect(QRect(64, 27, 1856, 1053));
  // 1856 x 0.7 = 1299.2 and 1053 x 0.6 = 631.8; both are cut, not rounded.
  EXPECT_EQ(shifted.size(), QSize(1299, 631));
  // Comparing with the centre of the shifted area fails if the area's origin (64, 27) is left out
  // of the calculation.
  EXPECT_EQ(shifted.center(), QRect(64, 27, 1856, 1053).center());
}

// Owns a shown window wired to the fakes. Nothing is selected after SetUp; a test that needs more
// than the start page calls Select() first, and NewResult() when it needs a scan to look at. The
// fakes and the part are declared before the window because it is handed their addresses.
class MainFrameTest : public testing::Test {
 protected:
  // The tray has to be in the seams before the window is constructed, since the constructor
  // already uses it for its balloon. The views and buttons must exist before the first SetUiMode,
  // which decides which of them show.
  void SetUp() override {
    MainFrameSeams seams;
    seams.tray = &tray;
    seams.preview = &preview;
    window = std::make_unique<CMainFrame>(seams);
    window->CreateViews();
    window->CreateButtons();
    window->SetUiMode(kModeNoDrive);
    window->show();
    window->UpdateWindowRegion();
    part.displayName = u"Photos (E:)";
    part.size = 100ull << 20;
  }
  void TearDown() override {
    // The window goes first, while the fakes and the part it was given pointers to are still
    // alive.
    window.reset();
  }
  // Looks a control up by its object name. A missing name fails the test without stopping it and
  // returns null, which Shown() and Text() allow for.
  QWidget* Child(const char* name) const {
    QWidget* child = window->findChild<QWidget*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  bool Shown(const char* name) const {
    QWidget* child = Child(name);
    // isVisibleTo asks whether the control would show if the window did, so the answer does not
    // depend on the state of the window itself.
    return child && child->isVisibleTo(window.get());
  }
  QString Text(const char* name) const {
    // A control that is not a button gives an empty text, as a missing one does.
    auto* button = qobject_cast<QAbstractButton*>(Child(name));
    return button ? button->text() : QString();
  }
  void Select() {
    // The state gets the address of the fixture's own part, which outlives the window.
    window->State().SelectPartition(&part, part.displayName, part.size, nullptr);
  }
  // Hands a fresh result to the state and keeps a plain pointer for setting its fields. The state
  // owns the result, so the pointer is good only until the state replaces or frees it.
  CScannerRezult* NewResult() {
    auto result = std::make_unique<CScannerRezult>();
    CScannerRezult* raw = result.get();
    window->State().SetCurrentResult(std::move(result));
    return raw;
  }
  // The ids come in menu order, so comparing the vectors checks the order of the items as well as
  // their presence.
  std::vector<int> TrayIds() const {
    std::vector<int> ids;
    for (const auto& item : tray.menu) ids.push_back(item.id);
    return ids;
  }

  FakeTray tray;
  FakePreview preview;
  CPart part;
  std::unique_ptr<CMainFrame> window;
};

TEST_F(MainFrameTest, ConstructionMakesTrayGroupNamesAndTitle) {
  EXPECT_EQ(window->windowTitle(), "Quarnex");
  // The balloon was shown during SetUp; exactly one is expected, not one for each mode switch.
  EXPECT_EQ(tray.balloons.size(), 1);
  EXPECT_EQ(tray.lastSeconds, 10);
  // Group names follow FoundFileGroup: 0 reconstructed, 1 existing, 2 found.
  EXPECT_EQ(window->GroupNames()[0], u"\\Reconstructed files");
  EXPECT_EQ(window->GroupNames()[1], u"\\Existing files");
  EXPECT_EQ(window->GroupNames()[2], u"\\Found files");
  // The global accessor must give the state of this very window, hence the comparison of
  // addresses.
  EXPECT_EQ(&window->State(), TheMainFrame());
  // The results tree's columns and the filter menus.
  ASSERT_NE(window->ResultsTree(), nullptr);
  EXPECT_EQ(window->ResultsTree()->ColumnWidths().size(), 4u);
  // The first entry of each filter menu is the one checked at the start.
  EXPECT_TRUE(window->MenuAction(window->SizeMenu(), 45000)->isChecked());
  EXPECT_FALSE(window->MenuAction(window->SizeMenu(), 45001)->isChecked());
  EXPECT_TRUE(window->MenuAction(window->DateMenu(), 45100)->isChecked());
  // 45111 is in the menu and 45112 is not, which fixes where the date entries end; MenuAction
  // gives null for an id it does not find.
  EXPECT_NE(window->MenuAction(window->DateMenu(), 45111), nullptr);
  EXPECT_EQ(window->MenuAction(window->DateMenu(), 45112), nullptr);
  for (int id : {1010, 1011, 1012, 1017, 1018, 1013, 1015, 1020, 1014})
    EXPECT_NE(window->MenuAction(window->MainMenu(), id), nullptr) << id;
}

// Each case asks for a mode and lists the controls that must show. Every other name in the list of
// all controls must be hidden, so a new control needs adding to that list and to the cases that
// show it.
TEST_F(MainFrameTest, ModesShowTheirControls) {
  const std::vector<const char*> all = {"driveListFrame", "backCancel", "pauseResume", "saveSession", "resultsTree",
                                        "searchBox", "tabAll", "tabArchives", "sizeFilter", "dateFilter",
                                        "recoveryFolder", "folderPicker", "recover", "diskFilterLink"};
  // kDone means no longer scanning but without the completed flag, which is why that case expects
  // RESUME.
  enum Scan { kNone, kRunning, kDone, kRecovering, kRecoveryPaused, kRecovered };
  struct Case {
    const char* what;
    bool select;
    int mode;
    bool protection;
    Scan scan;
    // Differs from the requested mode in the first case: asking for the results without a
    // partition ends on the start page. That case comes first, while nothing has been selected
    // yet.
    int expectMode;
    std::vector<const char*> shown;
    QString backText, pauseText;
  } cases[] = {
      {"no partition: start page", false, kModeResults, false, kNone, kModeNoDrive, {"driveListFrame"}, "", ""},
      {"drive page", true, kModeDrive, false, kNone, kModeDrive, {"driveListFrame"}, "", ""},
      {"protection screen", true, kModeProtection, true, kNone, kModeProtection, {"backCancel"}, "BACK", ""},
      {"scan running", true, kModeResults, false, kRunning, kModeResults,
       {"backCancel", "pauseResume", "saveSession", "resultsTree", "searchBox", "tabAll", "tabArchives",
        "sizeFilter", "dateFilter"}, "CANCEL", "PAUSE"},
      {"scan stopped before its end", true, kModeResults, false, kDone, kModeResults,
       {"backCancel", "pauseResume", "saveSession", "resultsTree", "searchBox", "tabAll", "tabArchives",
        "sizeFilter", "dateFilter", "recoveryFolder", "folderPicker", "recover"}, "BACK", "RESUME"},
      {"recovery running", true, kModeRecovery, false, kRecovering, kModeRecovery,
       {"backCancel", "pauseResume", "saveSession"}, "CANCEL", "PAUSE"},
      {"recovery paused", true, kModeRecovery, false, kRecoveryPaused, kModeRecovery,
       {"backCancel", "pauseResume", "saveSession"}, "CANCEL", "RESUME"},
      {"recovery ended", true, kModeRecovery, false, kRecovered, kModeRecovery, {"backCancel", "saveSession"},
       "BACK", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the start page, so what the case before left showing does not count.
    window->SetUiMode(kModeNoDrive);
    if (c.select) Select();
    if (c.scan != kNone) {
      CScannerRezult* result = NewResult();
      result->scanning = c.scan == kRunning;
      // A paused recovery still counts as recovering; the paused flag only changes the button from
      // PAUSE to RESUME.
      result->recovering = c.scan == kRecovering || c.scan == kRecoveryPaused;
      result->paused = c.scan == kRecoveryPaused;
      result->filesRecovered = 3;
      result->filesToRecover = 4;
    }
    window->State().protectionScreen = c.protection;
    window->SetUiMode(c.mode);
    EXPECT_EQ(window->State().Mode(), c.expectMode);
    for (const char* name : all) {
      const bool expected = std::find_if(c.shown.begin(), c.shown.end(), [&](const char* shown) {
                              // Compares the characters, because two equal literals need not share
                              // an address.
                              return std::string(shown) == name;
                            }) != c.shown.end();
      EXPECT_EQ(Shown(name), expected) << name;
    }
    // An empty text in the table means the text is not checked; the button is hidden in those
    // cases.
    if (!c.backText.isEmpty()) {
      EXPECT_EQ(Text("backCancel"), c.backText);
    }
    if (!c.pauseText.isEmpty()) {
      EXPECT_EQ(Text("pauseResume"), c.pauseText);
    }
    // Checking for updates waits while the results view is open.
    EXPECT_EQ(window->MenuAction(window->MainMenu(), 1013)->isEnabled(), c.expectMode != kModeResults);
    // Scans left running would make the next switch wait for them.
    if (CScannerRezult* result = window->State().CurrentResult()) {
      result->scanning = 0;
      result->recovering = 0;
    }
  }
}

// The texts are built from the result's fields at a mode switch, so the test changes the fields
// first and then switches.
TEST_F(MainFrameTest, StatusTextsOfFinishedScansAndRecoveries) {
  Select();
  CScannerRezult* result = NewResult();
  result->kind = ScanKindDeep;
  result->completed = 1;
  window->SetUiMode(kModeResults);
  EXPECT_EQ(window->State().statusText, u"Deep Scan / Photos (E:)");
  EXPECT_EQ(window->State().progressPos.load(), 1u);
  EXPECT_FALSE(Shown("pauseResume"));  // a completed scan cannot be resumed
  result->kind = ScanKindQuick;
  // The refresh mode renews the text from the changed kind while the results view stays open.
  window->SetUiMode(kModeRefresh);
  EXPECT_EQ(window->State().statusText, u"Quick Scan / Photos (E:)");
  result->filesRecovered = 2;
  result->filesToRecover = 5;
  result->errorCount = 1;
  window->SetUiMode(kModeRecovery);
  // Only the start is compared, so the wording about the one error that follows is left free.
  EXPECT_TRUE(window->State().statusText.starts_with(u"Recovered 2 files of 5")) ;
}

// Entering the results view starts the loop once and leaving it stops it once. The tray menu is
// replaced at the same switches: the brief one lacks 1031 to 1035 and 1029.
TEST_F(MainFrameTest, PreviewLoopRunsOnlyInTheResultsViewAndTrayMenuFollowsTheMode) {
  const std::vector<int> full = {1030, 0, 1031, 1032, 1033, 1034, 1035, 1040, 1029, 1036, 1037, 1038};
  const std::vector<int> brief = {1030, 0, 1040, 1036, 1037, 1038};
  Select();
  window->SetUiMode(kModeDrive);
  EXPECT_EQ(TrayIds(), full);
  EXPECT_EQ(tray.menu[0].text, "Go to Quarnex");
  NewResult();
  window->SetUiMode(kModeResults);
  EXPECT_EQ(preview.starts, 1);
  EXPECT_EQ(TrayIds(), brief);
  QSettings profile(QSettings::IniFormat, QSettings::UserScope, "quarnex-test", "hex");
  auto* viewer = new CHexViewerWnd(profile, window.get());
  window->SetHexViewer(viewer);
  // QPointer turns null when the viewer is deleted, so the test can watch it without owning it.
  QPointer<CHexViewerWnd> watch(viewer);
  window->SetUiMode(kModeRefresh);  // 2 to 2 keeps both
  EXPECT_EQ(preview.starts, 1);
  EXPECT_EQ(preview.stops, 0);
  EXPECT_TRUE(watch);
  window->SetUiMode(kModeNoDrive);
  EXPECT_EQ(preview.stops, 1);
  // Checked straight after the switch, so the viewer must be gone by the time SetUiMode returns.
  EXPECT_FALSE(watch);  // the hex viewer goes with the results view
  EXPECT_EQ(window->HexViewer(), nullptr);
  EXPECT_EQ(TrayIds(), full);
}

TEST_F(MainFrameTest, TrayTextsDoubleALoneAmpersand) {
  Select();
  window->SetUiMode(kModeResults);
  // "Help & support" would otherwise underline the blank after "&".
  const auto it = std::find_if(tray.menu.begin(), tray.menu.end(), [](const auto& item) { return item.id == 1037; });
  // An assertion that stops the test, because the iterator is dereferenced next.
  ASSERT_NE(it, tray.menu.end());
  EXPECT_EQ(it->text, "Help && support");
}

// Controls are placed from the client's edges, not the window's, so the same formulas must hold at
// both sizes: some keep their distance to the right edge, others to the left, and the lists
// stretch.
TEST_F(MainFrameTest, LayoutAtBothSizes) {
  for (QSize content : {QSize(1344, 648), QSize(980, 520)}) {
    SCOPED_TRACE(content.width());
    // The margins lie outside the content, so they are added to make the client exactly the wanted
    // size.
    window->resize(content.grownBy(window->Margins()));
    QApplication::processEvents();
    const QRect c = window->Client();
    ASSERT_EQ(c.size(), content);
    // QRect::right() and bottom() name the last pixel inside, so R and B are one past it, and L +
    // width equals R.
    const int L = c.left(), T = c.top(), R = c.right() + 1, B = c.bottom() + 1;
    // A QRect made from two points includes both, so this one reaches the last client column and
    // leaves four rows free below. At 1344x648 it is 1344 wide and 546 high, from row 98 to row
    // 643.
    EXPECT_EQ(Child("driveListFrame")->geometry(), QRect(QPoint(L, T + 98), QPoint(R - 1, B - 5)));
    EXPECT_EQ(Child("resultsTree")->geometry(), QRect(QPoint(L + 250, T + 154), QPoint(R - 1, B - 5)));
    EXPECT_EQ(Child("sysClose")->geometry(), QRect(R - 36, T + 24, 18, 18));
    EXPECT_EQ(Child("sysMaximize")->geometry(), QRect(R - 72, T + 24, 18, 18));
    EXPECT_EQ(Child("sysMinimize")->geometry(), QRect(R - 108, T + 24, 18, 18));
    EXPECT_EQ(Child("sysMainMenu")->geometry(), QRect(R - 178, T + 22, 32, 22));
    EXPECT_EQ(Child("recover")->geometry(), QRect(R - 168, T + 103, 150, 32));
    // The width follows the window: 1000 at 1344 and 636 at 980. The field therefore ends at R -
    // 214, four pixels before the folder picker.
    EXPECT_EQ(Child("recoveryFolder")->geometry(), QRect(L + 130, T + 109, content.width() - 344, 21));
    EXPECT_EQ(Child("folderPicker")->geometry(), QRect(R - 210, T + 108, 16, 22));
    EXPECT_EQ(Child("backCancel")->geometry(), QRect(L + 264, T + 16, 110, 32));
    EXPECT_EQ(Child("pauseResume")->geometry(), QRect(L + 390, T + 16, 110, 32));
    EXPECT_EQ(Child("saveSession")->geometry(), QRect(L + 516, T + 16, 170, 32));
    EXPECT_EQ(Child("searchBox")->geometry(), QRect(L + 18, T + 188, 195, 25));
    EXPECT_EQ(Child("tabAll")->geometry(), QRect(L + 18, T + 222, 150, 26));
    EXPECT_EQ(Child("tabArchives")->geometry(), QRect(L + 18, T + 392, 150, 26));
    EXPECT_EQ(Child("sizeFilter")->geometry(), QRect(L + 18, T + 426, 100, 26));
    EXPECT_EQ(Child("dateFilter")->geometry(), QRect(L + 18, T + 460, 150, 29));
  }
}

// The progress band of a running recovery on a 1344-pixel window, with the
// stripes as one colour so that they can be counted.
class ProgressBandTest : public MainFrameTest {
 protected:
  // The results view is opened with an idle result first; only then is the result marked as
  // recovering and the recovery view entered, as in a real run.
  void SetUp() override {
    MainFrameTest::SetUp();
    window->resize(QSize(1344, 648).grownBy(window->Margins()));
    Select();
    result = NewResult();
    window->SetUiMode(kModeResults);
    result->recovering = 1;
    window->SetUiMode(kModeRecovery);
  }
  void TearDown() override {
    // Cleared before the base class destroys the window: the result belongs to the window's state,
    // and work still marked as running would be waited for.
    result->recovering = 0;
    MainFrameTest::TearDown();
  }
  // Stripe pixels along the band's middle row, and white pixels in the band.
  std::pair<int, int> Band(uint64_t done, uint64_t total) {
    // Sets the position and total directly and then grabs the window, which paints it at once, so
    // no events need serving in between.
    window->State().progressPos = done;
    window->State().progressTotal = total;
    const QImage image = window->grab().toImage();
    const QRect c = window->Client();
    int stripes = 0, white = 0;
    for (int x = c.left(); x <= c.right(); ++x) {
      // One row is enough for the stripes, so the count equals the filled width in pixels. White
      // is counted over the 40 rows from 99 to 138 and stands for the percentage's digits; only
      // pure white counts, not their softened edges.
      if (image.pixelColor(x, c.top() + 100) == stripe) ++stripes;
      for (int y = c.top() + 99; y < c.top() + 139; ++y)
        if (image.pixelColor(x, y) == Qt::white) ++white;
    }
    return {stripes, white};
  }
  // Must stay equal to the fill colour below, since pixels are compared exactly.
  QColor stripe{10, 200, 30};
  // Built with the fixture, so the one-colour image is in place before SetUp creates the window
  // and paints the band.
  ScopedSkinImage stripes{345, [] {
                            QImage image(60, 42, QImage::Format_ARGB32);
                            image.fill(QColor(10, 200, 30));
                            return image;
                          }()};
  CScannerRezult* result = nullptr;
};

TEST_F(ProgressBandTest, TotalZeroDrawsNothingAndThePercentageNeedsFortyPixels) {
  // With a total of zero there is no share to work out, so no stripe may appear whatever the
  // position is.
  EXPECT_EQ(Band(5, 0).first, 0);
  // (1344 - 2) x done / total: 39 pixels carry no percentage, 40 do.
  const auto narrow = Band(39, 1342);
  // A total of 1342 equals the drawable width, so each unit done is one pixel: 1342 x 39 / 1342 =
  // 39.
  EXPECT_EQ(narrow.first, 39);
  EXPECT_EQ(narrow.second, 0);
  const auto wide = Band(40, 1342);
  EXPECT_EQ(wide.first, 40);
  EXPECT_GT(wide.second, 0);
  // Done past the total is drawn as the total.
  EXPECT_EQ(Band(5000, 1342).first, 1342);
}

// The text is recognised by its dark pixels in an 80 by 20 box around the client's centre; more
// than 20 of them must be darker than grey 180. Neither the wording nor the font is fixed by this.
TEST_F(MainFrameTest, LoadingTextShowsWhileTheDriveListIsHidden) {
  window->resize(QSize(980, 520).grownBy(window->Margins()));
  Child("driveListFrame")->hide();
  window->update();
  const QImage image = window->grab().toImage();
  const QRect c = window->Client();
  int dark = 0;
  for (int y = c.center().y() - 10; y < c.center().y() + 10; ++y)
    for (int x = c.center().x() - 40; x < c.center().x() + 40; ++x)
      if (qGray(image.pixel(x, y)) < 180) ++dark;
  EXPECT_GT(dark, 20);
}

// InitUpdater hands the checker the feed the settings name (else the
// build's), starts it with automatic checks and both callbacks; the shutdown request
// closes the window by a queued call, never inside the checker's call.
TEST(MainFrameUpdater, TheCheckerGetsItsFeedAndItsShutdownRequestClosesTheWindowLater) {
  // Declared before the window, which gets only its address, so that it is destroyed after it.
  OfflineUpdateChecker checker;
  MainFrameSeams seams;
  seams.updater = &checker;
  CMainFrame window(seams);
  window.CreateViews();
  window.CreateButtons();
  window.SetUiMode(kModeNoDrive);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.InitUpdater();
  EXPECT_EQ(checker.feedUrl, UpdateFeedAddress());
  EXPECT_TRUE(checker.initialised);
  EXPECT_TRUE(checker.automaticCheck);
  // Calling an empty std::function throws, so the test stops here if no callback was set.
  ASSERT_TRUE(checker.canShutdown);
  EXPECT_EQ(checker.canShutdown(), 1);  // the start page: the update may go ahead
  ASSERT_TRUE(checker.shutdownRequest);
  checker.shutdownRequest();
  EXPECT_TRUE(window.isVisible());  // not inside the checker's call
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 3000));
}

// "Check for updates" from the main menu and the tray asks the checker with
// the window as owner, except while the results view is open; "Go to the
// main window" brings a minimised or hidden window back.
TEST(MainFrameUpdater, CheckForUpdatesOutsideTheResultsAndGoToTheMainWindow) {
  // Does nothing except note the owner window of each check, so the length of the list is the
  // number of checks asked for.
  struct CountingChecker final : UpdateChecker {
    void SetFeedUrl(const QString&) override {}
    void Init() override {}
    void SetAutomaticCheck(bool) override {}
    void SetCanShutdownCallback(std::function<int()>) override {}
    void SetShutdownRequestCallback(std::function<void()>) override {}
    void CheckWithUi(QWidget* window) override { owners.push_back(window); }
    void Cleanup() override {}
    std::vector<QWidget*> owners;
  } checker;
  MainFrameSeams seams;
  seams.updater = &checker;
  CMainFrame window(seams);
  window.CreateViews();
  window.CreateButtons();
  window.SetUiMode(kModeNoDrive);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.OnCommand(1013);
  window.OnCommand(1029);
  EXPECT_EQ(checker.owners, (std::vector<QWidget*>{&window, &window}));
  CPart part;
  part.displayName = u"Photos";
  part.size = 1ull << 30;
  window.State().SelectPartition(&part, part.displayName, part.size, nullptr);
  window.SetUiMode(kModeResults);
  // Without this the count below could stay at two for the wrong reason: a switch that fell back
  // to another mode would not test the results view at all.
  ASSERT_EQ(window.State().Mode(), kModeResults);
  window.OnCommand(1013);
  window.OnCommand(1029);
  EXPECT_EQ(checker.owners.size(), 2u);
  window.SetUiMode(kModeNoDrive);

  window.showMinimized();
  // Window state changes may arrive later through events, so the test waits for them instead of
  // reading the state at once.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.isMinimized(); }, 2000));
  window.OnCommand(1030);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isMinimized() && window.isVisible(); }, 2000));
  window.hide();
  window.OnCommand(1030);
  EXPECT_TRUE(window.isVisible());
}

TEST_F(MainFrameTest, CanShutdownAsksOnTheGuiThreadOnlyWhileScanning) {
  int answer = -1;
  std::thread checker([&] { answer = window->CanShutdownCallback(); });
  while (answer == -1) QApplication::processEvents(QEventLoop::AllEvents, 10);
  checker.join();
  // 1 lets the update go ahead and 0 holds it back.
  EXPECT_EQ(answer, 1);

  // While the results view is open the update waits: a box on the GUI thread.
  Select();
  // No result is installed here: the open results view alone is enough to make the callback ask.
  window->SetUiMode(kModeResults);
  answer = -1;
  test::BoxWatcher boxes;  // answers on the GUI thread: a box anywhere else would never be seen
  // The callback has to come from another thread while this one goes on serving events. The box
  // runs on the GUI thread, so joining straight away would leave both threads waiting for each
  // other.
  std::thread scanning([&] { answer = window->CanShutdownCallback(); });
  while (answer == -1) QApplication::processEvents(QEventLoop::AllEvents, 10);
  scanning.join();
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(boxes.captions, QStringList{"Scan in progress"});
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

TEST(MainFrameBehaviour, DoubleClickOnAFreePointTogglesMaximiseAndTheMinimumHolds) {
  CMainFrame window;
  window.CreateViews();
  window.CreateButtons();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The minimum applies to the whole window, so the margins are added to the smallest content.
  EXPECT_EQ(window.minimumSize(), QSize(980, 520).grownBy(window.Margins()));
  // A free point of the header, away from every control.
  const QPoint free = window.Client().topLeft() + QPoint(200, 50);
  // A child under the point would receive the double click in place of the window.
  ASSERT_EQ(window.childAt(free), nullptr);
  QTest::mouseDClick(&window, Qt::LeftButton, {}, free);
  (void)QTest::qWaitFor([&] { return window.isMaximized(); }, 1000);
  // The wait's own result is dropped because this check reports the failure.
  EXPECT_TRUE(window.isMaximized());
  // Worked out anew, because the client area may sit elsewhere in a maximised window.
  const QPoint again = window.Client().topLeft() + QPoint(200, 50);
  QTest::mouseDClick(&window, Qt::LeftButton, {}, again);
  (void)QTest::qWaitFor([&] { return !window.isMaximized(); }, 1000);
  EXPECT_FALSE(window.isMaximized());
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

using test::ThreadSession;

// Gives each index its own path and size, with a new group every 1000 files: index 1234 becomes
// \Found files\Group 1\file01234.jpg with 2234 bytes.
std::unique_ptr<CAbstractFile> FoundFileAt(int index) {
  auto file = std::make_unique<CAbstractFile>();
  file->SetPath(FormatString(u"\\Found files\\Group %d\\file%05d.jpg", index / 1000, index));
  file->size = 1000 + index;
  return file;
}

// Runs a real worker thread against the window. The worker appends files to the result and posts
// them as rows, then sends until it is stopped, so the mode switch at the end meets a thread that
// may be waiting for the GUI thread at that moment.
TEST(MainFrameView, AWorkersBatchesBecomeRowsAndASenderIsServedWhileTheSessionEnds) {
  CMainFrame window;
  window.CreateViews();
  window.CreateButtons();
  window.show();
  CPart part;
  window.State().SelectPartition(&part, u"Data", 1 << 30, nullptr);
  auto owned = std::make_unique<CScannerRezult>();
  // The session takes ownership of the result and the state that of the session. The plain
  // pointers kept here are valid until the switch to the start page frees both.
  CScannerRezult* scan = owned.get();
  scan->scanning = 1;
  auto session = std::make_unique<ThreadSession>(window.State().NewSessionGeneration(), std::move(owned));
  ThreadSession* running = session.get();
  const uint64_t generation = running->Generation();
  ASSERT_TRUE(window.State().InstallSession(std::move(session)));
  window.SetUiMode(kModeResults);

  // The session's worker posts its batches, then keeps sending until it is
  // told to stop: the window's end of the session serves it, joins it and
  // only then frees the result.
  constexpr int kFiles = 10000;
  std::atomic<int> served{0};
  running->thread = std::thread([&, generation] {
    // Ties this thread to the session's generation for as long as the worker runs.
    ScopedSessionGeneration bound(generation);
    for (int first = 0; first < kFiles; first += 500) {
      std::vector<CAbstractFile*> batch;
      for (int i = first; i < first + 500; ++i) {
        auto file = FoundFileAt(i);
        // The pointer is taken before the file is moved into the result. The result owns the file
        // from then on and is freed only after the worker is joined, so the batches may hold plain
        // pointers.
        batch.push_back(file.get());
        scan->AppendFile(std::move(file));
      }
      // The batch is captured by copy because the call runs later on the GUI thread, when this
      // round's vector is gone.
      window.State().Bridge()->Post([batch](MainFrameState& frame) { frame.AddFoundFilesToList(batch); });
    }
    while (!window.State().stopRequested.load())
      if (window.State().Bridge()->Send([&](MainFrameState&) { ++served; })) continue;
    // Lowered by the worker itself after its last send, just before it reports its return.
    scan->scanning = 0;
    running->returned = true;
  });
  // Waiting serves events, and that is what lets the 20 posted batches of 500 reach the list.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.View().Results().ListedFileCount() == size_t(kFiles); }, 10000))
      << window.View().Results().ListedFileCount();
  // Makes sure the worker has reached its sending loop before the session is ended.
  EXPECT_TRUE(QTest::qWaitFor([&] { return served.load() > 0; }, 10000));
  // Must return although the worker may be inside a send: if the switch joined the thread without
  // serving it, the test would hang here.
  window.SetUiMode(kModeNoDrive);
  EXPECT_GT(served.load(), 0);
  EXPECT_EQ(window.State().Mode(), kModeNoDrive);
  // From here on the pointers to the result and the session must not be used.
  EXPECT_EQ(window.State().CurrentResult(), nullptr);
  EXPECT_EQ(window.State().Session(), nullptr);
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

TEST(MainFrameView, NoticesShowTheirBoxes) {
  CMainFrame window;
  window.CreateViews();
  window.CreateButtons();
  window.show();
  // Has to exist before the notices are raised, since it is what answers their boxes.
  test::BoxWatcher boxes;
  window.State().ShowMessageNotice(u"No files", u"Nothing was found.");
  window.State().UiShowDiskGoneMessage();
  // Stops the test if a box is missing, because the lists are indexed next.
  ASSERT_EQ(boxes.captions.size(), 2);
  EXPECT_EQ(boxes.captions[0], "No files");
  EXPECT_EQ(boxes.texts[0], "Nothing was found.");
  // Only the presence of a text is checked, so its wording may change freely.
  EXPECT_FALSE(boxes.texts[1].isEmpty());
}

}  // namespace
}  // namespace qx
