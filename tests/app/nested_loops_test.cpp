// The session ends inside a nested event loop that a results-view handler
// opened: Recover's folder picker, Recover's "Not enough free space" box and
// the results tree's context menu, each answered only after a scan's end, or
// a scan's end followed by a saved scan handed over by a second start.
// Afterwards nothing is recovered and no viewer opens from
// the ended session's result; the hand-over waits for the box and then opens
// its scan. Under AddressSanitizer a handler that used what the loop freed
// fails here.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/main/main_frame.h"
#include "app/main/main_frame_actions.h"
#include "common/text/ui_strings.h"
#include "platform/block_devices.h"
#include "platform/text/text_codec.h"
#include "scancontrol/scan/headless_scan.h"
#include "scancontrol/scan/scan_notices.h"
#include "scancontrol/scan/worker_support.h"
#include "scancontrol/ui/column_tree_ctrl.h"
#include "session/frame_session.h"
#include "storage/disks/disk.h"
#include "storage/disks/drive_route.h"
#include "storage/disks/part.h"
#include "storage/model/saved_scan.h"
#include "storage/model/scanner_rezult.h"
#include "tests/app/actions_test_support.h"
#include "tests/app/drive_list_wait.h"
#include "tests/platform/fake_sysfs.h"
#include "tests/scancontrol/ui/ui_harness.h"
#include "tests/support/temp_dir.h"
#include "uikit/controls/skin_edit.h"
#include "uikit/msgbox/message_box_dialog.h"

namespace qx::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStickHardware = "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0";

enum class Loop { kFolderPicker, kFreeSpaceBox, kContextMenu };
enum class Ending { kScanEnd, kUnplug, kHandOver };

const char* Name(Loop loop) {
  return loop == Loop::kFolderPicker ? "Recover's folder picker"
         : loop == Loop::kFreeSpaceBox ? "Recover's free-space box"
                                       : "the results' context menu (Hex view)";
}
const char* Name(Ending ending) {
  return ending == Ending::kScanEnd ? "a scan's end" : ending == Ending::kUnplug ? "the stick pulled" : "a hand-over";
}

// Answers every message box with its first button; before answering the
// first box titled `caption` it runs `inside` (the box still open).
class AnswerAfter {
 public:
  AnswerAfter(QString caption, std::function<void()> inside) : caption_(std::move(caption)), inside_(std::move(inside)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start(5);
  }
  bool ran = false;

 private:
  void Look() {
    auto* box = dynamic_cast<MessageBoxDialog*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible() || box->property("qxSeen").toBool()) return;
    box->setProperty("qxSeen", true);
    QPointer<MessageBoxDialog> alive(box);
    if (!ran && inside_ && box->windowTitle() == caption_) {
      ran = true;
      inside_();  // may open boxes of its own, which this answers meanwhile
    }
    if (alive && !box->Template().buttons.empty()) box->Template().buttons[0].window->click();
  }

  QString caption_;
  std::function<void()> inside_;
  QTimer timer_;
};

// A window whose disk list is a USB stick (a fake sysfs whose /dev node is
// the FAT32 disk image), in the results view of a scan of its FAT partition
// with two files checked, and a saved scan of the same partition with three.
class World {
 public:
  ~World() { window.reset(); }  // before the tray, preview and disks it uses

  bool Make() {
    std::string image;
    if (!FatDiskImage(image).ok()) return false;
    const fs::path disk = sysfs_.AddDisk("sdb", (48ull << 20) / 512, kStickHardware, 8, 16);
    FakeSysfs::Write(disk / "removable", "1\n");
    sysfs_.AddPartition(disk, "sdb1", 1, 2048, (40ull << 20) / 512);
    FakeSysfs::Write(disk / "sdb1" / "dev", "8:17\n");
    fs::create_symlink(image, dev_.File("sdb"));
    FakeSysfs::Write(dev_.File("mountinfo"), "");

    MainFrameSeams seams;
    seams.tray = &tray_;
    seams.preview = &preview_;
    seams.deviceUdev = false;
    seams.disks = &enumerator_;
    seams.mountInfoPath = dev_.File("mountinfo");
    window = std::make_unique<CMainFrame>(seams);
    window->CreateViews();
    window->CreateButtons();
    window->SetUiMode(kModeNoDrive);
    window->show();
    window->UpdateWindowRegion();
    if (!test::RefreshDriveListAndWait(*window)) return false;
    CDisk* stick = nullptr;
    for (const auto& owned : window->Drives().allDisks)
      if (owned->devicePath == dev_.File("sdb")) stick = owned.get();
    if (!stick || !FatPartitionOf(*stick)) return false;
    CPart& fat = *FatPartitionOf(*stick);

    // The saved scan a second start hands over: three files.
    savedScan = dir_.File("stick.qxwscan");
    CScannerRezult saved;
    Describe(saved, fat, *stick);
    for (const char16_t* path : {u"\\saved\\a.bin", u"\\saved\\b.bin", u"\\saved\\c.bin"})
      saved.AppendFile(MakePlacedFile(path, {{0, 1}}, 512));
    saved.saved = 1;
    if (!SaveObjectToFile(saved, savedScan)) return false;

    SelectScanPartition(window->State(), fat);
    window->SetUiMode(kModeProtection);
    auto result = std::make_unique<CScannerRezult>();
    Describe(*result, fat, *stick);
    result->AppendFile(MakePlacedFile(u"\\DCIM\\one.bin", {{0, 1}}, 512));
    result->AppendFile(MakePlacedFile(u"\\DCIM\\two.bin", {{1, 1}}, 512));
    window->State().SetCurrentResult(std::move(result));
    window->SetUiMode(kModeResults);
    window->RebuildResultsList();
    window->SetAllChecks(1);
    destination = dir_.MakeSubdir("rescued");
    return true;
  }

  void End(Ending ending) {
    MainFrameState& frame = window->State();
    if (ending == Ending::kUnplug) {
      sysfs_.Remove("sdb");
      fs::remove(dev_.File("sdb"));
      // The list is read off the GUI thread; the unplug is handled once it
      // took what was read.
      EXPECT_TRUE(test::RefreshDriveListAndWait(*window));
      return;
    }
    {
      // What a scan's worker posts when its scan ends without a result.
      ScopedSessionGeneration worker(frame.SessionGeneration());
      PostNotice(frame, UiEndScanSession(nullptr));
    }
    QTest::qWait(100);
    if (ending == Ending::kHandOver) {
      window->OnExplorerLoad(QString::fromStdString(savedScan));
      QTest::qWait(300);
      // Still in the loop: the hand-over waits for it.
      EXPECT_EQ(window->State().Mode(), kModeNoDrive) << "a saved scan was opened while a box or menu was open";
    }
  }

  // The files the destination holds.
  int Recovered() const {
    int count = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(destination, error); !error && it != fs::end(it);
         it.increment(error))
      if (it->is_regular_file()) ++count;
    return count;
  }

  std::unique_ptr<CMainFrame> window;
  std::string savedScan;
  std::string destination;

 private:
  static void Describe(CScannerRezult& result, const CPart& fat, const CDisk& disk) {
    result.kind = ScanKindQuick;
    result.completed = 1;
    result.fsOffset = fat.fsOffset;
    result.fsSize = fat.size;
    result.diskKey = Utf8ToUtf16(disk.GetKey());
  }

  RecordingTray tray_;
  CountingPreview preview_;
  FakeSysfs sysfs_;
  TempDir dev_{"qx-nested-dev"};
  TempDir dir_{"qx-nested"};
  platform::SysfsBlockDeviceEnumerator enumerator_{sysfs_.root(), dev_.Path(), nullptr};
};

QAction* ActionTitled(QMenu& menu, const QString& text) {
  for (QAction* action : menu.actions())
    if (action->text() == text) return action;
  return nullptr;
}

TEST(NestedLoops, ASessionEndedInsideAHandlersLoopIsNeitherRecoveredNorShown) {
  for (Loop loop : {Loop::kFolderPicker, Loop::kFreeSpaceBox, Loop::kContextMenu}) {
    // A stick pulled inside the loop (Ending::kUnplug) ends the session
    // through the disk removal that waits for the hold, which needs the
    // disk kept until then: the disk-removal suites own that case.
    for (Ending ending : {Ending::kScanEnd, Ending::kHandOver}) {
      SCOPED_TRACE(std::string(Name(loop)) + ", " + Name(ending));
      World world;
      ASSERT_TRUE(world.Make()) << "no stick with its FAT partition";
      CMainFrame& window = *world.window;
      auto* folderEdit = window.findChild<CSkinEdit*>(QStringLiteral("recoveryFolder"));
      ASSERT_NE(folderEdit, nullptr);
      bool ended = false;
      std::unique_ptr<AnswerAfter> boxes;
      switch (loop) {
        case Loop::kFolderPicker:
          folderEdit->clear();
          window.Actions().pickFolder = [&](QWidget*, const QString&, const QString&) {
            world.End(ending);
            ended = true;
            return QString::fromStdString(world.destination);
          };
          boxes = std::make_unique<AnswerAfter>(QString(), nullptr);
          window.OnButtonClicked(window.findChild<QWidget*>(QStringLiteral("recover")));
          break;
        case Loop::kFreeSpaceBox:
          folderEdit->setText(QString::fromStdString(world.destination));
          window.Actions().freeSpace = [](const std::string&) { return uint64_t(1); };
          boxes = std::make_unique<AnswerAfter>(QStringLiteral("Not enough free space"), [&] {
            world.End(ending);
            ended = true;
          });
          window.OnButtonClicked(window.findChild<QWidget*>(QStringLiteral("recover")));  // "Yes": go on
          break;
        case Loop::kContextMenu: {
          boxes = std::make_unique<AnswerAfter>(QString(), nullptr);
          CColumnTreeCtrl* tree = window.ResultsTree();
          ColumnTreeModel* model = tree->Model();
          // The first file row, its folders opened as a user opens them.
          QModelIndex file = model->index(0, 0);
          while (file.isValid() && model->NodeOf(file)->isFolder) {
            tree->Tree()->expand(file);
            const QModelIndex folder = file;
            ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount(folder) > 0; }, 5000));
            file = model->index(0, 0, folder);
          }
          ASSERT_TRUE(file.isValid());
          tree->Tree()->setCurrentIndex(file);
          WhenPopup([&](QMenu& menu) {
            world.End(ending);
            ended = true;
            Click(menu, ActionTitled(menu, QString::fromStdU16String(LoadUiString(10593))));
          });
          QTest::mouseClick(tree->Tree()->viewport(), Qt::RightButton, {},
                            tree->Tree()->visualRect(file).center());
          ASSERT_TRUE(QTest::qWaitFor([&] { return ended && !QApplication::activePopupWidget(); }, 10000));
          break;
        }
      }
      ASSERT_TRUE(ended) << "the loop never opened";
      // The handler has returned; what the ended session left is handled.
      if (ending == Ending::kHandOver) {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
              CScannerRezult* current = window.State().CurrentResult();
              return current && current->FileCount() == 3 && window.State().Mode() == kModeResults;
            },
            5000))
            << "the handed-over scan was not opened once the loop had closed";
      } else {
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.State().CurrentResult() == nullptr; }, 5000));
        EXPECT_EQ(window.State().Mode(), kModeNoDrive);
      }
      QTest::qWait(50);
      EXPECT_EQ(world.Recovered(), 0) << "files of an ended session were recovered";
      EXPECT_EQ(window.HexViewer(), nullptr) << "a file of an ended session was shown";
    }
  }
}

}  // namespace
}  // namespace qx::test
