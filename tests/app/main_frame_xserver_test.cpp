// The main window in a real X server (Xvfb, 1920 x 1080, openbox), the way a
// user meets it: the start page with the fixture's rows and the disk-filter
// notice, the results view of a loaded scan and the recovery view, each kept
// as a screenshot of the screen in QX_SCREENSHOT_DIR; then xdotool drags the
// window by a free point and double-clicks it, and the window system's
// geometry is read. Runs in the suite's pass under Xvfb (xvfb_suite.sh);
// skipped elsewhere.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QStandardPaths>
#include <QTest>
#include <memory>

#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/main/list_drive.h"
#include "app/main/main_frame.h"
#include "drive_fixtures.h"
#include "main_frame_fakes.h"
#include "main_frame_xserver.h"
#include "platform/block_devices.h"
#include "scancontrol/scan/headless_scan.h"
#include "scancontrol/session/save_session.h"
#include "scancontrol/session/session_commands.h"
#include "scancontrol/ui/column_tree_ctrl.h"
#include "scancontrol/ui/scan_ui_view.h"
#include "storage/disks/disk.h"
#include "storage/disks/part.h"
#include "storage/model/scanner_rezult.h"
#include "tests/app/drive_list_wait.h"
#include "tests/platform/fake_sysfs.h"
#include "tests/scancontrol/ui/box_watcher.h"
#include "tests/support/support.h"
#include "uikit/base/skin_registry.h"
#include "uikit/html/html_static.h"

namespace qx {
namespace {

// The window as the X server places it: xdotool's --shell geometry.
QRect XGeometry(const QWidget& window) {
  const QString shell =
      Xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(window.winId())});
  QRect rect;
  for (const QString& line : shell.split('\n')) {
    const QStringList pair = line.split('=');
    if (pair.size() != 2) continue;
    const int value = pair[1].toInt();
    if (pair[0] == "X") rect.moveLeft(value);
    if (pair[0] == "Y") rect.moveTop(value);
    if (pair[0] == "WIDTH") rect.setWidth(value);
    if (pair[0] == "HEIGHT") rect.setHeight(value);
  }
  return rect;
}

int Colours(const QImage& image) {
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
  return int(colours.size());
}

// The colour at a point of the content (client coordinates) of a shot.
QColor At(const CMainFrame& window, const QImage& shot, int x, int y) {
  const QPoint content = window.Client().topLeft();
  return shot.pixelColor(content.x() + x, content.y() + y);
}

TEST(MainFrameXServer, StartPageResultsAndRecoveryOnTheScreen) {
  if (!XServerWithXdotool()) GTEST_SKIP() << "needs the xcb platform (an X server) and xdotool";
  std::string disk, samples;
  QX_REQUIRE_FIXTURE(test::FilterDiskImage(test::kFilter451, disk));
  QX_REQUIRE_FIXTURE(test::ScanSampleImage(samples));
  // A scan of the sample volume by the program's own workers, saved as the
  // program saves one.
  test::TempDir folder("qx-mainwin-shots");
  const std::string saved = folder.Path() + "/samples.qxwscan";
  ASSERT_NO_FATAL_FAILURE(SaveSampleScan(samples, saved));

  test::FakeTray tray;
  std::unique_ptr<CMainFrame> window = StartWindow(tray);
  ASSERT_TRUE(window->Drives().AddDiskImage(disk));
  ASSERT_TRUE(window->Drives().AddDiskImage(samples));
  ASSERT_TRUE(test::RefreshDriveListAndWait(*window));
  window->DriveList()->expandAll();

  // 1. The start page: the disk with its 300 MiB partition, and the notice
  // of what the filter hides (three rows of that disk, and the 40 MiB
  // sample volume, whose disk goes with it).
  ASSERT_TRUE(window->DiskFilterLink()->isVisible());
  EXPECT_TRUE(window->DiskFilterLink()->HtmlText().startsWith("4 item(s) hidden"))
      << window->DiskFilterLink()->HtmlText().toStdString();
  EXPECT_EQ(window->DriveList()->RowCount(), 2);
  const QImage start = Screenshot(*window, QStringLiteral("main-start-page.png"));
  EXPECT_GT(Colours(start), 150);
  const int R = window->Client().width();
  EXPECT_EQ(At(*window, start, 400, 64), QColor(227, 225, 224));  // the header's lines
  EXPECT_EQ(At(*window, start, R - 124, 30), QColor(227, 225, 224));
  EXPECT_EQ(At(*window, start, 400, 40), QColor(253, 253, 250));   // the header's background

  // 2. The results view of the loaded scan.
  ASSERT_EQ(OpenSavedScan(window->State(), window->Drives(), saved), LoadSessionOutcome::kLoaded);
  EXPECT_EQ(window->State().Mode(), kModeResults);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->View().Results().ListedFileCount() > 0; }, 5000));
  EXPECT_TRUE(window->findChild<QWidget*>(QStringLiteral("recover"))->isVisible());
  const QImage results = Screenshot(*window, QStringLiteral("main-results.png"));
  EXPECT_GT(Colours(results), 150);
  EXPECT_EQ(At(*window, results, R - 177, 100), QColor(44, 124, 201));  // the finished band
  EXPECT_EQ(At(*window, results, 230, 300), QColor(253, 253, 250));     // left of the results tree

  // 3. The recovery view, two of five files copied.
  CScannerRezult* result = window->State().CurrentResult();
  ASSERT_NE(result, nullptr);
  result->recovering = 1;
  result->filesToRecover = 5;
  result->filesRecovered = 2;
  window->SetUiMode(kModeRecovery);
  window->State().progressTotal = 5;
  window->State().progressPos = 2;
  window->update();
  const QImage recovery = Screenshot(*window, QStringLiteral("main-recovery.png"));
  EXPECT_GT(Colours(recovery), 100);
  // Two fifths of the band carry the stripes, the rest is still plain.
  const int done = (R - 2) * 2 / 5;
  int striped = 0, after = 0, plainAfter = 0;
  for (int x = 2; x < R - 2; ++x) {
    const bool plain = At(*window, recovery, x, 120) == QColor(243, 242, 241);
    if (x < done - 2 && !plain) ++striped;
    if (x > done + 2) {
      ++after;
      if (plain) ++plainAfter;
    }
  }
  EXPECT_GT(striped, done / 4);
  EXPECT_EQ(plainAfter, after);
  result->recovering = 0;
  window->SetUiMode(kModeNoDrive);
}

// One click (xdotool's press and release) in the expand zone of a disk row
// opens it, showing its partitions with their buttons; another closes it.
TEST(MainFrameXServer, OneClickInTheExpandZoneOfADiskRowOpensIt) {
  if (!XServerWithXdotool()) GTEST_SKIP() << "needs the xcb platform (an X server) and xdotool";
  std::string disk;
  QX_REQUIRE_FIXTURE(test::FilterDiskImage(test::kFilter451, disk));
  test::FakeTray tray;
  std::unique_ptr<CMainFrame> window = StartWindow(tray);
  ASSERT_TRUE(window->Drives().AddDiskImage(disk));
  ASSERT_TRUE(test::RefreshDriveListAndWait(*window));
  CListDrive* list = window->DriveList();
  CDisk* image = nullptr;
  for (const auto& each : window->Drives().allDisks)
    if (each->isImage) image = each.get();
  ASSERT_NE(image, nullptr);
  CPart* shown = nullptr;
  for (CPart* part : image->Partitions())
    if (list->IndexOf(part).isValid()) shown = part;
  ASSERT_NE(shown, nullptr) << "the disk's 300 MiB partition has no row";
  const QModelIndex row = list->IndexOf(image);
  list->collapse(row);  // as a new user meets it
  QTest::qWait(200);
  ASSERT_FALSE(list->isExpanded(row));
  const QRect rect = list->RowRect(image);
  const QPoint zone = list->viewport()->mapToGlobal(QPoint(rect.left() + 120, rect.center().y()));
  const QString x = QString::number(zone.x()), y = QString::number(zone.y());
  Xdotool({QStringLiteral("mousemove"), x, y});
  Xdotool({QStringLiteral("click"), QStringLiteral("1")});
  EXPECT_TRUE(QTest::qWaitFor([&] { return list->isExpanded(row); }, 3000)) << "one click did not open the row";
  EXPECT_EQ(list->RowRect(shown).top(), list->RowRect(image).bottom() + 1);
  Screenshot(*window, QStringLiteral("main-disk-row-opened.png"));
  // Half a second later (not a double click), the next click closes it.
  QTest::qWait(600);
  Xdotool({QStringLiteral("click"), QStringLiteral("1")});
  EXPECT_TRUE(QTest::qWaitFor([&] { return !list->isExpanded(row); }, 3000)) << "one click did not close the row";
}

// How long the GUI thread went without handling a 10 ms timer: the longest
// time one event (or a run of them) held it, plus the system's own delays.
class Heartbeat {
 public:
  Heartbeat() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.elapsed();
      if (last_ >= 0) longest_ = std::max(longest_, now - last_);
      last_ = now;
    });
  }
  void Start() {
    longest_ = 0;
    last_ = -1;
    clock_.start();
    timer_.start();
  }
  qint64 Longest() const { return longest_; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = -1;
  qint64 longest_ = 0;
};

// Runs the event loop (which waits for events as the program's does) until
// `done` holds or `bound` passes.
bool LoopUntil(const std::function<bool()>& done, int boundMs) {
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  poll.start(20);
  QTimer::singleShot(boundMs, &loop, &QEventLoop::quit);
  if (!done()) loop.exec();
  return done();
}

// A machine whose one disk (the filter fixture's image) has its 300 MiB
// FAT32 partition mounted read-write, and a protection service that
// protects it but takes 2 s over every answer. The partition shows the
// protection overlay once the list is filled and the service answered,
// without the protection screen ever opened, and meanwhile the GUI thread
// is never held.
TEST(MainFrameXServer, AProtectedPartitionShowsItsOverlayFromTheStartWhileTheServiceTakesItsTime) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs the xcb platform (an X server)";
  std::string image;
  QX_REQUIRE_FIXTURE(test::FilterDiskImage(test::kFilter451, image));
  test::FakeSysfs sysfs;
  test::TempDir dev("qx-overlay-dev");
  const std::filesystem::path diskDir = sysfs.AddDisk(
      "sdq", std::filesystem::file_size(image) / 512, "pci0000:00/0000:00:1f.2/ata3/host2/target2:0:0/2:0:0:0", 8, 32);
  sysfs.AddPartition(diskDir, "sdq1", 1, 2048, 300 * 2048);
  test::FakeSysfs::Write(diskDir / "sdq1" / "dev", "8:33\n");
  std::filesystem::create_symlink(image, dev.File("sdq"));
  const std::string mount = dev.MakeSubdir("data");
  const std::string mountInfo = dev.File("mountinfo");
  test::WriteFile(mountInfo, "40 27 8:33 / " + mount + " rw,relatime - vfat " + dev.File("sdq1") + " rw\n");
  platform::SysfsBlockDeviceEnumerator enumerator(sysfs.root(), dev.Path(), nullptr);

  test::FakeTray tray;
  MainFrameSeams seams;
  seams.tray = &tray;
  seams.disks = &enumerator;
  seams.mountInfoPath = mountInfo;
  seams.deviceUdev = false;
  auto owned = std::make_unique<test::SlowProtectingService>(std::chrono::milliseconds(2000));
  test::SlowProtectingService* service = owned.get();
  std::unique_ptr<CMainFrame> window = StartMainWindow(seams, std::move(owned));
  bool refreshed = false;
  QObject::connect(window.get(), &CMainFrame::driveListRefreshed, window.get(), [&] { refreshed = true; });
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  ASSERT_TRUE(LoopUntil([&] { return refreshed; }, 10000)) << "the disk list was never read";
  CPart* part = nullptr;
  for (const auto& disk : window->Drives().allDisks)
    for (CPart* each : disk->Partitions())
      if (each->mountPath == mount) part = each;
  ASSERT_NE(part, nullptr) << "no partition mounted at " << mount;
  ASSERT_TRUE(part->CanBeProtected());
  CListDrive* list = window->DriveList();
  ASSERT_TRUE(list->IndexOf(part).isValid());
  list->expand(list->IndexOf(part->disk));

  // From the filled list to the answer, the list is painted every 50 ms,
  // as a user moving the mouse over it would have it.
  Heartbeat heartbeat;
  heartbeat.Start();
  QTimer repaint;
  QObject::connect(&repaint, &QTimer::timeout, [&] { list->viewport()->update(); });
  repaint.start(50);
  const bool answered = LoopUntil([&] { return part->protectionConf.has_value(); }, 15000);
  LoopUntil([] { return false; }, 300);  // the answer painted
  repaint.stop();
  ASSERT_TRUE(answered) << "the protection state was never read";
  EXPECT_TRUE(part->protectionConf->isActive);
  EXPECT_GE(service->confQuestions.load(), 1);
  // The service takes 2 s per answer: a GUI thread that asked it would have
  // gone 2 s without a heartbeat. The goal is under 50 ms; the bound leaves
  // room for a loaded machine's scheduling and still tells a wait apart.
  RecordProperty("longest_gui_gap_ms", int(heartbeat.Longest()));
  std::printf("longest GUI-thread gap while the service answered: %lld ms\n", (long long)heartbeat.Longest());
  EXPECT_LT(heartbeat.Longest(), 400) << "the GUI thread was held";

  // The overlay (PNG 389) is drawn at the partition's picture, and nothing
  // else of the list depends on it.
  const QImage with = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const std::optional<VolumeProtectionConf> state = part->protectionConf;
  part->protectionConf.reset();
  const QImage without = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  part->protectionConf = state;
  const QRect row = list->RowRect(part);
  const QSize overlay = SkinRegistry::Shared().Png(389).size();
  ASSERT_FALSE(overlay.isEmpty());
  const QRect place(QPoint(row.left() + 78 - overlay.width(), row.top() + 48 - overlay.height()), overlay);
  int inside = 0, outside = 0;
  for (int y = 0; y < with.height(); ++y)
    for (int x = 0; x < with.width(); ++x)
      if (with.pixel(x, y) != without.pixel(x, y)) ++(place.contains(x, y) ? inside : outside);
  EXPECT_GT(inside, overlay.width() * overlay.height() / 8) << "no overlay at the partition's picture";
  EXPECT_EQ(outside, 0);
  list->viewport()->update();
  Screenshot(*window, QStringLiteral("main-protected-overlay.png"));
}

TEST(MainFrameXServer, DragDoubleClickAndGeometryThroughTheWindowSystem) {
  if (!XServerWithXdotool()) GTEST_SKIP() << "needs the xcb platform (an X server) and xdotool";
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  if (screen.size() != QSize(1920, 1080)) GTEST_SKIP() << "needs a 1920 x 1080 screen";
  test::FakeTray tray;
  std::unique_ptr<CMainFrame> window = StartWindow(tray);
  const QMargins margins = window->Margins();

  // Centred, 1344 x 648 of content, as the window system has it.
  const QRect placed = XGeometry(*window);
  const QRect content = placed.marginsRemoved(margins);
  EXPECT_EQ(content.size(), QSize(1344, 648));
  EXPECT_EQ(content.center(), screen.center());

  // A drag from a free point of the header moves the window.
  const QPoint free = window->mapToGlobal(window->Client().topLeft() + QPoint(220, 40));
  ASSERT_EQ(window->childAt(window->mapFromGlobal(free)), nullptr);
  Xdotool({"mousemove", QString::number(free.x()), QString::number(free.y())});
  Xdotool({"mousedown", "1"});
  for (int step = 0; step < 6; ++step) Xdotool({"mousemove_relative", "--", "15", "-10"});
  Xdotool({"mouseup", "1"});
  QTest::qWait(300);
  const QRect moved = XGeometry(*window);
  EXPECT_NE(moved.topLeft(), placed.topLeft());
  EXPECT_EQ(moved.size(), placed.size());
  EXPECT_LT((moved.topLeft() - placed.topLeft() - QPoint(90, -60)).manhattanLength(), 30)
      << moved.x() << "," << moved.y() << " from " << placed.x() << "," << placed.y();

  // A double click there maximises to the whole screen; another restores.
  const QPoint again = window->mapToGlobal(window->Client().topLeft() + QPoint(220, 40));
  Xdotool({"mousemove", QString::number(again.x()), QString::number(again.y())});
  Xdotool({"click", "--repeat", "2", "--delay", "60", "1"});
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->isMaximized(); }, 3000));
  QTest::qWait(300);
  EXPECT_EQ(XGeometry(*window), screen);
  Screenshot(*window, QStringLiteral("main-maximised.png"));
  const QPoint inside = window->mapToGlobal(window->Client().topLeft() + QPoint(220, 40));
  Xdotool({"mousemove", QString::number(inside.x()), QString::number(inside.y())});
  Xdotool({"click", "--repeat", "2", "--delay", "60", "1"});
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isMaximized(); }, 3000));
  QTest::qWait(300);
  EXPECT_EQ(XGeometry(*window).size(), placed.size());
}

// A maximised window stays maximised through a recovery, its finish box and
// its balloon, with the results' columns where they were; the shot of the
// window after it is kept (main-maximised-after-recovery.png).
TEST(MainFrameXServer, AMaximisedWindowStaysMaximisedThroughARecoveryWithItsColumnsInView) {
  if (!XServerWithXdotool()) GTEST_SKIP() << "needs the xcb platform (an X server) and xdotool";
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  std::string samples;
  QX_REQUIRE_FIXTURE(test::ScanSampleImage(samples));
  test::TempDir folder("qx-mainwin-maximised");
  const std::string saved = folder.Path() + "/samples.qxwscan";
  ASSERT_NO_FATAL_FAILURE(SaveSampleScan(samples, saved));
  test::FakeTray tray;
  std::unique_ptr<CMainFrame> window = StartWindow(tray);
  ASSERT_TRUE(window->Drives().AddDiskImage(samples));
  ASSERT_EQ(OpenSavedScan(window->State(), window->Drives(), saved), LoadSessionOutcome::kLoaded);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->View().Results().ListedFileCount() > 0; }, 5000));
  window->showMaximized();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->isMaximized(); }, 3000));
  QTest::qWait(300);
  ASSERT_EQ(XGeometry(*window), screen);
  QHeaderView* header = window->ResultsTree()->Tree()->header();
  std::vector<int> columns;
  for (int section = 0; section < header->count(); ++section) columns.push_back(header->sectionViewportPosition(section));

  window->SetRecoveryFolderText(QString::fromStdString(folder.MakeSubdir("out")));
  window->SetAllChecks(1);
  test::BoxWatcher boxes({{0, false}});  // "Yes" to any question, "OK" to the finish
  window->OnButtonClicked(window->findChild<QWidget*>(QStringLiteral("recover")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.captions.contains("Data recovery finished"); }, 30000))
      << boxes.captions.join(", ").toStdString();
  EXPECT_EQ(window->State().Mode(), kModeResults);
  QTest::qWait(300);
  EXPECT_TRUE(window->isMaximized());
  EXPECT_EQ(XGeometry(*window), screen);
  std::vector<int> after;
  for (int section = 0; section < header->count(); ++section) after.push_back(header->sectionViewportPosition(section));
  EXPECT_EQ(after, columns);
  const QImage shot = Screenshot(*window, QStringLiteral("main-maximised-after-recovery.png"));
  // No band of black where the shadow's margin was: the content fills the screen.
  int black = 0;
  for (int x = 0; x < shot.width(); x += 4)
    for (int y : {0, 2, shot.height() - 3, shot.height() - 1})
      if (qGray(shot.pixel(x, y)) < 16) ++black;
  EXPECT_EQ(black, 0);
  window->SetUiMode(kModeNoDrive);
}

}  // namespace
}  // namespace qx
