// The saved-scan windows on a plain host: the open dialog's filter, "Disk
// is offline.", the message of a file that is no saved scan (it names the
// file and the cause), and "Resume last recovery", which opens the newer of
// two automatic saves and lists it in the shown tree.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileDialog>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "platform/text/text_codec.h"
#include "scancontrol/session/data_folder.h"
#include "scancontrol/session/save_session.h"
#include "scancontrol/ui/known_images.h"
#include "scancontrol/ui/saved_scan_ui.h"
#include "storage/disks/disk.h"
#include "storage/disks/drive_route.h"
#include "storage/disks/hash_path_md5.h"
#include "storage/disks/part.h"
#include "storage/model/saved_scan.h"
#include "storage/model/scanner_rezult.h"
#include "storage/text/html_escape.h"
#include "storage/text/size_text.h"
#include "tests/scancontrol/ui/box_watcher.h"
#include "tests/scancontrol/ui/modal.h"
#include "tests/scancontrol/ui/ui_harness.h"
#include "tests/support/held_reads.h"

namespace qx::test {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<CScannerRezult> ScanOf(const std::string& diskKey, uint64_t offset, uint64_t size) {
  auto result = std::make_unique<CScannerRezult>();
  result->kind = ScanKindQuick;
  result->completed = 1;
  result->diskKey = Utf8ToUtf16(diskKey);
  result->fsOffset = offset;
  result->fsSize = size;
  // Two deleted files, which a quick scan's results list below "Found files".
  for (const char16_t* path : {u"\\one.txt", u"\\two.txt"}) {
    auto file = std::make_unique<CAbstractFile>();
    file->SetPath(path);
    file->group = uint8_t(FoundFileGroup::Found);
    file->deleted = 1;
    file->size = 10;
    result->AppendFile(std::move(file));
  }
  return result;
}

void Save(CScannerRezult& result, const std::string& path) {
  std::string error;
  ASSERT_TRUE(SaveObjectToFile(result, path, &error)) << error;
}

TEST(SavedScanUi, TheOpenDialogOffersSavedScansOnly) {
  TestHost host;
  QStringList filters;
  QFileDialog::FileMode mode = QFileDialog::AnyFile;
  WhenModal<QFileDialog>([&](QFileDialog& dialog) {
    filters = dialog.nameFilters();
    mode = dialog.fileMode();
    dialog.reject();
  });
  BoxWatcher boxes;
  OnLoadScanSession(host);
  EXPECT_EQ(filters, QStringList{"Quarnex Session (*.qxwscan)"});
  EXPECT_EQ(mode, QFileDialog::ExistingFile);
  EXPECT_TRUE(boxes.captions.isEmpty());
  EXPECT_EQ(host.frame.CurrentResult(), nullptr);
}

TEST(SavedScanUi, OfflineDiskAndUnreadableFileAreTold) {
  std::string disk;
  QX_REQUIRE_FIXTURE(FatDiskImage(disk));
  TempDir dir("qx-scanui-load");
  TestHost host;
  ASSERT_TRUE(host.drives.AddDiskImage(disk));
  const std::string offline = dir.File("offline.qxwscan");
  Save(*ScanOf("not-attached-1", kFatPartitionOffset, 40 << 20), offline);
  // A name with markup in it is shown as it is, not taken as markup.
  const std::string corrupt = dir.File("<b>corrupt</b> & co.qxwscan");
  WriteFile(corrupt, std::string(100, '\x7f'));
  struct Case {
    std::string path;
    QString caption;
    QString textHas;
  };
  const Case cases[] = {
      {offline, "Disk is offline.", "Mount the required disk and try again."},
      {corrupt, "Saved scan not opened",
       "The saved scan " + QString::fromStdU16String(EscapeHtmlSubset(Utf8ToUtf16(corrupt))) +
           " could not be opened: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    BoxWatcher boxes;
    OnLoadScanSession(host, [&](QWidget*) { return QString::fromStdString(c.path); });
    ASSERT_EQ(boxes.captions, QStringList{c.caption});
    QString shown = boxes.texts[0];
    shown.replace("<br>", " ");
    EXPECT_TRUE(shown.contains(c.textHas)) << shown.toStdString();
    // The cause follows the file's name.
    EXPECT_FALSE(shown.endsWith(": "));
    EXPECT_EQ(host.frame.CurrentResult(), nullptr);
    EXPECT_EQ(host.frame.Mode(), kModeNoDrive);
  }
}

// A saved scan of an image whose file now holds another disk of the same
// size (the same key): the load is refused with a message naming the saved
// scan and the image, and nothing is selected or loaded. The image as it
// was scanned still opens.
TEST(SavedScanUi, AScanOfAnotherDiskUnderTheSameKeyIsRefusedNamingBoth) {
  std::string fixture;
  QX_REQUIRE_FIXTURE(FatDiskImage(fixture));
  TempDir dir("qx-scanui-other");
  const std::string image = dir.File("card.img");
  fs::copy_file(fixture, image);
  const std::string saved = dir.File("card.qxwscan");
  {
    TestHost host;
    ASSERT_TRUE(host.drives.AddDiskImage(image));
    CDisk& attached = *host.drives.allDisks[0];
    CPart* whole = attached.wholeDisk.get();
    ASSERT_TRUE(whole);
    host.frame.SelectPartition(whole, whole->GetDisplayName(), whole->size, &whole->fileSystem);
    auto result = ScanOf(attached.GetKey(), whole->fsOffset, whole->size);
    KeepDiskFingerprint(host.frame, *result);
    ASSERT_FALSE(result->diskFingerprint.Empty());
    Save(*result, saved);
  }
  fs::copy_file(image, dir.File("scanned.img"));
  // Another card of the same size imaged to the same name.
  WriteFile(image, RandomBytes(fs::file_size(image), 7));

  TestHost host;
  ASSERT_TRUE(host.drives.AddDiskImage(image));
  BoxWatcher boxes;
  OnLoadScanSession(host, [&](QWidget*) { return QString::fromStdString(saved); });
  ASSERT_EQ(boxes.captions, QStringList{"Saved scan of another disk"});
  QString shown = boxes.texts[0];
  shown.replace("<br>", " ");
  EXPECT_TRUE(shown.contains("The saved scan " + QString::fromStdU16String(EscapeHtmlSubset(Utf8ToUtf16(saved))) +
                             " was made on another disk: " + QString::fromStdString(image) +
                             " is not the disk the scan was made on"))
      << shown.toStdString();
  EXPECT_EQ(host.frame.CurrentResult(), nullptr);
  EXPECT_EQ(host.frame.SelectedPartition(), nullptr);
  EXPECT_EQ(host.frame.Mode(), kModeNoDrive);

  fs::copy_file(dir.File("scanned.img"), image, fs::copy_options::overwrite_existing);
  TestHost again;
  ASSERT_TRUE(again.drives.AddDiskImage(image));
  BoxWatcher none;
  OnLoadScanSession(again, [&](QWidget*) { return QString::fromStdString(saved); });
  EXPECT_TRUE(none.captions.isEmpty());
  ASSERT_NE(again.frame.CurrentResult(), nullptr);
  EXPECT_EQ(again.frame.Mode(), kModeResults);
}

// The worst lateness of a 10 ms timer on the GUI thread while it lives: how
// long the window did not answer.
class LatenessMeter {
 public:
  LatenessMeter() {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.elapsed();
      worst_ = std::max(worst_, now - last_ - 10);
      last_ = now;
      ++ticks_;
    });
    clock_.start();
    timer_.start(10);
  }
  // The worst lateness so far, once one more beat came: a wait that just
  // ended is measured by the beat after it.
  qint64 WorstMs() {
    const int ticks = ticks_;
    QTest::qWaitFor([&] { return ticks_ > ticks; }, 10000);
    return worst_;
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 worst_ = 0;
  int ticks_ = 0;
};

// A disk whose reads do not answer (a failing disk's retries, seconds each)
// or fail, under the save and the load: the window keeps answering (far
// less late than one held read), the save keeps no sample it could not
// take, and a load with nothing compared says so and lets the user choose:
// "No" loads nothing, "Yes" loads the scan. Once the disk answers, the save
// samples it and the load goes on without a question.
TEST(SavedScanUi, ASlowDiskNeverHoldsTheWindowWhileItsSampleIsTakenOrCompared) {
  std::string fixture;
  QX_REQUIRE_FIXTURE(FatDiskImage(fixture));
  TempDir dir("qx-scanui-slow");
  const std::string image = dir.File("card.img");
  fs::copy_file(fixture, image);
  const std::string saved = dir.File("card.qxwscan");
  constexpr qint64 kAnswering = 1000;  // ms; a held read lasts far longer (ReadGate::kLongest)
  auto gate = std::make_shared<ReadGate>();
  auto loadGate = std::make_shared<ReadGate>();
  {
    TestHost host;
    CDisk* disk = AddHeldDiskImage(host.drives, image, gate);
    ASSERT_NE(disk, nullptr);
    CPart* whole = disk->wholeDisk.get();
    host.Select(whole);
    auto result = ScanOf(disk->GetKey(), whole->fsOffset, whole->size);
    CScannerRezult* current = result.get();
    ASSERT_TRUE(host.frame.SetCurrentResult(std::move(result)));

    gate->Set(ReadGate::Mode::kHold);
    {
      LatenessMeter meter;
      EXPECT_TRUE(SaveSession(host.frame, saved));
      EXPECT_LT(meter.WorstMs(), kAnswering);
    }
    EXPECT_GE(gate->Held(), 1);
    EXPECT_TRUE(current->diskFingerprint.Empty());
    gate->Set(ReadGate::Mode::kOpen);
    EXPECT_TRUE(SaveSession(host.frame, saved));
    EXPECT_EQ(current->diskFingerprint.samples.size(), 32u);
    SavedScanLoad load = LoadSavedScan(saved);
    ASSERT_TRUE(load.result) << load.error;
    EXPECT_EQ(load.result->diskFingerprint, current->diskFingerprint);
  }

  struct Case {
    const char* what;
    ReadGate::Mode mode;
    size_t answer;  // the button pressed: 0 "Yes", 1 "No"
    const char* said;
    bool loaded;
  };
  const Case cases[] = {
      {"reads that do not answer, and No", ReadGate::Mode::kHold, 1, "the disk did not answer in time", false},
      // Every sampled place is read back, blank ones too (one written since
      // the save is a change): none can be.
      {"reads that fail, and Yes", ReadGate::Mode::kFail, 0, "32 places could not be read (at bytes 0, ", true},
      {"reads that answer", ReadGate::Mode::kOpen, 0, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestHost host;
    ASSERT_NE(AddHeldDiskImage(host.drives, image, loadGate), nullptr);
    loadGate->Set(c.mode);
    BoxWatcher boxes({BoxWatcher::Answer{c.answer, false}});
    {
      LatenessMeter meter;
      OnLoadScanSession(host, [&](QWidget*) { return QString::fromStdString(saved); });
      EXPECT_LT(meter.WorstMs(), kAnswering);
    }
    if (c.said) {
      ASSERT_EQ(boxes.captions, QStringList{"Disk not verified"});
      QString shown = boxes.texts[0];
      shown.replace("<br>", " ");
      EXPECT_TRUE(shown.contains("it cannot be told whether " + QString::fromStdString(image) +
                                 " is the disk the scan was made on"))
          << shown.toStdString();
      EXPECT_TRUE(shown.contains(c.said)) << shown.toStdString();
    } else {
      EXPECT_TRUE(boxes.captions.isEmpty()) << boxes.captions.join(", ").toStdString();
    }
    EXPECT_EQ(host.frame.CurrentResult() != nullptr, c.loaded);
    EXPECT_EQ(host.frame.Mode(), c.loaded ? kModeResults : kModeNoDrive);
    // A read left behind ends, and lets go of the disk, once it answers.
    loadGate->Set(ReadGate::Mode::kOpen);
  }
}

TEST(SavedScanUi, ResumeLastRecoveryOpensTheNewerAutomaticSave) {
  std::string disk;
  QX_REQUIRE_FIXTURE(FatDiskImage(disk));
  fs::create_directories(DataFolderPath());
  struct Case {
    const char* fatTime;
    const char* wholeTime;
    bool expectFat;
  };
  const Case cases[] = {
      {"2024-01-01 10:00:01", "2024-01-01 10:00:00", true},
      {"2024-01-01 10:00:00", "2024-01-01 10:00:01", false},
  };
  for (const Case& c : cases) {
    TestHost host;
    ASSERT_TRUE(host.drives.AddDiskImage(disk));
    CDisk& attached = *host.drives.allDisks[0];
    CPart* fat = FatPartitionOf(attached);
    CPart* whole = attached.wholeDisk.get();
    ASSERT_TRUE(fat && whole);
    const std::string fatFile = AutomaticSessionPath(*fat), wholeFile = AutomaticSessionPath(*whole);
    Save(*ScanOf(attached.GetKey(), fat->fsOffset, fat->size), fatFile);
    Save(*ScanOf(attached.GetKey(), whole->fsOffset, whole->size), wholeFile);
    ASSERT_TRUE(RunCommand({"touch", "-d", c.fatTime, fatFile}).Ok());
    ASSERT_TRUE(RunCommand({"touch", "-d", c.wholeTime, wholeFile}).Ok());
    BoxWatcher boxes;
    OnResumeLastRecovery(host);
    EXPECT_TRUE(boxes.captions.isEmpty());
    EXPECT_EQ(host.frame.SelectedPartition(), c.expectFat ? fat : whole);
    EXPECT_EQ(host.frame.Mode(), kModeResults);
    EXPECT_EQ(host.view->Results().ListedFileCount(), 2u);
    EXPECT_EQ(host.tree->Model()->rowCount(), 1);  // "Found files (2)"
    host.frame.SetUiMode(kModeNoDrive);
    fs::remove(fatFile);
    fs::remove(wholeFile);
  }
  TestHost host;
  ASSERT_TRUE(host.drives.AddDiskImage(disk));
  OnResumeLastRecovery(host);  // none saved: nothing happens
  EXPECT_EQ(host.frame.CurrentResult(), nullptr);
}

// A saved scan of a disk image that is neither attached nor found: the box
// names the image (where it was, when noted) and its size, and offers only
// what would find it. A scan with a sample of its image's bytes finds the
// image moved beside it or attached from anywhere; one without (an earlier
// version's) knows its image only by the place it was scanned at.
TEST(SavedScanUi, TheImageNeededBoxOffersOnlyWhatFindsTheImage) {
  TempDir dir("qx-scanui-image-needed");
  const std::string place = dir.File("gone/card.img");
  fs::create_directories(dir.File("gone"));
  WriteFile(place, "");
  const std::optional<std::string> hash = HashPathMd5(ImagePathOf(place));
  ASSERT_TRUE(hash);
  const std::string key = *hash + "-" + std::to_string(16ull << 20);
  struct Case {
    const char* name;
    bool sampled;
    bool noted;
    QStringList offers;
    QStringList never;
  };
  const Case cases[] = {
      {"sampled, place unknown",
       true,
       false,
       {"Put that image beside the saved scan, or attach it with \"Attach image\""},
       {}},
      {"sampled, place noted",
       true,
       true,
       {QString::fromStdString(ImagePathOf(place)),
        "Put the image back at that place or beside the saved scan, or attach it with \"Attach image\""},
       {}},
      {"no sample, place unknown",
       false,
       false,
       {"holds no sample", "known only by the place it had when it was scanned"},
       {"beside"}},
      {"no sample, place noted",
       false,
       true,
       {QString::fromStdString(ImagePathOf(place)), "put it back there"},
       {"beside", "Attach image"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.noted) RememberAttachedImage(place);
    fs::remove(place);
    auto result = ScanOf(key, 0, 16ull << 20);
    if (c.sampled) result->diskFingerprint.samples.push_back({4096, false, 0x1234});
    const std::string saved = dir.File("card.qxwscan");
    Save(*result, saved);
    TestHost host;
    BoxWatcher boxes;
    OnLoadScanSession(host, [&](QWidget*) { return QString::fromStdString(saved); });
    ASSERT_EQ(boxes.captions, QStringList{"Disk image needed"});
    QString shown = boxes.texts[0];
    shown.replace("<br>", " ").replace("&quot;", "\"");
    EXPECT_TRUE(shown.contains(QString::fromStdU16String(FormatSizeText(16ull << 20))))
        << shown.toStdString();
    for (const QString& offered : c.offers) EXPECT_TRUE(shown.contains(offered)) << shown.toStdString();
    for (const QString& never : c.never) EXPECT_FALSE(shown.contains(never)) << shown.toStdString();
    EXPECT_EQ(host.frame.CurrentResult(), nullptr);
    if (c.noted) {
      QSettings profile(QStringLiteral("Zentavo"), QStringLiteral("Quarnex"));
      profile.remove("KnownImages/" + QString::fromStdString(*hash));
    }
    WriteFile(place, "");
  }
}

// The disk-gone notice, as the disk-removal handling posts it.
TEST(SavedScanUi, TheDiskGoneNoticeIsAMessageBox) {
  TestHost host;
  BoxWatcher boxes;
  host.frame.Bridge()->Post([](MainFrameState& frame) { frame.UiShowDiskGoneMessage(); });
  EXPECT_TRUE(QTest::qWaitFor([&] { return !boxes.captions.isEmpty(); }, 5000));
  EXPECT_EQ(boxes.captions, QStringList{"Disk no longer available"});
  EXPECT_TRUE(boxes.texts.value(0).replace("<br>", " ").contains("The disk you were scanning is no longer available."));
}

}  // namespace
}  // namespace qx::test
