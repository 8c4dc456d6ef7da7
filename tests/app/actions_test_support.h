// What the main window's action tests share: a shown CMainFrame with a tray
// and a preview loop that record, results made in code, and helpers that
// act on the menus and boxes a user would see.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main/main_frame.h"
#include "app/main/main_frame_actions.h"
#include "scancontrol/results/results_model.h"
#include "scancontrol/ui/scan_ui_view.h"
#include "storage/disks/part.h"
#include "storage/model/abstract_file.h"
#include "storage/model/abstract_folder.h"
#include "storage/model/scanner_rezult.h"
#include "tests/scancontrol/ui/ui_harness.h"
#include "tests/storage/fsscan/raw_image.h"
#include "tests/support/temp_dir.h"
#include "uikit/controls/skin_edit.h"

namespace qx::test {

class RecordingTray final : public TrayIcon {
 public:
  bool Create(const QString&, const QIcon&) override { return true; }
  void SetMenu(const std::vector<MenuItem>& items, std::function<void(int)> onCommand) override {
    menu = items;
    choose = std::move(onCommand);
  }
  void ShowBalloon(const QString& title, const QString& text, int, const QIcon&) override {
    balloons << title + ": " + text;
  }
  bool Exists() const override { return true; }
  const MenuItem* Item(int id) const {
    for (const MenuItem& item : menu)
      if (item.id == id) return &item;
    return nullptr;
  }
  std::vector<MenuItem> menu;
  std::function<void(int)> choose;
  QStringList balloons;
};

class CountingPreview final : public PreviewLoop {
 public:
  void Start() override { ++starts; }
  void Stop() override { ++stops; }
  int starts = 0, stops = 0;
};

// Runs `act` on the menu that pops up next (polled every 5 ms for at most
// `timeoutMs`), as the user would find it.
inline void WhenPopup(std::function<void(QMenu&)> act, int timeoutMs = 5000) {
  auto* timer = new QTimer;
  auto waited = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, act, waited, timeoutMs] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu || !menu->isVisible()) {
      if ((*waited += 5) < timeoutMs) return;
    }
    timer->stop();
    timer->deleteLater();
    if (!menu) {
      ADD_FAILURE() << "no menu popped up";
      return;
    }
    act(*menu);
  });
  timer->start(5);
}

// The menu's item of command `id`, or null.
inline QAction* ItemOf(QMenu& menu, int id) {
  for (QAction* action : menu.actions())
    if (!action->isSeparator() && action->data().toInt() == id) return action;
  return nullptr;
}

// Clicks the item as a user does.
inline void Click(QMenu& menu, QAction* action) {
  ASSERT_NE(action, nullptr);
  QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(action).center());
}

class MainWindowTest : public testing::Test {
 protected:
  void SetUp() override { MakeWindow(); }
  void TearDown() override { window.reset(); }

  void MakeWindow(std::unique_ptr<ServiceClient> service = nullptr) {
    window.reset();
    MainFrameSeams seams;
    seams.tray = &tray;
    seams.preview = &preview;
    seams.deviceUdev = false;
    window = std::make_unique<CMainFrame>(seams, std::move(service));
    window->CreateViews();
    window->CreateButtons();
    window->SetUiMode(kModeNoDrive);
    window->show();
    window->UpdateWindowRegion();
    part.displayName = u"Card";
    part.size = 100ull << 20;
  }

  // Attaches the disk image `image` and gives its FAT partition what a
  // mounted, protectable volume has (a device path and a mount point); null
  // when it could not be attached or has no FAT partition.
  CPart* AttachProtectableFat(const std::string& image) {
    if (!window->Drives().AddDiskImage(image)) return nullptr;
    CPart* fat = nullptr;
    for (const auto& each : window->Drives().allDisks)
      if (each->isImage) fat = FatPartitionOf(*each);
    if (fat == nullptr) return nullptr;
    fat->volumeInterfacePath = fat->volumeGuidPath = "/dev/qxtest1";
    fat->mountPath = "/media/qxtest";
    return fat;
  }

  QWidget* Child(const char* name) const {
    QWidget* child = window->findChild<QWidget*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }

  // A result of files at `paths` (all unchecked unless listed in
  // `checked`), current and listed in the results view of `part`.
  CScannerRezult* List(const std::vector<std::u16string>& paths, const std::vector<std::u16string>& checked = {},
                       uint32_t kind = ScanKindDeep, uint8_t group = 0) {
    window->SetUiMode(kModeNoDrive);
    window->State().SelectPartition(&part, part.displayName, part.size, nullptr);
    auto result = std::make_unique<CScannerRezult>();
    result->kind = kind;
    for (const std::u16string& path : paths) {
      auto file = MakePlacedFile(path, {{0, 1}}, 512);
      file->group = group;
      file->checked = std::find(checked.begin(), checked.end(), path) != checked.end();
      result->AppendFile(std::move(file));
    }
    CScannerRezult* raw = result.get();
    window->State().SetCurrentResult(std::move(result));
    window->SetUiMode(kModeResults);
    window->RebuildResultsList();
    return raw;
  }
  ResultsModel& Model() { return window->View().Results(); }
  CAbstractFile* File(const std::u16string& path) {
    for (CAbstractFile* file : window->State().CurrentResult()->SnapshotFiles())
      if (file->GetPath() == path) return file;
    ADD_FAILURE() << "no file " << QString::fromStdU16String(path).toStdString();
    return nullptr;
  }
  CAbstractFolder* Folder(const std::u16string& path) {
    CAbstractFolder* folder = Model().FindFolder(path);
    EXPECT_NE(folder, nullptr) << QString::fromStdU16String(path).toStdString();
    return folder;
  }

  RecordingTray tray;
  CountingPreview preview;
  CPart part;
  std::unique_ptr<CMainFrame> window;
};

// Recover's checks before the copy, over a raw image read as a file system.
class ActionsRecover : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    raw = MakeRawImage(dir.File("source.img"), 1 << 20, 7);
    ASSERT_TRUE(raw && raw->fs);
    window->State().SelectPartition(&part, part.displayName, part.size, raw->fs.get());
    auto result = std::make_unique<CScannerRezult>();
    result->completed = 1;
    result->AppendFile(MakePlacedFile(u"\\A\\one.bin", {{8, 4}}, 2048));
    result->AppendFile(MakePlacedFile(u"\\A\\two.bin", {{20, 2}}, 1000));
    result->AppendFile(MakePlacedFile(u"\\other.bin", {{40, 2}}, 1024));
    window->State().SetCurrentResult(std::move(result));
    window->SetUiMode(kModeResults);
    window->RebuildResultsList();
    folderEdit = qobject_cast<CSkinEdit*>(Child("recoveryFolder"));
  }
  void Recover() { window->OnButtonClicked(Child("recover")); }

  TempDir dir{"qx-actions-recover"};
  std::unique_ptr<RawImage> raw;
  CSkinEdit* folderEdit = nullptr;
};

}  // namespace qx::test
