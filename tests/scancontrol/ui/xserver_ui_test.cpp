// The scan-control windows in a real X server (Xvfb with openbox, the xcb
// platform): an image of a real 256 MiB FAT32 partition runs behind the
// progress dialog and its Cancel is pressed with a real pointer click from
// xdotool; the image notice is answered with a real key. Screenshots of the
// dialog and of the notice are kept beside the suite as test artefacts
// (progress_dialog.png, image_notice.png). Runs in the suite's second pass
// under Xvfb (tests/uikit/xvfb_suite.sh); skipped elsewhere.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <filesystem>

#include "platform/file/fault_injecting_file_system.h"
#include "scancontrol/ui/disk_image_ui.h"
#include "scancontrol/ui/profile.h"
#include "scancontrol/ui/up_dialog.h"
#include "storage/disks/disk.h"
#include "storage/disks/part.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/image/device_image.h"
#include "storage/image/raw_file_system.h"
#include "tests/scancontrol/ui/box_watcher.h"
#include "tests/scancontrol/ui/modal.h"
#include "tests/scancontrol/ui/ui_harness.h"

namespace qx::test {
namespace {

namespace fs = std::filesystem;

bool XServerWithXdotool() {
  return QGuiApplication::platformName() == QLatin1String("xcb") &&
         !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
}

void Xdotool(const QStringList& arguments) {
  ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0) << arguments.join(' ').toStdString();
  QTest::qWait(150);
}

void ClickAt(const QWidget* widget, QPoint point) {
  const QPoint global = widget->mapToGlobal(point);
  Xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
  Xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

// The whole screen, as a person would see it.
void Screenshot(const char* name) {
  const QString path = QStringLiteral(QX_UI_ARTEFACT_DIR "/") + QLatin1String(name);
  EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(path)) << path.toStdString();
}

constexpr uint64_t kBigPartitionBytes = 256ull << 20;

// An MBR disk of 260 MiB with a FAT32 partition of 256 MiB at sector 2048.
FixtureStatus BigFatDisk(std::string& path) {
  std::string folder;
  FixtureStatus made = CachedFixture(
      "scanui-fat32-256mib",
      [](const std::string& into) {
        const std::string part = into + "/part.img";
        FatOptions options;
        options.sizeBytes = kBigPartitionBytes;
        options.label = "QXBIG";
        FixtureStatus status = MakeFatImage(part, options, {{"DCIM/a.jpg", std::string(300000, 'j')},
                                                            {"letter.txt", "dear user\n"}});
        if (!status.ok()) return status;
        const std::string disk = into + "/disk.img";
        status = MakePartitionedImage(disk, 260ull << 20, PartitionTable::kMbr,
                                      {{2048, kBigPartitionBytes / 512, "c", ""}});
        if (status.ok()) status = WriteImageAt(disk, part, 2048 * 512);
        RemoveTree(part);
        // The free space as holes: the fixture keeps only what mkfs wrote.
        if (status.ok()) RunCommand({"fallocate", "--dig-holes", disk});
        return status;
      },
      folder);
  path = folder + "/disk.img";
  return made;
}

TEST(XServer, ImageOfA256MiBPartitionCancelledWithARealClick) {
  if (!XServerWithXdotool()) GTEST_SKIP() << "needs the xcb platform (an X server) and xdotool";
  std::string disk;
  QX_REQUIRE_FIXTURE(BigFatDisk(disk));
  QSettings(QStringLiteral("Zentavo"), QStringLiteral("Quarnex")).clear();
  TempDir dir("qx-scanui-x11");
  // The partition read through a disk that answers slowly, so that the
  // copy is still running when the user cancels.
  platform::FaultInjectingFileSystem slowDisk;
  slowDisk.SlowReads(std::chrono::milliseconds(5));
  std::unique_ptr<platform::File> device;
  ASSERT_TRUE(slowDisk.OpenReadOnly(disk, &device).ok());
  TSK_IMG_INFO* image = OpenDeviceImage(device, 512);
  ASSERT_NE(image, nullptr);
  {
    TSK_FS_INFO* info = OpenRawFileSystemOverSectors(image, 2048 * 512, kBigPartitionBytes / 512);
    ASSERT_NE(info, nullptr);
    CAbstractFileSystem partitionFs(info);
    TestHost host;
    host.setWindowTitle(QStringLiteral("Quarnex"));
    host.raise();
    host.activateWindow();
    // The window manager places the window first; the dialog is centred on it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    QTest::qWait(300);
    CDisk owner;
    CPart part;
    part.disk = &owner;
    part.displayName = u"QXBIG";
    host.frame.SelectPartition(&part, u"QXBIG", kBigPartitionBytes, &partitionFs);
    host.frame.SetUiMode(kModeProtection);
    const std::string out = dir.MakeSubdir("out");
    DiskImageCommandOptions options;
    options.pickPath = [&](QWidget*, const QString&) { return QString::fromStdString(out + "/big.dmg"); };
    bool cancelled = false;
    WhenModal<CUPDialog>([&](CUPDialog& dialog) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.Bar()->value() > 0; }, 20000));
      QTest::qWait(300);
      const QPoint offCentre = dialog.frameGeometry().center() - host.frameGeometry().center();
      EXPECT_LE(offCentre.manhattanLength(), 20);  // the two frames' decorations differ a little
      Screenshot("progress_dialog.png");
      ClickAt(dialog.CancelButton(), dialog.CancelButton()->rect().center());
      cancelled = dialog.Context().IsTerminating();
      EXPECT_EQ(dialog.StatusLine()->text(), QStringLiteral("Termination Initiated.."));
    });
    BoxWatcher boxes;
    QElapsedTimer clock;
    clock.start();
    OnDiskImageCommand(host, kCommandCreateImage, options);
    QTest::qWait(50);
    EXPECT_TRUE(cancelled);
    EXPECT_LT(clock.elapsed(), 15000);  // far less than the whole copy would take
    EXPECT_TRUE(fs::is_empty(out));
    EXPECT_TRUE(host.trayNotices.isEmpty());
    EXPECT_TRUE(boxes.captions.isEmpty());
    host.frame.SetUiMode(kModeNoDrive);
    part.disk = nullptr;
  }
  tsk_img_close(image);
}

TEST(XServer, TheImageNoticeAnsweredWithARealKey) {
  if (!XServerWithXdotool()) GTEST_SKIP() << "needs the xcb platform (an X server) and xdotool";
  std::string disk;
  QX_REQUIRE_FIXTURE(FatDiskImage(disk));
  QSettings(QStringLiteral("Zentavo"), QStringLiteral("Quarnex")).clear();
  TempDir dir("qx-scanui-x11");
  TestHost host;
  host.setWindowTitle(QStringLiteral("Quarnex"));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  QTest::qWait(300);
  ASSERT_TRUE(host.drives.AddDiskImage(disk));
  CPart* part = FatPartitionOf(*host.drives.allDisks[0]);
  ASSERT_NE(part, nullptr);
  host.Select(part);
  DiskImageCommandOptions options;
  options.pickPath = [&](QWidget*, const QString&) { return QString::fromStdString(dir.File("card.dmg")); };
  QString caption;
  WhenModal<MessageBoxDialog>([&](MessageBoxDialog& box) {
    caption = box.windowTitle();
    QTest::qWait(300);
    Screenshot("image_notice.png");
    Xdotool({QStringLiteral("key"), QStringLiteral("Return")});  // "OK", the default button
  });
  OnDiskImageCommand(host, kCommandCreateImage, options);
  EXPECT_EQ(caption, QStringLiteral("Your disk image is created"));
  EXPECT_TRUE(fs::exists(dir.File("card.dmg")));
  EXPECT_EQ(ProfileInt(kProfileNotShowImageNotice), 0);  // not ticked
}

}  // namespace
}  // namespace qx::test
