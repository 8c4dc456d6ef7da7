// The main window's protection screen in a real X server while a real
// vaultd (console mode, on a socket of its own) is stopped and started
// behind its back: a 300 MiB NTFS volume (above what the disk filter hides)
// on a loop device (ntfs-3g), listed among
// the machine's disks; xdotool clicks Protect on its row; then vaultd goes
// and comes back, and within the screen's refresh the screen, the switch
// and the main menu say what the service really does. Screenshots kept in
// QX_SCREENSHOT_DIR. Needs root (loop devices, FUSE, vaultd); skipped elsewhere.
#include <gtest/gtest.h>
#include <signal.h>

#include <QAction>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#pragma push_macro("slots")
#undef slots
#include "protection/service.h"
#include "protection/ui/protect_screen.h"
#pragma pop_macro("slots")

#include "app/main/list_drive.h"
#include "app/main/main_frame.h"
#include "main_frame_xserver.h"
#include "storage/disks/disk.h"
#include "storage/disks/part.h"
#include "tests/support/support.h"
#include "tests/support/vaultd_volume.h"

namespace qx::test {
namespace {

using namespace std::chrono_literals;
constexpr auto kBound = 60s;

CPart* MountedAt(CMainFrame& window, const std::string& root) {
  for (const auto& disk : window.Drives().allDisks)
    for (CPart* part : disk->Partitions())
      if (part->mountPath == root) return part;
  return nullptr;
}

TEST(ProtectWindowXServer, TheProtectionScreenFollowsVaultdStoppedAndStartedAgain) {
  if (!XServerWithXdotool()) GTEST_SKIP() << "needs the xcb platform (an X server) and xdotool";
  VaultdTestVolume disk("qx-protect-window");
  QX_REQUIRE_FIXTURE(disk.Make("300M", VaultdTestVolume::Kind::kNtfs));
  ASSERT_TRUE(disk.StartVaultd(VAULTD_PATH, kBound));

  CServiceOptions options;
  options.socketPath = disk.socket();
  FakeTray tray;
  MainFrameSeams seams;
  seams.tray = &tray;
  seams.machineDisks = true;
  std::unique_ptr<CMainFrame> window = StartMainWindow(seams, std::make_unique<CService>(options));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return MountedAt(*window, disk.root()) != nullptr; }, 20000))
      << "the mounted test volume is not listed";
  CPart* part = MountedAt(*window, disk.root());
  ASSERT_TRUE(part->CanBeProtected())
      << "read-only " << part->readOnly << ", volume " << part->volumeInterfacePath << ", guid "
      << part->volumeGuidPath << ", file system " << (part->fileSystem.fsInfo != nullptr);
  window->raise();
  window->activateWindow();
  CListDrive* list = window->DriveList();
  list->expandAll();
  const QModelIndex row = list->IndexOf(part);
  ASSERT_TRUE(row.isValid());
  list->scrollTo(row);
  QTest::qWait(300);

  // Protect, clicked on the partition's row by the X server: the service
  // runs, so no box offers to start it.
  const QRect rect = list->RowRect(part);
  const QPoint protect = list->viewport()->mapToGlobal(QPoint(rect.right() - 160, rect.center().y()));
  Xdotool({QStringLiteral("mousemove"), QString::number(protect.x()), QString::number(protect.y())});
  Xdotool({QStringLiteral("click"), QStringLiteral("1")});
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->State().Mode() == kModeProtection; }, 10000));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  ASSERT_NE(window->ProtectScreen(), nullptr);
  auto* screen = qobject_cast<CProtectScreen*>(window->ProtectScreen()->Widget());
  ASSERT_NE(screen, nullptr);
  screen->SetCountsInterval(200);
  const auto menuText = [&] { return window->MenuAction(window->MainMenu(), 1017)->text(); };
  const auto waitFor = [&](const std::function<bool()>& done) { return QTest::qWaitFor(done, 20000); };
  ASSERT_TRUE(waitFor([&] { return screen->ServiceState() == CProtectScreen::ServiceShown::kRunning; }));
  EXPECT_TRUE(waitFor([&] { return menuText() == QStringLiteral("Disable data protection"); }));
  Screenshot(*window, QStringLiteral("protect-window-service-running.png"));

  // Stopped behind the window's back.
  disk.StopVaultd(SIGTERM, kBound);
  EXPECT_TRUE(waitFor([&] { return screen->ServiceState() == CProtectScreen::ServiceShown::kStopped; }))
      << "the screen still shows the stopped service as running";
  EXPECT_FALSE(screen->Configuration().isActive);
  EXPECT_TRUE(waitFor([&] { return menuText() == QStringLiteral("Enable data protection"); }))
      << menuText().toStdString();
  Screenshot(*window, QStringLiteral("protect-window-service-stopped.png"));

  // Started again.
  ASSERT_TRUE(disk.StartVaultd(VAULTD_PATH, kBound));
  EXPECT_TRUE(waitFor([&] { return screen->ServiceState() == CProtectScreen::ServiceShown::kRunning; }))
      << "the screen still shows the started service as not running";
  EXPECT_TRUE(waitFor([&] { return menuText() == QStringLiteral("Disable data protection"); }))
      << menuText().toStdString();
  Screenshot(*window, QStringLiteral("protect-window-service-started-again.png"));

  window->SetUiMode(kModeNoDrive);
  window.reset();
  disk.StopVaultd(SIGTERM, kBound);
}

}  // namespace
}  // namespace qx::test
