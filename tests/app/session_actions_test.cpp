// The main window's commands and the end of a session on a live window over
// real disk images: the drive rows' methods menu, ConfirmEndSession and
// EndSession with a working scan thread, protection toggles, quitting from
// the tray, Recover's checks before the copy, and opening a recovered file.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QSettings>
#include <QUrl>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "app/main/list_drive.h"
#include "app/windows/log_view_wnd.h"
#include "platform/file/fault_injecting_file_system.h"
#include "platform/text/text_codec.h"
#include "common/text/ui_strings.h"
#include "scancontrol/scan/headless_scan.h"
#include "scancontrol/scan/scan_session.h"
#include "scancontrol/session/data_folder.h"
#include "scancontrol/ui/column_tree_ctrl.h"
#include "scancontrol/ui/profile.h"
#include "storage/disks/disk.h"
#include "storage/disks/drive_route.h"
#include "storage/fsscan/recovery_texts.h"
#include "storage/model/saved_scan.h"
#include "storage/text/format_string.h"
#include "storage/text/size_text.h"
#include "tests/app/actions_test_support.h"
#include "tests/scancontrol/ui/box_watcher.h"
#include "tests/scancontrol/ui/ui_harness.h"
#include "tests/support/held_reads.h"
#include "tests/support/support.h"
#include "uikit/controls/skin_edit.h"

namespace qx::test {
namespace {

using ActionsWindow = MainWindowTest;

class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> urls;
 public slots:
  void handle(const QUrl& url) { urls << url; }
};

// The desktop's file manager on a bus of the test's own, taking its time:
// it answers each ShowItems only when the test says so.
class SlowFileManager : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  QList<QDBusMessage> calls;
  void FailAll(QDBusConnection& bus) {
    for (const QDBusMessage& call : calls) bus.send(call.createErrorReply(QDBusError::Failed, "no file manager"));
  }
 public slots:
  Q_SCRIPTABLE void ShowItems(const QStringList&, const QString&) {
    setDelayedReply(true);
    calls << message();
  }
};

class FakeService final : public ServiceClient {
 public:
  int openHandleViaService(const std::string&) override { return -1; }
  bool isConnected() override { return connected.load(); }
  std::optional<VolumeProtectionConf> getConfForVolume(const std::string&) override { return std::nullopt; }
  VaultInfo retrieveVaultInfo(const std::string&, const std::string&) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(answerDelayMs.load()));
    VaultInfo info;
    info.deletedFiles = deletedFiles.load();
    return info;
  }
  std::atomic<int> answerDelayMs{0};
  std::atomic<uint32_t> deletedFiles{0};
  VaultRecordList enumVaultRecords(const std::string&) override { return VaultRecordList::Failed("fake"); }
  std::atomic<bool> connected{false};
};

// A window with the FAT32 disk image attached and its FAT partition.
class ActionsImage : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    const FixtureStatus made = FatDiskImage(image);
    if (!made.ok()) GTEST_SKIP() << made.message;
    ASSERT_TRUE(window->Drives().AddDiskImage(image));
    for (const auto& owned : window->Drives().allDisks)
      if (owned->isImage) disk = owned.get();
    ASSERT_NE(disk, nullptr);
    fat = FatPartitionOf(*disk);
    ASSERT_NE(fat, nullptr);
  }
  void SelectFat() {
    window->SetUiMode(kModeNoDrive);
    SelectScanPartition(window->State(), *fat);
    window->SetUiMode(kModeProtection);
  }
  // A result of `count` placed files, current in the results view of the
  // FAT partition.
  CScannerRezult* FatResult(uint32_t kind, int count) {
    SelectFat();
    auto result = std::make_unique<CScannerRezult>();
    result->kind = kind;
    for (int i = 0; i < count; ++i)
      result->AppendFile(MakePlacedFile(u"\\found\\f" + std::u16string(1, char16_t(u'0' + i)) + u".bin", {{0, 1}}, 512));
    CScannerRezult* raw = result.get();
    window->State().SetCurrentResult(std::move(result));
    window->SetUiMode(kModeResults);
    window->RebuildResultsList();
    return raw;
  }

  std::string image;
  CDisk* disk = nullptr;
  CPart* fat = nullptr;
};

TEST_F(ActionsImage, TheMethodsMenuOfADiskAndOfAPartitionAndTheLastSessionItem) {
  struct Case {
    const char* what;
    CAbstract* row;
    bool partitionSearch;
    int sessionAgeSeconds;  // -1: no automatic file
  } cases[] = {
      {"disk row", disk, true, -1},
      {"partition row", fat, false, -1},
      {"partition row with a session of 3 hours", fat, false, 3 * 3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window->SetUiMode(kModeNoDrive);
    const std::string session = AutomaticSessionPath(*fat);
    std::filesystem::remove(session);
    if (c.sessionAgeSeconds >= 0) {
      std::filesystem::create_directories(std::filesystem::path(session).parent_path());
      std::ofstream(session) << "saved";
      std::filesystem::last_write_time(
          session, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(c.sessionAgeSeconds));
    }
    std::vector<std::pair<int, bool>> items;
    QString lastText;
    int shownMeanwhile = -1;
    const int shownBefore = window->MethodsMenusShown();
    WhenPopup([&](QMenu& menu) {
      for (QAction* action : menu.actions()) items.emplace_back(action->data().toInt(), action->isEnabled());
      lastText = menu.actions().last()->text();
      window->OnDriveMethodsMenu(c.row);  // a second request while it is open
      shownMeanwhile = window->MethodsMenusShown();
      menu.close();
    });
    window->OnDriveMethodsMenu(c.row);
    EXPECT_EQ(shownMeanwhile, shownBefore + 1);
    EXPECT_EQ(window->MethodsMenusShown(), shownBefore + 1);
    auto enabled = [&](int id) {
      for (const auto& [item, on] : items)
        if (item == id) return on;
      ADD_FAILURE() << "no item " << id;
      return false;
    };
    EXPECT_EQ(enabled(1112), c.partitionSearch);
    EXPECT_TRUE(enabled(1107));
    EXPECT_TRUE(enabled(1108));
    EXPECT_EQ(enabled(1109), (c.row == fat ? fat : disk->wholeDisk.get())->IsFileSystemSupported());
    EXPECT_FALSE(enabled(1110));  // no service, no protected data
    const bool hasLoad = std::any_of(items.begin(), items.end(), [](const auto& item) { return item.first == 1106; });
    EXPECT_EQ(hasLoad, c.sessionAgeSeconds >= 0 && c.row == fat);
    if (c.sessionAgeSeconds >= 0) {
      EXPECT_EQ(items.back().first, 1106);
      EXPECT_EQ(lastText, QString::fromStdU16String(FormatString(LoadUiString(10963), FormatAgeText(3 * 3600))));
    }
    std::filesystem::remove(session);
  }
}

TEST_F(ActionsImage, ConfirmEndSessionAsksSavesAndTellsAsTheModeAndScanSay) {
  enum Setup { kStartPage, kKindFour, kRecovering, kResults };
  struct Case {
    const char* what;
    Setup setup;
    std::vector<BoxWatcher::Answer> answers;
    bool expectTrue;
    bool expectSaved;
    QStringList expectCaptions;
  } cases[] = {
      {"start page: no question, no save", kStartPage, {{}}, true, false, {}},
      {"kind 4: never saved, no notice", kKindFour, {{}}, true, false, {}},
      {"a running recovery and No", kRecovering, {{1}}, false, false, {"Cancel data recovery"}},
      {"results view: saved and told", kResults, {{}}, true, true, {"Session saved"}},
      {"the notice ticked", kResults, {{0, true}}, true, true, {"Session saved"}},
      {"once ticked, never again", kResults, {{}}, true, true, {}},
  };
  QSettings("Zentavo", "Quarnex").remove("Preferences/warnAboutAutosave");
  QSettings("Zentavo", "Quarnex").remove("PPMessageBox");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string session = AutomaticSessionPath(*fat);
    std::filesystem::remove(session);
    CScannerRezult* result = nullptr;
    switch (c.setup) {
      case kStartPage: SelectFat(); break;
      case kKindFour: result = FatResult(4, 3); break;
      case kRecovering:
        result = FatResult(ScanKindDeep, 3);
        result->recovering = 1;
        window->SetUiMode(kModeRecovery);
        break;
      case kResults: result = FatResult(ScanKindDeep, 3); break;
    }
    BoxWatcher boxes(c.answers);
    EXPECT_EQ(window->ConfirmEndSession(), c.expectTrue);
    EXPECT_EQ(boxes.captions, c.expectCaptions);
    EXPECT_EQ(std::filesystem::exists(session), c.expectSaved);
    if (c.setup == kRecovering) {
      EXPECT_EQ(window->State().CurrentResult(), result);  // left as it was, the recovery going on
      EXPECT_EQ(result->recovering.load(), 1u);
      EXPECT_EQ(window->State().recoveryCancelRequested.load(), 0);
      result->recovering = 0;
    }
    if (c.expectSaved) {
      ASSERT_NE(tray.Item(1038), nullptr);
      EXPECT_FALSE(tray.Item(1038)->enabled);
    }
    window->SetUiMode(kModeNoDrive);
    std::filesystem::remove(session);
  }
  EXPECT_EQ(ProfileInt("warnAboutAutosave", 0), 1);
}

TEST_F(ActionsImage, AnAutomaticSaveThatFailsIsToldAndNoKeepsTheSession) {
  TempDir dir("qx-actions-nosave");
  { std::ofstream(dir.File("file")) << "x"; }
  const std::string data = getenv("XDG_DATA_HOME");
  setenv("XDG_DATA_HOME", dir.File("file/below").c_str(), 1);  // no folder can be made there
  CScannerRezult* result = FatResult(ScanKindDeep, 3);
  {
    BoxWatcher boxes({{1, false}});  // No: the session stays
    EXPECT_FALSE(window->ConfirmEndSession());
    EXPECT_EQ(boxes.captions, QStringList{"Session not saved"});
    EXPECT_EQ(window->State().CurrentResult(), result);
    EXPECT_EQ(result->saved.load(), 0u);
  }
  {
    BoxWatcher boxes;  // Yes: ended unsaved, and no "saved" notice
    EXPECT_TRUE(window->ConfirmEndSession());
    EXPECT_EQ(boxes.captions, QStringList{"Session not saved"});
  }
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  window->SetUiMode(kModeNoDrive);
}

TEST_F(ActionsImage, EndSessionServesAWorkerThatSendsUntilItSeesTheStop) {
  SelectFat();
  window->SetUiMode(kModeResults);
  std::atomic<int> sent{0};
  std::atomic<bool> endFromCallback{false};
  qint64 nestedMs = -1;
  auto result = std::make_unique<CScannerRezult>();
  ASSERT_TRUE(StartScanSession(window->ScanEnv(), std::move(result), [&](ScanJob& job) {
    job.result->scanning = 1;
    std::vector<CAbstractFile*> batch;
    for (int i = 0; i < 50; ++i) {
      auto file = MakePlacedFile(u"\\dir" + std::u16string(1, char16_t(u'a' + i % 5)) + u"\\f.bin", {{0, 1}}, 512);
      batch.push_back(file.get());
      job.result->AppendFile(std::move(file));
    }
    job.frame.Bridge()->Post([batch](MainFrameState& frame) { frame.AddFoundFilesToList(batch); });
    while (!job.StopRequested()) {
      job.frame.Bridge()->Send([&](MainFrameState&) {
        ++sent;
        if (endFromCallback && nestedMs < 0) {
          // The worker waits for this very callback: the end must not wait
          // for the worker here.
          QElapsedTimer nested;
          nested.start();
          window->EndSession();
          nestedMs = nested.elapsed();
        }
      });
    }
    job.result->scanning = 0;
  }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return sent.load() > 3 && window->View().Results().ListedFileCount() > 0; }, 5000));
  EXPECT_GT(window->View().Results().FolderCount(), 0u);
  window->CheckedFiles().push_back(window->State().CurrentResult()->SnapshotFiles().front());
  endFromCallback = true;
  EXPECT_TRUE(QTest::qWaitFor([&] { return nestedMs >= 0; }, 5000));
  EXPECT_LT(nestedMs, 200);
  // The end asked for from the callback follows once it returned; a second
  // one from here finds the session ended or ends it.
  QElapsedTimer outer;
  outer.start();
  window->EndSession();
  EXPECT_LT(outer.elapsed(), 5000);
  EXPECT_EQ(window->State().CurrentResult(), nullptr);
  EXPECT_EQ(window->State().Session(), nullptr);
  EXPECT_EQ(window->View().Results().ListedFileCount(), 0u);
  EXPECT_EQ(window->View().Results().FolderCount(), 0u);
  EXPECT_TRUE(window->View().Results().TopLevelItems().empty());
  EXPECT_TRUE(window->CheckedFiles().empty());
  EXPECT_EQ(window->State().stopRequested.load(), 0);
}

TEST_F(ActionsWindow, TwoProtectionTogglesEndInTheModeTheyStartedFromWithTheItemsRetitled) {
  auto owned = std::make_unique<FakeService>();
  FakeService* service = owned.get();
  MakeWindow(std::move(owned));
  int switches = 0;
  window->Actions().switchService = [&](bool on) {
    ++switches;
    service->connected = on;
    return on;
  };
  window->State().SelectPartition(&part, part.displayName, part.size, nullptr);
  window->SetUiMode(kModeProtection);
  const int starts = preview.starts, stops = preview.stops;
  EXPECT_EQ(window->MenuAction(window->MainMenu(), 1017)->text(), "Enable data protection");
  const QString titles[] = {"Disable data protection", "Enable data protection"};
  for (const QString& title : titles) {
    window->OnCommand(1017);
    EXPECT_EQ(window->MenuAction(window->MainMenu(), 1017)->text(), title);
    ASSERT_NE(tray.Item(1034), nullptr);
    EXPECT_EQ(tray.Item(1034)->text, title);
    EXPECT_EQ(window->State().Mode(), kModeProtection);
  }
  EXPECT_EQ(switches, 2);
  EXPECT_FALSE(service->connected);
  EXPECT_EQ(preview.starts, starts);
  EXPECT_EQ(preview.stops, stops);
}

TEST_F(ActionsWindow, QuitFromTheTrayMenuClosesTheWindow) {
  ASSERT_TRUE(tray.choose);
  ASSERT_NE(tray.Item(1038), nullptr);
  EXPECT_TRUE(window->isVisible());
  tray.choose(1038);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 3000));
  EXPECT_TRUE(window->Closing());
}

TEST_F(ActionsWindow, ClosingDuringARecoveryAsksAndNoKeepsTheWindow) {
  CScannerRezult* result = List({u"\\a.bin"});
  result->recovering = 1;
  window->SetUiMode(kModeRecovery);
  BoxWatcher boxes(std::vector<BoxWatcher::Answer>{{1, false}});
  EXPECT_FALSE(window->close());
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(boxes.captions, QStringList{"Cancel data recovery"});
  EXPECT_FALSE(window->Closing());
  EXPECT_EQ(result->recovering.load(), 1u);
  result->recovering = 0;
}

TEST_F(ActionsImage, TheExtrasMenuOffersDetachOnlyOnTheImagesDiskRow) {
  struct Case {
    CAbstract* row;
    bool detach;
  } cases[] = {{disk, true}, {fat, false}};
  for (const Case& c : cases) {
    bool detach = !c.detach, image = false;
    WhenPopup([&](QMenu& menu) {
      detach = ItemOf(menu, 1005) && ItemOf(menu, 1005)->isEnabled();
      image = ItemOf(menu, 1004) && ItemOf(menu, 1004)->isEnabled();
      menu.close();
    });
    window->OnDriveExtrasMenu(c.row);
    EXPECT_EQ(detach, c.detach);
    EXPECT_TRUE(image);
  }
}

TEST_F(ActionsImage, ThePrimaryButtonRunsAllMethodsThenContinuesTheSavedSession) {
  window->OnDrivePrimaryAction(fat);
  EXPECT_EQ(window->State().Mode(), kModeResults);
  ASSERT_NE(window->State().CurrentResult(), nullptr);
  EXPECT_EQ(window->State().CurrentResult()->kind, ScanKindAllMethods);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ScanWorking(window->State()); }, 60000));
  const size_t found = window->State().CurrentResult()->FileCount();
  ASSERT_GT(found, 0u);
  // Ending the session saves it; the row's button now continues it.
  {
    BoxWatcher boxes;
    window->OnButtonClicked(Child("backCancel"));
  }
  EXPECT_EQ(window->State().Mode(), kModeNoDrive);
  ASSERT_TRUE(std::filesystem::exists(AutomaticSessionPath(*fat)));
  EXPECT_EQ(fat->GetPrimaryActionTextId(DataFolderPath()), kTextContinue);
  window->OnDrivePrimaryAction(fat);
  EXPECT_EQ(window->State().Mode(), kModeResults);
  ASSERT_NE(window->State().CurrentResult(), nullptr);
  EXPECT_EQ(window->State().CurrentResult()->FileCount(), found);
  EXPECT_FALSE(ScanWorking(window->State()));
  window->SetUiMode(kModeNoDrive);
  std::filesystem::remove(AutomaticSessionPath(*fat));
}

TEST_F(ActionsImage, ProtectAsksToStartTheServiceAndTellsAFailure) {
  auto owned = std::make_unique<FakeService>();
  FakeService* service = owned.get();
  MakeWindow(std::move(owned));
  CPart* part = AttachProtectableFat(image);
  ASSERT_NE(part, nullptr);
  CDisk* ownDisk = part->disk;  // the disk of this window (the fixture's went with its window)
  ASSERT_TRUE(part->CanBeProtected());
  std::vector<bool> answers{false, true};
  window->Actions().switchService = [&](bool on) {
    const bool started = answers.front();
    answers.erase(answers.begin());
    service->connected = on && started;
    return service->connected.load();
  };
  {
    BoxWatcher boxes({{1, false}});  // Cancel
    // The service is asked first (off the GUI thread) whether it runs.
    window->OnDriveProtect(part);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !boxes.captions.isEmpty(); }, 5000));
    EXPECT_EQ(boxes.captions, QStringList{"Quarnex's protection service"});
    EXPECT_EQ(answers.size(), 2u);
  }
  {
    BoxWatcher boxes;  // OK, and the service does not start
    window->OnDriveProtect(part);
    EXPECT_TRUE(QTest::qWaitFor([&] { return boxes.texts.size() == 2; }, 5000));
    ASSERT_EQ(boxes.texts.size(), 2);
    EXPECT_TRUE(QString(boxes.texts[1]).replace("<br>", " ").startsWith("Failed to activate Quarnex's protection service."));
    EXPECT_EQ(window->State().SelectedPartition(), nullptr);
  }
  {
    BoxWatcher boxes;  // OK, and it starts
    window->OnDriveProtect(part);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->State().Mode() == kModeProtection; }, 5000));
    EXPECT_EQ(boxes.captions.size(), 1);
    EXPECT_EQ(window->MenuAction(window->MainMenu(), 1017)->text(), "Disable data protection");
    EXPECT_EQ(window->State().SelectedPartition(), part);
    EXPECT_EQ(window->State().Mode(), kModeProtection);
  }
  {
    BoxWatcher boxes;  // running now: nothing is asked
    window->OnDriveProtect(part);
    EXPECT_TRUE(boxes.captions.isEmpty());
  }
  window->OnDriveProtect(ownDisk);  // a disk row has no protection of its own
  part->mountPath.clear();
  window->SetUiMode(kModeNoDrive);
}

// A running service whose state the window has not heard yet (its first
// answer still queued) is never offered to be started: the protect command
// asks it first and opens the protection screen.
TEST_F(ActionsImage, ProtectNeverAsksToStartAServiceThatRuns) {
  auto owned = std::make_unique<FakeService>();
  owned->connected = true;
  MakeWindow(std::move(owned));
  CPart* part = AttachProtectableFat(image);
  ASSERT_NE(part, nullptr);
  int switches = 0;
  window->Actions().switchService = [&](bool on) {
    ++switches;
    return on;
  };
  ASSERT_FALSE(window->ServiceConnected()) << "the window heard the answer already";
  BoxWatcher boxes;
  window->OnDriveProtect(part);
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->State().Mode() == kModeProtection; }, 5000));
  EXPECT_TRUE(boxes.captions.isEmpty()) << boxes.captions.join(", ").toStdString();
  EXPECT_EQ(switches, 0);
  EXPECT_TRUE(window->ServiceConnected());
  EXPECT_EQ(window->State().SelectedPartition(), part);
  window->SetUiMode(kModeNoDrive);
  part->mountPath.clear();
}

TEST_F(ActionsImage, TheMethodsMenuNeverWaitsLongForTheServiceAndKeepsALateAnswer) {
  auto owned = std::make_unique<FakeService>();
  FakeService* service = owned.get();
  service->connected = true;
  service->deletedFiles = 3;
  service->answerDelayMs = 1500;
  MakeWindow(std::move(owned));
  CPart* part = AttachProtectableFat(image);
  ASSERT_NE(part, nullptr);
  auto protectedItem = [&] {
    bool enabled = false;
    WhenPopup([&](QMenu& menu) {
      enabled = ItemOf(menu, 1110) && ItemOf(menu, 1110)->isEnabled();
      menu.close();
    });
    QElapsedTimer clock;
    clock.start();
    window->OnDriveMethodsMenu(part);
    return std::make_pair(enabled, clock.elapsed());
  };
  // The answer comes late: the menu shows within the bound, 1110 greyed.
  const auto [lateEnabled, lateMs] = protectedItem();
  EXPECT_FALSE(lateEnabled);
  EXPECT_LT(lateMs, 1400);
  // Once it came, the next menu has it at once, even while asking again.
  QTest::qWait(1700);
  const auto [knownEnabled, knownMs] = protectedItem();
  EXPECT_TRUE(knownEnabled);
  EXPECT_LT(knownMs, 1400);
  // One question of the kind is out at a time: once the slow one ended, a
  // quick answer is waited for.
  service->answerDelayMs = 0;
  service->deletedFiles = 0;
  QTest::qWait(1700);
  EXPECT_FALSE(protectedItem().first);
  part->mountPath.clear();
  window->SetUiMode(kModeNoDrive);
}

TEST_F(ActionsWindow, AboutTutorialAndPreferencesOpenOnceAndHoldTheWindow) {
  for (int id : {1014, 1020, 1018}) {
    SCOPED_TRACE(id);
    const int before = int(QApplication::topLevelWidgets().size());
    window->OnCommand(id);
    QWidget* opened = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget != window.get() && widget->isVisible() && widget->windowModality() == Qt::WindowModal) opened = widget;
    ASSERT_NE(opened, nullptr);
    window->OnCommand(id);  // the open one comes forward; no second one
    EXPECT_EQ(int(QApplication::topLevelWidgets().size()), before + 1);
    opened->close();
    QTest::qWait(20);
  }
}

// Activating the main window while its about, tutorial or preferences
// window is open hands the activation to that window.
TEST_F(ActionsWindow, ActivatingTheWindowGoesToTheOpenModalWindow) {
  QWidget elsewhere;
  elsewhere.resize(200, 100);
  elsewhere.show();
  for (int id : {1014, 1020, 1018}) {
    SCOPED_TRACE(id);
    window->OnCommand(id);
    QWidget* opened = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget != window.get() && widget->isVisible() && widget->windowModality() == Qt::WindowModal) opened = widget;
    ASSERT_NE(opened, nullptr);
    // As the window system tells it: another window, then the main one.
    QApplication::setActiveWindow(&elsewhere);
    ASSERT_EQ(QApplication::activeWindow(), &elsewhere);
    QApplication::setActiveWindow(window.get());
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == opened; }, 3000))
        << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "none");
    opened->close();
    QTest::qWait(20);
  }
}

// At exit the log is emptied once it passed 32 MiB, and kept below.
TEST_F(ActionsWindow, TheLogIsEmptiedAtExitOnlyOnceItPassed32MiB) {
  const std::filesystem::path log = std::filesystem::path(DataFolderPath()) / "qx.log";
  std::filesystem::create_directories(log.parent_path());
  struct Case {
    uint64_t size;
    bool emptied;
  } cases[] = {{1ull << 20, false}, {32ull << 20, false}, {(32ull << 20) + 1, true}, {100ull << 20, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    window.reset();
    { std::ofstream(log, std::ios::trunc) << "Start QX version 0.1.0\n"; }
    std::filesystem::resize_file(log, c.size);
    MakeWindow();
    window.reset();
    ASSERT_TRUE(std::filesystem::exists(log));
    if (c.emptied) {
      EXPECT_EQ(std::filesystem::file_size(log), 0u);
    } else {
      EXPECT_EQ(std::filesystem::file_size(log), c.size);
      std::ifstream in(log);
      std::string first;
      std::getline(in, first);
      EXPECT_EQ(first, "Start QX version 0.1.0");
    }
  }
  std::filesystem::remove(log);
  MakeWindow();
}

TEST_F(ActionsWindow, TheLogAndTheHelpPageOpenOnTheDesktop) {
  // The desktop's opener (xdg-open, whose failure the window waits for)
  // stands in the window's seam.
  QList<QUrl> opened;
  window->Actions().openUrl = [&opened](const QUrl& url) {
    opened << url;
    return true;
  };
  BoxWatcher boxes;
  window->OnCommand(1015);
  window->OnCommand(1037);
  window->Actions().openUrl = nullptr;
  ASSERT_EQ(opened.size(), 2);
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString(DataFolderPath()) + "/qx.log"));
  EXPECT_EQ(opened[1].scheme(), "https");
  EXPECT_TRUE(boxes.captions.isEmpty());
}

TEST_F(ActionsWindow, BackEndsTheSessionAndReturnsToTheStartPage) {
  List({u"\\a.bin"});
  BoxWatcher boxes;
  window->OnButtonClicked(Child("backCancel"));
  EXPECT_EQ(window->State().Mode(), kModeNoDrive);
  EXPECT_EQ(window->State().CurrentResult(), nullptr);
  EXPECT_TRUE(boxes.captions.isEmpty());  // nothing to save for a partition without a file system
}

// The found files of the current result as "path size" lines, sorted.
std::vector<std::string> FoundFiles(CMainFrame& window) {
  std::vector<std::string> lines;
  if (CScannerRezult* result = window.State().CurrentResult())
    for (CAbstractFile* file : result->SnapshotFiles())
      lines.push_back(QString::fromStdU16String(file->GetPath()).toStdString() + " " + std::to_string(file->size));
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(ActionsWindow, PauseStopsADeepScanAndResumeGoesOnToTheFilesOfAnUninterruptedScan) {
  // Random bytes with JPEGs planted through them: every block is offered to
  // the carvers, so the scan takes a while and finds the same files each time.
  TempDir dir("qx-actions-pause");
  const std::string image = dir.File("random.img");
  std::string bytes = RandomBytes(96ull << 20, 17);
  for (int i = 0; i < 6; ++i) {
    const std::string jpeg = dir.File("planted" + std::to_string(i) + ".jpg");
    QX_REQUIRE_FIXTURE(MakeJpeg(jpeg, 200 + 20 * i, 150, i + 1));
    const std::string content = ReadFile(jpeg);
    bytes.replace(size_t(i) * (16ull << 20) + (1 << 20), content.size(), content);
  }
  WriteFile(image, bytes);
  bytes.clear();
  ASSERT_TRUE(window->Drives().AddDiskImage(image));
  CPart* whole = nullptr;
  for (const auto& owned : window->Drives().allDisks)
    if (owned->isImage) whole = owned->wholeDisk.get();
  ASSERT_NE(whole, nullptr);
  auto startDeepScan = [&] {
    window->SetUiMode(kModeNoDrive);
    SelectScanPartition(window->State(), *whole);
    window->SetUiMode(kModeProtection);
    window->OnCommand(1108);
  };
  auto scanning = [&] {
    CScannerRezult* result = window->State().CurrentResult();
    return result && (result->scanning.load() || ScanWorking(window->State()));
  };

  startDeepScan();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !scanning(); }, 60000));
  const std::vector<std::string> uninterrupted = FoundFiles(*window);
  ASSERT_GE(uninterrupted.size(), 6u);
  ASSERT_EQ(window->State().CurrentResult()->completed, 1u);

  startDeepScan();
  ASSERT_TRUE(QTest::qWaitFor([&] {
    CScannerRezult* result = window->State().CurrentResult();
    return result && result->bytesScanned > 0;
  }, 20000));
  QTest::mouseClick(Child("pauseResume"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !scanning(); }, 20000));
  CScannerRezult* paused = window->State().CurrentResult();
  ASSERT_NE(paused, nullptr);
  if (paused->completed) GTEST_SKIP() << "the scan ended before Pause reached it";
  const double stoppedAt = paused->bytesScanned;
  // The caption follows once the worker's last notice was handled.
  auto* pause = qobject_cast<QAbstractButton*>(Child("pauseResume"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return pause->text() == "RESUME"; }, 5000)) << pause->text().toStdString();
  EXPECT_LT(FoundFiles(*window).size(), uninterrupted.size() + 1);

  QTest::mouseClick(Child("pauseResume"), Qt::LeftButton);  // Resume: the same scan goes on
  ASSERT_TRUE(QTest::qWaitFor([&] { return scanning(); }, 5000) ||
              window->State().CurrentResult()->completed);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !scanning(); }, 60000));
  CScannerRezult* resumed = window->State().CurrentResult();
  ASSERT_NE(resumed, nullptr);
  EXPECT_EQ(resumed->completed, 1u);
  EXPECT_GE(resumed->bytesScanned, stoppedAt);
  EXPECT_EQ(FoundFiles(*window), uninterrupted);
  window->SetUiMode(kModeNoDrive);
}

// SIGTERM during a long deep scan: the end that the signal runs once every
// event loop is left stops the scan and saves it as Quit saves it, asking
// nothing; the saved file loads and holds the files found so far. The scan
// is held in a read of its disk while the stop is asked, so it cannot have
// ended by itself.
TEST_F(ActionsWindow, TheEndOnSigtermSavesARunningDeepScanAsQuitDoes) {
  TempDir dir("qx-actions-sigterm");
  std::vector<ImageFile> files;
  for (int i = 0; i < 3; ++i) {
    const std::string jpeg = dir.File("pic" + std::to_string(i) + ".jpg");
    QX_REQUIRE_FIXTURE(MakeJpeg(jpeg, 120 + 20 * i, 90, i + 1));
    files.push_back({"PIC" + std::to_string(i) + ".JPG", ReadFile(jpeg)});
  }
  // Bytes to carve through after the pictures: the scan is still running
  // when its reads are held. All of them deleted, so the deep scan carves
  // their free clusters.
  files.push_back({"NOISE.BIN", RandomBytes(48ull << 20, 23)});
  const std::string image = dir.File("fat32.img");
  FatOptions options;
  options.fatBits = 32;
  options.sizeBytes = 96ull << 20;
  QX_REQUIRE_FIXTURE(MakeFatImage(image, options, files));
  std::vector<std::string> names;
  for (const ImageFile& file : files) names.push_back(file.path);
  QX_REQUIRE_FIXTURE(DeleteFatFiles(image, names));
  auto gate = std::make_shared<ReadGate>();
  CDisk* disk = AddHeldDiskImage(window->Drives(), image, gate);
  ASSERT_NE(disk, nullptr);
  CPart* fat = nullptr;
  for (CPart* part : disk->Partitions())
    if (!part->HasNoFileSystem()) fat = part;
  ASSERT_NE(fat, nullptr);
  const std::string session = AutomaticSessionPath(*fat);
  ASSERT_FALSE(session.empty());
  std::filesystem::remove(session);

  window->SetUiMode(kModeNoDrive);
  SelectScanPartition(window->State(), *fat);
  window->SetUiMode(kModeProtection);
  window->OnCommand(kCmdDeepScan);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !FoundFiles(*window).empty(); }, 60000));
  gate->Set(ReadGate::Mode::kHold);
  ASSERT_TRUE(QTest::qWaitFor([&] { return gate->Held() > 0; }, 60000))
      << "the scan ended before a read was held";
  ASSERT_EQ(window->State().CurrentResult()->completed, 0u);
  const std::vector<std::string> found = FoundFiles(*window);

  // The signal asks for the stop in whatever loop it comes; the end runs later.
  window->State().RequestStops();
  gate->Set(ReadGate::Mode::kOpen);
  BoxWatcher boxes;
  window->EndWithoutQuestions();
  EXPECT_TRUE(boxes.captions.isEmpty()) << boxes.captions.join(", ").toStdString();
  EXPECT_EQ(window->State().CurrentResult(), nullptr);

  const SavedScanLoad saved = LoadSavedScan(session);
  ASSERT_NE(saved.result, nullptr) << saved.error;
  EXPECT_EQ(saved.result->completed, 0u);
  std::vector<std::string> savedFiles;
  for (CAbstractFile* file : saved.result->SnapshotFiles())
    savedFiles.push_back(QString::fromStdU16String(file->GetPath()).toStdString() + " " +
                         std::to_string(file->size));
  std::sort(savedFiles.begin(), savedFiles.end());
  for (const std::string& file : found)
    EXPECT_TRUE(std::binary_search(savedFiles.begin(), savedFiles.end(), file)) << file << " was not saved";
  std::filesystem::remove(session);
}

// SIGTERM while a recovery runs in its progress dialog: the signal's end
// asks for the cancel and leaves every event loop at once; the dialog still
// waits for its worker, which names the copies that were whole and removes
// the one being written, and the end after the loop asks nothing. The
// signal comes once the first copy is whole, from the dialog's own loop.
TEST_F(ActionsRecover, SigtermDuringARecoveryNamesTheWholeCopiesAndLeavesNoneHidden) {
  auto result = std::make_unique<CScannerRezult>();
  result->completed = 1;
  constexpr int kFiles = 5000;  // more than a batch: the signal finds the copy running
  for (int i = 0; i < kFiles; ++i)
    result->AppendFile(
        MakePlacedFile(u"\\many\\f" + Utf8ToUtf16(std::to_string(i)) + u".bin", {{8, 1}}, 100));
  CScannerRezult* recovering = result.get();
  window->State().SetCurrentResult(std::move(result));
  window->RebuildResultsList();
  const std::string out = dir.File("out");
  folderEdit->setText(QString::fromStdString(out));
  window->SetAllChecks(1);

  bool signalled = false;
  QTimer signal;
  signal.setInterval(1);
  QObject::connect(&signal, &QTimer::timeout, [&] {
    if (signalled || recovering->filesRecovered.load() < 1) return;
    signalled = true;
    // What the program's handler of SIGTERM does (CQXApp::Run).
    window->State().RequestStops();
    QCoreApplication::exit(0);
  });
  signal.start();
  BoxWatcher boxes;
  Recover();
  signal.stop();
  ASSERT_TRUE(signalled);
  // The program's event loop returns here; the test's loops run again once
  // it has.
  QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();

  EXPECT_EQ(recovering->recovering.load(), 0u);
  int named = 0, cancelled = 0;
  for (CAbstractFile* file : recovering->SnapshotFiles()) {
    if (file->recovered) {
      ++named;
      EXPECT_TRUE(file->errorText.empty()) << Utf16ToUtf8(file->errorText);
      EXPECT_EQ(std::filesystem::file_size(Utf16ToUtf8(file->recoveredPath)), 100u);
    } else {
      ++cancelled;
      EXPECT_EQ(file->errorText, CanceledByUserText()) << Utf16ToUtf8(file->GetPath());
    }
  }
  EXPECT_GE(named, 1);
  EXPECT_GE(cancelled, 1) << "the signal came after the last copy";
  // Every copy on the disk is one of those named: none is left hidden.
  int onDisk = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
    if (!entry.is_regular_file()) continue;
    ++onDisk;
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path() << " left hidden";
  }
  EXPECT_EQ(onDisk, named);

  window->EndWithoutQuestions();
  EXPECT_EQ(window->State().CurrentResult(), nullptr);
}

TEST_F(ActionsRecover, AnEmptyEditOpensThePickerAndCancelRestoresTheLastFolder) {
  WriteProfileString(kProfileLastRecoverPath, QString::fromStdString(dir.Path()));
  folderEdit->clear();
  QString title;
  window->Actions().pickFolder = [&](QWidget*, const QString& caption, const QString&) {
    title = caption;
    return QString();
  };
  BoxWatcher boxes;
  Recover();
  EXPECT_EQ(title, "Choose folder...");
  EXPECT_EQ(folderEdit->text(), QString::fromStdString(dir.Path()));
  EXPECT_TRUE(boxes.captions.isEmpty());
}

TEST_F(ActionsRecover, AUsersCheckTxtSurvivesAndASelectedFolderIsRecoveredWhenNothingIsChecked) {
  const std::string out = dir.MakeSubdir("out");
  { std::ofstream(out + "/check.txt") << "the user's own notes"; }
  folderEdit->setText(QString::fromStdString(out));
  CCustomTreeChildCtrl* tree = window->ResultsTree()->Tree();
  ColumnTreeModel* model = window->ResultsTree()->Model();
  for (int row = 0; row < model->rowCount(); ++row)
    if (model->NodeOf(model->index(row, 0))->isFolder) tree->setCurrentIndex(model->index(row, 0));
  BoxWatcher boxes;
  Recover();
  EXPECT_EQ(ReadFile(out + "/check.txt"), "the user's own notes");
  EXPECT_TRUE(std::filesystem::exists(out + "/A/one.bin"));
  EXPECT_TRUE(std::filesystem::exists(out + "/A/two.bin"));
  EXPECT_FALSE(std::filesystem::exists(out + "/other.bin"));
  ASSERT_EQ(boxes.captions.size(), 1);
  EXPECT_EQ(boxes.captions[0], "Data recovery finished");
  EXPECT_TRUE(boxes.texts[0].startsWith("Recovered 2 files of 2")) << boxes.texts[0].toStdString();
  EXPECT_EQ(window->State().Mode(), kModeResults);
  EXPECT_EQ(ProfileString(kProfileLastRecoverPath), QString::fromStdString(out));
}

// A destination that fills while the second file is written: that file
// fails with its reason, the third is not tried, and the finish box says
// once what happened to the destination, with what came of the files.
TEST_F(ActionsRecover, ADestinationThatFillsIsToldOnceInTheFinishBox) {
  const std::string out = dir.MakeSubdir("full");
  folderEdit->setText(QString::fromStdString(out));
  platform::FaultInjectingFileSystem targets;
  targets.FailWritesAfter(2048 + 500, ENOSPC);
  raw->fs->SetTargetFileSystem(targets);
  window->SetAllChecks(1);
  BoxWatcher boxes({{0, false}});
  Recover();
  raw->fs->SetTargetFileSystem(platform::PosixFileSystem());
  ASSERT_EQ(boxes.captions.size(), 1);
  EXPECT_EQ(boxes.captions[0], "Data recovery finished");
  const QString told = QString::fromStdString("the destination " + out +
                                              " is full: No space left on device. Files recovered: 1, failed: 1, "
                                              "not tried: 1.");
  QString shown = boxes.texts[0];
  shown.replace(QStringLiteral("<br>"), QStringLiteral(" "));  // the box's own line breaks
  EXPECT_TRUE(shown.startsWith("Recovered 1 files of 3")) << shown.toStdString();
  EXPECT_EQ(shown.count(told), 1) << shown.toStdString();
  EXPECT_EQ(File(u"\\A\\one.bin")->recovered, 1);
  EXPECT_EQ(File(u"\\A\\two.bin")->errorText, u"Error: write error: No space left on device");
  EXPECT_EQ(File(u"\\other.bin")->recovered, 0);
  EXPECT_EQ(ReadFile(out + "/A/one.bin").size(), 2048u);
  EXPECT_FALSE(std::filesystem::exists(out + "/A/two.bin"));
  EXPECT_FALSE(std::filesystem::exists(out + "/other.bin"));
}

// The recovery clears the marks of the files it copied: the folders' boxes,
// the checked files and "Selected N files" then say the same, whether the
// folders were ticked whole or in part.
TEST_F(ActionsRecover, AfterARecoveryTheBoxesTheCheckedFilesAndTheCountAgree) {
  const std::string out = dir.MakeSubdir("agree");
  folderEdit->setText(QString::fromStdString(out));
  window->SetAllChecks(1);
  ASSERT_EQ(Folder(u"\\A")->checkState, FolderCheckAll);
  BoxWatcher boxes({{0, false}});
  Recover();
  ASSERT_EQ(boxes.captions.size(), 1);
  QTest::qWait(50);  // the count is taken on the next turn of the event loop
  EXPECT_TRUE(window->CheckedFiles().empty());
  EXPECT_EQ(Folder(u"\\A")->checkState, FolderCheckNone);

  File(u"\\A\\one.bin")->checked = 1;
  window->RebuildResultsList();
  ASSERT_EQ(Folder(u"\\A")->checkState, FolderCheckSome);
  Recover();
  ASSERT_EQ(boxes.captions.size(), 2);
  QTest::qWait(50);
  EXPECT_TRUE(window->CheckedFiles().empty());
  EXPECT_EQ(Folder(u"\\A")->checkState, FolderCheckNone);
}

TEST_F(ActionsRecover, ErrorsAreShownInTheErrorsWindow) {
  const std::string out = dir.MakeSubdir("errors");
  folderEdit->setText(QString::fromStdString(out));
  window->State().CurrentResult()->AppendFile(MakePlacedFile(u"\\beyond.bin", {{1 << 30, 4}}, 2048));
  window->RebuildResultsList();
  window->SetAllChecks(1);
  BoxWatcher boxes({{1, false}});  // "Show Errors"
  Recover();
  ASSERT_EQ(boxes.captions.size(), 1);
  EXPECT_EQ(boxes.captions[0], "Data recovery finished");
  ASSERT_NE(window->ErrorsWindow(), nullptr);
  EXPECT_EQ(window->ErrorsWindow()->windowTitle(), "Quarnex - Errors");
  EXPECT_TRUE(window->ErrorsWindow()->Text().contains("beyond.bin")) << window->ErrorsWindow()->Text().toStdString();
  EXPECT_TRUE(window->ErrorsWindow()->isVisible());
}

TEST_F(ActionsRecover, ADestinationBelowARegularFileIsRefused) {
  { std::ofstream(dir.File("afile")) << "x"; }
  const QString below = QString::fromStdString(dir.File("afile") + "/sub");
  folderEdit->setText(below);
  window->SetAllChecks(1);
  BoxWatcher boxes;
  Recover();
  ASSERT_EQ(boxes.texts.size(), 1);
  EXPECT_EQ(QString(boxes.texts[0]).replace("<br>", " ").toStdString(),
            QString::fromStdU16String(FormatString(LoadUiString(10879), below.toStdU16String())).toStdString());
  EXPECT_EQ(window->State().CurrentResult()->filesToRecover.load(), 0u);
}

TEST_F(ActionsRecover, NotEnoughSpaceAndNoReturnsToTheResultsWithNothingCopied) {
  const std::string out = dir.MakeSubdir("full");
  folderEdit->setText(QString::fromStdString(out));
  window->SetAllChecks(1);
  window->Actions().freeSpace = [](const std::string&) { return uint64_t(100); };
  BoxWatcher boxes(std::vector<BoxWatcher::Answer>{{1, false}});
  Recover();
  EXPECT_EQ(boxes.captions, QStringList{"Not enough free space"});
  EXPECT_EQ(window->State().Mode(), kModeResults);
  EXPECT_FALSE(std::filesystem::exists(out + "/other.bin"));
}

// A destination on a slow file system (a dead network mount, a failing
// stick): its checks wait, here the free space for 1.5 s or until released.
// The GUI thread keeps answering meanwhile, the window shows that it checks,
// and the recovery follows once the answer came; Cancel leaves the hung
// check behind and recovers nothing.
class SlowDestination {
 public:
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<bool> onGuiThread{false};
    std::atomic<int> asked{0};
  };
  explicit SlowDestination(CMainFrame& window) {
    const std::thread::id gui = std::this_thread::get_id();
    window.Actions().freeSpace = [gate = gate_, gui](const std::string&) {
      ++gate->asked;
      if (std::this_thread::get_id() == gui) gate->onGuiThread = true;
      std::unique_lock lock(gate->mutex);
      gate->opened.wait_for(lock, std::chrono::milliseconds(1500), [&] { return gate->open; });
      return uint64_t(1) << 40;
    };
  }
  ~SlowDestination() { Open(); }
  void Open() {
    {
      std::lock_guard lock(gate_->mutex);
      gate_->open = true;
    }
    gate_->opened.notify_all();
  }
  const Gate& Asked() const { return *gate_; }

 private:
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

// The GUI thread's worst lateness on a 10 ms timer, and whether the
// destination's check was shown meanwhile (then `onShown` runs once).
class GuiWatch {
 public:
  explicit GuiWatch(std::function<void(QProgressDialog&)> onShown = {}) : onShown_(std::move(onShown)) {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.elapsed();
      worst_ = std::max(worst_, now - last_ - 10);
      last_ = now;
      for (QWidget* top : QApplication::topLevelWidgets())
        for (QProgressDialog* dialog : top->findChildren<QProgressDialog*>())
          if (dialog->isVisible() && dialog->labelText().startsWith("Checking the destination folder") && !shown_) {
            shown_ = true;
            if (onShown_) onShown_(*dialog);
          }
    });
    clock_.start();
    timer_.start(10);
  }
  qint64 WorstMs() const { return worst_; }
  bool Shown() const { return shown_; }

 private:
  std::function<void(QProgressDialog&)> onShown_;
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0, worst_ = 0;
  bool shown_ = false;
};

TEST_F(ActionsRecover, ASlowDestinationIsCheckedOffTheGuiThreadWhichShowsThatItChecks) {
  const std::string out = dir.File("slow/out");
  folderEdit->setText(QString::fromStdString(out));
  window->SetAllChecks(1);
  SlowDestination slow(*window);
  GuiWatch watch;
  BoxWatcher boxes;
  Recover();
  EXPECT_FALSE(slow.Asked().onGuiThread.load()) << "the destination was checked on the GUI thread";
  EXPECT_LT(watch.WorstMs(), 750);
  EXPECT_TRUE(watch.Shown());
  ASSERT_EQ(boxes.captions.size(), 1);
  EXPECT_EQ(boxes.captions[0], "Data recovery finished");
  EXPECT_TRUE(std::filesystem::exists(out + "/A/one.bin"));
  EXPECT_TRUE(std::filesystem::exists(out + "/other.bin"));
}

TEST_F(ActionsRecover, CancelWhileTheDestinationIsCheckedRecoversNothingAndLeavesTheCheckBehind) {
  const std::string out = dir.File("hung");
  folderEdit->setText(QString::fromStdString(out));
  window->SetAllChecks(1);
  SlowDestination slow(*window);
  GuiWatch watch([](QProgressDialog& dialog) {
    QPushButton* cancel = dialog.findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
  });
  BoxWatcher boxes;
  QElapsedTimer clock;
  clock.start();
  Recover();
  EXPECT_LT(clock.elapsed(), 1200) << "Cancel waited for the hung check";
  EXPECT_TRUE(watch.Shown());
  EXPECT_TRUE(boxes.captions.isEmpty());
  EXPECT_EQ(window->State().Mode(), kModeResults);
  EXPECT_EQ(window->State().CurrentResult()->filesToRecover.load(), 0u);
  EXPECT_FALSE(std::filesystem::exists(out + "/other.bin"));
  // The check left behind ends on its own, touching only what it owns.
  slow.Open();
  EXPECT_TRUE(QTest::qWaitFor([&] { return slow.Asked().asked.load() == 1; }, 3000));
}

TEST_F(ActionsWindow, ADestinationOnALoopMountOfTheScannedImageIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a loop device needs root";
  const FixtureStatus loops = LoopDevicesAvailable();
  if (!loops.ok()) GTEST_SKIP() << loops.message;
  TempDir dir("qx-actions-loop");
  const std::string image = dir.File("volume.img");
  Ext4Options options;
  options.sizeBytes = 16ull << 20;
  QX_REQUIRE_FIXTURE(MakeExt4Image(image, options, {{"kept.txt", "kept"}, {"gone.txt", "gone"}}));
  ASSERT_TRUE(window->Drives().AddDiskImage(image));
  CPart* volume = nullptr;
  for (const auto& owned : window->Drives().allDisks) {
    if (!owned->isImage) continue;
    for (CPart* each : owned->Partitions())
      if (each->fileSystem.FsInfo()) volume = each;
    if (!volume && owned->wholeDisk && owned->wholeDisk->fileSystem.FsInfo()) volume = owned->wholeDisk.get();
  }
  ASSERT_NE(volume, nullptr);
  LoopDevice loop;
  const FixtureStatus attached = loop.Attach(image, 0, 0, 512, /*readOnly=*/true);
  if (!attached.ok()) GTEST_SKIP() << "losetup: " << attached.message;
  const std::string mountPoint = dir.MakeSubdir("mnt");
  Mount mount;
  const FixtureStatus mounted = mount.MountWith({"mount", "-o", "ro,noload", loop.Path(), mountPoint}, mountPoint);
  if (!mounted.ok()) GTEST_SKIP() << "mount: " << mounted.message;

  SelectScanPartition(window->State(), *volume);
  auto result = std::make_unique<CScannerRezult>();
  result->completed = 1;
  result->AppendFile(MakePlacedFile(u"\\gone.txt", {{0, 1}}, 512));
  CScannerRezult* raw = result.get();
  window->State().SetCurrentResult(std::move(result));
  window->SetUiMode(kModeResults);
  window->RebuildResultsList();
  window->SetAllChecks(1);
  qobject_cast<CSkinEdit*>(Child("recoveryFolder"))->setText(QString::fromStdString(mountPoint + "/rescued"));
  BoxWatcher boxes;
  window->OnButtonClicked(Child("recover"));
  ASSERT_EQ(boxes.captions.size(), 1);
  EXPECT_EQ(boxes.captions[0], "Warning!");
  EXPECT_FALSE(boxes.texts[0].isEmpty());
  EXPECT_EQ(raw->filesToRecover.load(), 0u);
  EXPECT_FALSE(std::filesystem::exists(mountPoint + "/rescued"));
  window->SetUiMode(kModeNoDrive);
}

// "Show in folder" asks the file manager and returns at once: a file manager
// that takes its time never holds the GUI thread (it did for up to 3 s).
// When it answers with an error, the folder is opened instead.
TEST_F(ActionsWindow, ShowInFolderDoesNotWaitForTheFileManager) {
  QProcess daemon;
  daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
  if (!daemon.waitForStarted(5000)) GTEST_SKIP() << "no dbus-daemon";
  ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.canReadLine(); }, 5000));
  const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
  {
    QDBusConnection owner = QDBusConnection::connectToBus(address, QStringLiteral("test-file-manager"));
    ASSERT_TRUE(owner.isConnected());
    SlowFileManager manager;
    ASSERT_TRUE(owner.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    ASSERT_TRUE(owner.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                     QDBusConnection::ExportScriptableSlots));
    TempDir dir("qx-actions-show");
    List({u"\\notes.txt"});
    const std::string notes = dir.File("notes.txt");
    { std::ofstream(notes) << "plain text"; }
    File(u"\\notes.txt")->recoveredPath = QString::fromStdString(notes).toStdU16String();
    ColumnTreeModel* model = window->ResultsTree()->Model();
    ColumnTreeNode* item = model->NodeOf(model->index(0, 0));
    ASSERT_EQ(item->object, File(u"\\notes.txt"));
    UrlRecorder opened;
    QDesktopServices::setUrlHandler("file", &opened, "handle");
    window->Actions().fileManagerBus = address;

    QElapsedTimer clock;
    clock.start();
    window->OnShowInFolder(item);
    EXPECT_LT(clock.elapsed(), 500) << "the GUI thread waited for the file manager";
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.calls.size() == 1; }, 5000));
    EXPECT_TRUE(opened.urls.isEmpty());
    manager.FailAll(owner);
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened.urls.size() == 1; }, 5000));
    EXPECT_EQ(opened.urls.value(0), QUrl::fromLocalFile(QString::fromStdString(dir.Path())));
    QDesktopServices::unsetUrlHandler("file");
    owner.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("test-file-manager"));
  QDBusConnection::disconnectFromBus(QStringLiteral("qx-file-manager"));
  daemon.kill();
  daemon.waitForFinished(5000);
}

TEST_F(ActionsWindow, ARecoveredScriptIsShownInItsFolderNeverOpened) {
  TempDir dir("qx-actions-open");
  List({u"\\run.sh", u"\\notes.txt"});
  const std::string script = dir.File("run.sh");
  { std::ofstream(script) << "#!/bin/sh\ntouch " << dir.File("ran") << "\n"; }
  chmod(script.c_str(), 0755);
  const std::string notes = dir.File("notes.txt");
  { std::ofstream(notes) << "plain text"; }
  File(u"\\run.sh")->recoveredPath = QString::fromStdString(script).toStdU16String();
  File(u"\\notes.txt")->recoveredPath = QString::fromStdString(notes).toStdU16String();
  UrlRecorder opened;
  QDesktopServices::setUrlHandler("file", &opened, "handle");
  QStringList shown;
  window->Actions().showItem = [&](const QString& path) {
    shown << path;
    return true;
  };
  ColumnTreeModel* model = window->ResultsTree()->Model();
  auto itemOf = [&](const std::u16string& path) -> ColumnTreeNode* {
    for (int row = 0; row < model->rowCount(); ++row) {
      auto* node = model->NodeOf(model->index(row, 0));
      if (node->object == File(path)) return node;
    }
    return nullptr;
  };
  window->OnOpenFoundFile(itemOf(u"\\run.sh"));
  EXPECT_EQ(shown, QStringList{QString::fromStdString(script)});
  EXPECT_TRUE(opened.urls.isEmpty());
  window->OnOpenFoundFile(itemOf(u"\\notes.txt"));
  EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(notes))});
  window->OnShowInFolder(itemOf(u"\\notes.txt"));
  EXPECT_EQ(shown.size(), 2);
  QDesktopServices::unsetUrlHandler("file");
  EXPECT_FALSE(std::filesystem::exists(dir.File("ran")));
}

}  // namespace
}  // namespace qx::test

#include "session_actions_test.moc"
