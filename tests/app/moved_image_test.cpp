// A saved scan of a disk image that was moved, on the live main window: the
// image attached from its new place through "Attach image", or a copy lying
// beside the saved scan, is taken for the scanned image by the bytes the
// scan sampled, the scan opens on it and its files recover whole; an image
// of the same size with other bytes is refused with the box that names the
// image needed, attached or beside the scan.
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/main/main_frame.h"
#include "scancontrol/scan/headless_scan.h"
#include "scancontrol/session/save_session.h"
#include "scancontrol/ui/disk_image_ui.h"
#include "scancontrol/ui/saved_scan_ui.h"
#include "storage/model/scanner_rezult.h"
#include "tests/app/saved_scan_window_test.h"
#include "tests/scancontrol/ui/box_watcher.h"
#include "tests/support/support.h"
#include "uikit/controls/skin_edit.h"

namespace qx::test {
namespace {

namespace fs = std::filesystem;

const std::vector<ImageFile>& CardFiles() {
  static const std::vector<ImageFile> files = {
      {"DCIM/beach.jpg", RandomBytes(70000, 11)},
      {"DCIM/harbour.jpg", RandomBytes(33000, 12)},
      {"Notes/list.txt", "bread, milk, a new card reader\n"},
  };
  return files;
}

FixtureStatus MakeCard(const std::string& path, const std::vector<ImageFile>& files) {
  FatOptions options;
  options.fatBits = 16;
  options.sizeBytes = 16ull << 20;
  options.label = "CARD";
  return MakeFatImage(path, options, files);
}

class MovedImage : public SavedScanWindowTest {
 protected:
  void SetUp() override {
    SavedScanWindowTest::SetUp();
    fs::create_directories(dir.File("cards"));
    fs::create_directories(dir.File("scans"));
    fs::create_directories(dir.File("elsewhere"));
    scanned = dir.File("cards/card.img");
    QX_REQUIRE_FIXTURE(MakeCard(scanned, CardFiles()));
    savedScan = dir.File("scans/card.qxwscan");
    HeadlessScan scan;
    ScanSourceChoice choice;
    choice.image = scanned;
    choice.preferVolumeAtStart = true;
    ASSERT_EQ(scan.Open(choice), "");
    ASSERT_TRUE(scan.RunAllMethods());
    savedFiles = scan.Result()->FileCount();
    ASSERT_GE(savedFiles, CardFiles().size());
    ASSERT_TRUE(SaveSession(scan.Frame(), savedScan));
    ASSERT_FALSE(scan.Result()->diskFingerprint.Empty());
  }

  // "Load scanning session" with the saved scan chosen in its dialog.
  void LoadTheScan() {
    OnLoadScanSession(*window, [&](QWidget*) { return QString::fromStdString(savedScan); });
  }

  // Every found file recovered through the Recover button into `out`, each
  // holding the bytes the card holds.
  void RecoverAllIntact(const std::string& out) {
    ASSERT_NO_FATAL_FAILURE(RecoverAll(out));
    for (const ImageFile& file : CardFiles()) {
      const std::string name = fs::path(file.path).filename().string();
      std::string found;
      for (const auto& entry : fs::recursive_directory_iterator(out))
        if (entry.is_regular_file() && entry.path().filename() == name) found = entry.path().string();
      ASSERT_FALSE(found.empty()) << name << " was not recovered";
      EXPECT_TRUE(ReadFile(found) == file.content) << found << " does not hold the card's bytes";
    }
  }

  TempDir dir{"qx-moved-image"};
  std::string scanned, savedScan;
  size_t savedFiles = 0;
};

TEST_F(MovedImage, AttachedFromItsNewPlaceItOpensTheScanAndItsFilesRecoverWhole) {
  const std::string moved = dir.File("elsewhere/card from the drawer.img");
  fs::rename(scanned, moved);
  ASSERT_NO_FATAL_FAILURE(Attach(moved));
  {
    BoxWatcher boxes;
    LoadTheScan();
    EXPECT_TRUE(boxes.captions.isEmpty()) << boxes.texts.join(" | ").toStdString();
  }
  ASSERT_TRUE(ResultsShown());
  EXPECT_EQ(window->State().CurrentResult()->FileCount(), savedFiles);
  EXPECT_EQ(window->State().SelectedPartition()->disk->devicePath, moved);
  RecoverAllIntact(dir.MakeSubdir("out"));
}

TEST_F(MovedImage, ACopyBesideTheSavedScanIsFoundAttachedAndOpened) {
  const std::string copy = dir.File("scans/card copy.img");
  fs::copy_file(scanned, copy);
  fs::remove(scanned);
  {
    BoxWatcher boxes;
    LoadTheScan();
    // The copy is attached, then the scan opened, as a path handed over is.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ResultsShown(); }, 30000))
        << boxes.texts.join(" | ").toStdString();
    EXPECT_TRUE(boxes.captions.isEmpty()) << boxes.texts.join(" | ").toStdString();
  }
  EXPECT_TRUE(window->Drives().HasDiskImage(copy));
  EXPECT_EQ(window->State().CurrentResult()->FileCount(), savedFiles);
  RecoverAllIntact(dir.MakeSubdir("out"));
}

// Another card of the same size (same tool, same layout, other files) is
// no proof: attached or lying beside the scan, the scan does not open on
// it and the box says what would find the scanned image.
TEST_F(MovedImage, AnImageOfTheSameSizeWithOtherBytesIsRefused) {
  const std::string other = dir.File("scans/other card.img");
  QX_REQUIRE_FIXTURE(MakeCard(other, {{"DCIM/cat.jpg", RandomBytes(70000, 21)}, {"todo.txt", "nothing\n"}}));
  ASSERT_EQ(fs::file_size(other), fs::file_size(scanned));
  fs::remove(scanned);
  for (const bool attached : {false, true}) {
    SCOPED_TRACE(attached ? "attached" : "beside the saved scan");
    MakeWindow();
    if (attached) {
      ASSERT_NO_FATAL_FAILURE(Attach(other));
    }
    BoxWatcher boxes;
    LoadTheScan();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.captions.isEmpty(); }, 20000));
    EXPECT_EQ(boxes.captions, QStringList{"Disk image needed"});
    QString shown = boxes.texts.value(0);
    shown.replace("<br>", " ");
    EXPECT_TRUE(shown.contains("beside the saved scan")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("Attach image")) << shown.toStdString();
    // The image of the size found is named, and that its bytes differ.
    EXPECT_TRUE(shown.contains(QString::fromStdString(other) + " has that size, but its bytes differ from the "
                               "scanned disk's ("))
        << shown.toStdString();
    EXPECT_EQ(window->State().CurrentResult(), nullptr);
    EXPECT_NE(window->State().Mode(), kModeResults);
    EXPECT_EQ(window->Drives().HasDiskImage(other), attached);
  }
}

}  // namespace
}  // namespace qx::test
