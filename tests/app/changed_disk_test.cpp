// A saved scan of a FAT32 card with deleted files, loaded in the live main
// window: on the card as it was it opens without a word; on the card written
// full since (a new file took the deleted files' clusters) it opens with a
// box that says how many sampled places hold other bytes, and its deleted
// files are recovered unverified; a copy of the card beside the saved scan
// with one place written since is not taken, and the box that asks for the
// image says that its bytes differ from the scanned disk's.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTest>
#include <cctype>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/main/main_frame.h"
#include "platform/text/text_codec.h"
#include "scancontrol/scan/headless_scan.h"
#include "scancontrol/session/disk_sample_places.h"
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

class ChangedDisk : public SavedScanWindowTest {
 protected:
  void SetUp() override {
    SavedScanWindowTest::SetUp();
    for (const char* tool : {"mkfs.vfat", "mcopy", "mdel", "mdir"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    fs::create_directories(dir.File("cards"));
    fs::create_directories(dir.File("scans"));
    scanned = dir.File("cards/card.img");
    std::vector<ImageFile> files;
    for (int i = 0; i < 3; ++i) files.push_back({"keep" + std::to_string(i) + ".bin", RandomBytes(60000, 40 + i)});
    std::vector<std::string> gone;
    for (int i = 0; i < 5; ++i) {
      files.push_back({"DCIM/gone" + std::to_string(i) + ".bin", RandomBytes(45000 + 7000 * i, 50 + i)});
      gone.push_back(files.back().path);
    }
    FatOptions options;
    options.sizeBytes = 40ull << 20;
    QX_REQUIRE_FIXTURE(MakeFatImage(scanned, options, files));
    QX_REQUIRE_FIXTURE(DeleteFatFiles(scanned, gone));
    original = ReadFile(scanned);
    savedScan = dir.File("scans/card.qxwscan");
    HeadlessScan scan;
    ScanSourceChoice choice;
    choice.image = scanned;
    choice.preferVolumeAtStart = true;
    ASSERT_EQ(scan.Open(choice), "");
    ASSERT_TRUE(scan.RunAllMethods());
    ASSERT_TRUE(SaveSession(scan.Frame(), savedScan));
    ASSERT_FALSE(scan.Result()->diskFingerprint.Empty());
    // A place where a deleted file starts, for the copy written there.
    const std::vector<uint64_t> offsets = SampledFileOffsets(scan.Partition()->fileSystem, *scan.Result());
    const std::vector<uint64_t> deleted = DeletedFilePlaces(scan.Partition()->fileSystem, *scan.Result(), offsets);
    ASSERT_FALSE(deleted.empty());
    deletedPlace = deleted.front();
  }

  // The card used further: one new file as large as its free space.
  void FillCard() {
    const CommandResult listing = RunCommand({"mdir", "-i", scanned, "::/"});
    ASSERT_TRUE(listing.Ok()) << listing.Describe();
    std::smatch free;
    ASSERT_TRUE(std::regex_search(listing.out, free, std::regex("([0-9 ]+) bytes free"))) << listing.out;
    std::string digits;
    for (char c : free[1].str())
      if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    const std::string fill = dir.File("fill.bin");
    WriteFile(fill, RandomBytes(std::stoull(digits), 77));
    const CommandResult copied = RunCommand({"mcopy", "-i", scanned, fill, "::/new.bin"});
    ASSERT_TRUE(copied.Ok()) << copied.Describe();
  }

  TempDir dir{"qx-changed-disk"};
  std::string scanned, savedScan, original;
  uint64_t deletedPlace = 0;
};

TEST_F(ChangedDisk, TheLoadTellsAChangeAndItsFilesComeBackUnverified) {
  struct Case {
    const char* what;
    bool filled;
    QStringList boxes;
    const char* unverifiedNote;  // the deleted files' rows after a recovery; null: plainly recovered
  };
  const Case cases[] = {
      {"the card as it was", false, {}, nullptr},
      {"the card written full since", true, {"The disk changed since the scan"},
       "Error: unverified: the disk holds other bytes at some of the places sampled"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeWindow();
    if (c.filled) {
      ASSERT_NO_FATAL_FAILURE(FillCard());
    }
    ASSERT_NO_FATAL_FAILURE(Attach(scanned));
    {
      BoxWatcher boxes;
      OnLoadScanSession(*window, [&](QWidget*) { return QString::fromStdString(savedScan); });
      ASSERT_TRUE(QTest::qWaitFor([&] { return ResultsShown(); }, 30000)) << boxes.texts.join(" | ").toStdString();
      ASSERT_EQ(boxes.captions, c.boxes) << boxes.texts.join(" | ").toStdString();
      if (!c.boxes.isEmpty()) {
        EXPECT_TRUE(QRegularExpression("^[1-9][0-9]* of [0-9]+ sampled places hold other bytes since the scan$")
                        .match(boxes.texts.value(0))
                        .hasMatch())
            << boxes.texts.value(0).toStdString();
      }
    }
    ASSERT_NO_FATAL_FAILURE(RecoverAll(dir.MakeSubdir("out" + std::to_string(n++))));
    size_t deleted = 0;
    for (CAbstractFile* file : window->State().CurrentResult()->SnapshotFiles()) {
      if (!file->deleted || file->Group() == FoundFileGroup::Reconstructed) continue;
      ++deleted;
      SCOPED_TRACE(Utf16ToUtf8(file->GetPath()));
      EXPECT_TRUE(file->recovered);
      if (c.unverifiedNote)
        EXPECT_EQ(Utf16ToUtf8(file->errorText).rfind(c.unverifiedNote, 0), 0u) << Utf16ToUtf8(file->errorText);
      else
        EXPECT_TRUE(file->errorText.empty()) << Utf16ToUtf8(file->errorText);
    }
    EXPECT_GE(deleted, 5u);
    WriteFile(scanned, original);
  }
}

TEST_F(ChangedDisk, ACopyBesideTheScanWrittenSinceIsAskedForWithItsBytesNamed) {
  std::string bytes = original;
  bytes.replace(deletedPlace, 512, RandomBytes(512, 3));
  const std::string copy = dir.File("scans/card.img");
  WriteFile(copy, bytes);
  fs::remove(scanned);
  BoxWatcher boxes;
  OnLoadScanSession(*window, [&](QWidget*) { return QString::fromStdString(savedScan); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.captions.isEmpty(); }, 20000));
  EXPECT_EQ(boxes.captions, QStringList{"Disk image needed"});
  QString shown = boxes.texts.value(0);
  shown.replace("<br>", " ");
  EXPECT_TRUE(shown.contains(QString::fromStdString(copy) + " has that size, but its bytes differ from "
                             "the scanned disk's (1 of "))
      << shown.toStdString();
  EXPECT_EQ(window->State().CurrentResult(), nullptr);
  EXPECT_FALSE(window->Drives().HasDiskImage(copy));
}

}  // namespace
}  // namespace qx::test
