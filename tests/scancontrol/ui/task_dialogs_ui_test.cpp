// The long tasks under the progress dialog on a plain host: the quick
// scan's stop wait ("Quick Scan", "Canceling scan..."), a recovery with its
// title, its cancel and its finish notice, and the lost-partition search of
// its command with the disk's name and size in the title.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <thread>

#include "platform/text/text_codec.h"
#include "scancontrol/recovery/recover_thread.h"
#include "scancontrol/scan/keep_awake.h"
#include "scancontrol/scan/scan_environment.h"
#include "scancontrol/ui/task_dialogs.h"
#include "scancontrol/ui/up_dialog.h"
#include "session/walk_state.h"
#include "storage/disks/disk.h"
#include "storage/disks/part.h"
#include "storage/model/scanner_rezult.h"
#include "storage/text/format_string.h"
#include "storage/text/size_text.h"
#include "tests/scancontrol/ui/modal.h"
#include "tests/scancontrol/ui/ui_harness.h"
#include "tests/storage/fsscan/raw_image.h"

namespace qx::test {
namespace {

// Acquire() answers false, so the search test below runs with no hold on the machine's sleep, and
// Release() has nothing to undo.
class NoInhibitor final : public SleepInhibitor {
 public:
  bool Acquire() override { return false; }
  void Release() override {}
};

TEST(TaskDialogs, TheQuickScansStopWaitShowsUntilTheWalkHasStopped) {
  TestHost host;
  // Both flags are set before the thread starts: the walk must already count as running when
  // StopQuickScan() is called, and a stale stop request would let the thread's loop end at once.
  WalkRunning() = 1;
  WalkStopRequested() = 0;
  std::thread walk([] {
    while (!WalkStopRequested().load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The delay also keeps the walk running after the request, which gives the hook below time to
    // read the open dialog.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the walk takes a while to notice
    WalkRunning() = 0;
  });
  QString title, status;
  // Set up before StopQuickScan(), which does its waiting inside the call. The title is read at
  // once, but the status line may still be empty then, so its text is waited for.
  WhenModal<CUPDialog>([&](CUPDialog& dialog) {
    title = dialog.windowTitle();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.StatusLine()->text().isEmpty(); }, 5000));
    status = dialog.StatusLine()->text();
    EXPECT_FALSE(dialog.CancelButton()->isEnabled());
  });
  // The thread leaves its loop only on a stop request, so join() below returns only because this
  // call raises one.
  StopQuickScan(&host.frame);
  walk.join();
  EXPECT_EQ(WalkRunning().load(), 0);
  EXPECT_EQ(title, QStringLiteral("Quick Scan"));
  EXPECT_EQ(status, QStringLiteral("Canceling scan..."));
  // The flag outlives this test; left set, it would reach the next user of the walk state as a
  // request to stop.
  WalkStopRequested() = 0;
}

TEST(TaskDialogs, ARecoveryRunsUnderItsDialogAndEndsWithTheFinishNotice) {
  TempDir dir("qx-scanui-recover");
  std::unique_ptr<RawImage> raw = MakeRawImage(dir.File("source.img"), 1 << 20, 3);
  ASSERT_TRUE(raw->fs);
  TestHost host;
  CDisk disk;
  CPart part;
  part.disk = &disk;
  part.displayName = u"Card";
  host.frame.SelectPartition(&part, u"Card", 1 << 20, raw->fs.get());
  host.frame.SetUiMode(kModeProtection);
  auto result = std::make_unique<CScannerRezult>();
  // The sizes fill their runs exactly at 512 bytes a unit: 16 * 512 = 8192 here and 4 * 512 = 2048
  // for the second file.
  auto firstFile = MakePlacedFile(u"\\Found files\\a.bin", {{8, 16}}, 8192);
  auto secondFile = MakePlacedFile(u"\\Found files\\b.bin", {{100, 4}}, 2048);
  // Plain pointers are kept because AppendFile() takes over the files; they stay valid as long as
  // the result does.
  CAbstractFile* first = firstFile.get();
  CAbstractFile* second = secondFile.get();
  result->AppendFile(std::move(firstFile));
  result->AppendFile(std::move(secondFile));
  first->checked = second->checked = 1;
  // Built before the result is moved into the frame: after the move result.get() would be null.
  // The request owns nothing, so the frame has to keep this result until the recovery ends.
  RecoveryRequest request{result.get(), raw->fs.get(), {first, second}, dir.MakeSubdir("rescued")};
  host.frame.SetCurrentResult(std::move(result));
  DialogSpy spy(nullptr);
  EXPECT_EQ(RunRecoveryDialog(host, request), UPWorkerFailed);  // the worker always answers false
  // The notice may arrive after the dialog has returned, so it is waited for, not read at once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !host.trayNotices.isEmpty(); }, 5000));
  EXPECT_EQ(ReadFile(request.destination + "/Found files/a.bin"), raw->Expected(*first->place, first->size));
  EXPECT_EQ(ReadFile(request.destination + "/Found files/b.bin"), raw->Expected(*second->place, second->size));
  EXPECT_EQ(spy.title, QStringLiteral("Recover"));
  EXPECT_FALSE(spy.cancelEnabled);      // not as it opens ...
  EXPECT_TRUE(spy.cancelEnabledAtEnd);  // ... the worker allows it
  EXPECT_EQ(host.trayNotices.value(0),
            QStringLiteral("Data recovery finished: Quarnex finished recovery. Click here to see the recovery results."));
  EXPECT_EQ(host.sound.plays, 1);
  EXPECT_EQ(host.frame.CurrentResult()->recovering.load(), 0u);
  // The host was declared before the part and the disk and so is destroyed after them; the session
  // is ended here while both still exist.
  host.frame.SetUiMode(kModeNoDrive);
  part.disk = nullptr;
}

TEST(TaskDialogs, ThePartitionSearchCommandsDialogNamesTheDisk) {
  std::string image;
  QX_REQUIRE_FIXTURE(FatDiskImage(image));
  TestHost host;
  ASSERT_TRUE(host.drives.AddDiskImage(image));
  CDisk& disk = *host.drives.allDisks[0];
  host.Select(disk.wholeDisk.get());
  // Each of these three is handed the one before it, so they are declared in this order and
  // destroyed in the reverse one.
  NoInhibitor inhibitor;
  KeepAwake keepAwake(inhibitor);
  ScanEnvironment env(host.frame, keepAwake);
  DialogSpy spy(nullptr);
  EXPECT_EQ(RunPartitionSearchDialog(host, env), UPWorkerSucceeded);
  EXPECT_EQ(spy.title, QString::fromStdU16String(FormatString(u"Quarnex is scanning '%s' (%s)", disk.friendlyName,
                                                          FormatSizeTextDecimal(disk.geometry.diskSize))));
  EXPECT_TRUE(spy.cancelEnabled);
  EXPECT_EQ(host.driveListRedraws, 1);
}

}  // namespace
}  // namespace qx::test
