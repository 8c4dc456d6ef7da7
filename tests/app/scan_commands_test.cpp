// The scan methods the window's commands start and the questions asked
// before writing near the scanned storage, on a live window over real disk
// images: the quick scan (1109) and the protected-data list (1110) fill the
// results view; the lost-partition search (1112) runs in its dialog and tells
// what it found; Recover and Save session onto another partition of the
// scanned disk ask first, and a saved scan onto the scanned partition itself
// is refused.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>

#include "common/text/ui_strings.h"
#include "scancontrol/scan/headless_scan.h"
#include "scancontrol/scan/scan_session.h"
#include "storage/disks/disk.h"
#include "storage/disks/drive_route.h"
#include "storage/text/format_string.h"
#include "storage/text/size_text.h"
#include "tests/app/actions_test_support.h"
#include "tests/app/drive_list_wait.h"
#include "tests/scancontrol/ui/box_watcher.h"
#include "tests/scancontrol/ui/modal.h"
#include "tests/scancontrol/ui/ui_harness.h"
#include "tests/support/support.h"
#include "uikit/controls/skin_edit.h"

namespace qx::test {
namespace {

QString Text(uint32_t id) { return QString::fromStdU16String(LoadUiString(id)); }
QString Plain(QString html) { return html.replace("<br>", " "); }

// A protection service that runs and keeps deleted files of one volume.
class RecordsService final : public ServiceClient {
 public:
  int openHandleViaService(const std::string&) override { return -1; }
  bool isConnected() override { return true; }
  std::optional<VolumeProtectionConf> getConfForVolume(const std::string&) override { return std::nullopt; }
  VaultInfo retrieveVaultInfo(const std::string&, const std::string&) override {
    VaultInfo info;
    info.deletedFiles = uint32_t(paths.size());
    return info;
  }
  VaultRecordList enumVaultRecords(const std::string& volume) override {
    std::lock_guard hold(mutex);
    asked.push_back(volume);
    VaultRecordList list;
    list.outcome = VaultRecordList::Outcome::kComplete;
    for (const std::u16string& path : paths) list.files.push_back(MakePlacedFile(path, {{64, 2}}, 700));
    return list;
  }
  std::vector<std::u16string> paths;
  std::mutex mutex;
  std::vector<std::string> asked;
};

// The found files' paths of the current result, sorted.
std::vector<std::string> FoundPaths(CMainFrame& window) {
  std::vector<std::string> paths;
  if (CScannerRezult* result = window.State().CurrentResult())
    for (CAbstractFile* file : result->SnapshotFiles())
      paths.push_back(QString::fromStdU16String(file->GetPath()).toStdString());
  std::sort(paths.begin(), paths.end());
  return paths;
}

class ScanCommands : public MainWindowTest {
 protected:
  // The window (made again with `service`) with `image` attached; its
  // partition at `offset`.
  CPart* Attach(const std::string& image, uint64_t offset, std::unique_ptr<ServiceClient> service = nullptr) {
    if (service) MakeWindow(std::move(service));
    EXPECT_TRUE(window->Drives().AddDiskImage(image));
    for (const auto& owned : window->Drives().allDisks) {
      if (!owned->isImage) continue;
      disk = owned.get();
      for (CPart* each : owned->Partitions())
        if (each->fsOffset == offset && each->fileSystem.FsInfo()) return each;
    }
    return nullptr;
  }
  void Select(CPart* chosen) {
    window->SetUiMode(kModeNoDrive);
    SelectScanPartition(window->State(), *chosen);
    window->SetUiMode(kModeProtection);
  }
  bool AwaitScanEnd() {
    return QTest::qWaitFor([&] {
      CScannerRezult* result = window->State().CurrentResult();
      return result && !result->scanning.load() && !ScanWorking(window->State());
    }, 60000);
  }
  CDisk* disk = nullptr;
};

TEST_F(ScanCommands, QuickScanListsTheFileSystemsFilesAndProtectedDataTheServicesRecords) {
  std::string image;
  QX_REQUIRE_FIXTURE(FatDiskImage(image));
  {
    SCOPED_TRACE("1109");
    CPart* fat = Attach(image, kFatPartitionOffset);
    ASSERT_NE(fat, nullptr);
    ASSERT_TRUE(fat->IsFileSystemSupported());
    Select(fat);
    window->OnCommand(1109);
    EXPECT_EQ(window->State().Mode(), kModeResults);
    ASSERT_TRUE(AwaitScanEnd());
    CScannerRezult* result = window->State().CurrentResult();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->kind, uint32_t(ScanKindQuick));
    EXPECT_EQ(result->completed, 1u);
    const std::vector<std::string> found = FoundPaths(*window);
    for (const char* name : {"one.txt", "two.txt", "notes.txt"})
      EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const std::string& path) {
        return path.size() >= strlen(name) && path.compare(path.size() - strlen(name), strlen(name), name) == 0;
      })) << name;
    // The files are the listed rows.
    EXPECT_EQ(Model().ListedFileCount(), found.size());
    window->SetUiMode(kModeNoDrive);
  }
  {
    SCOPED_TRACE("1110");
    auto owned = std::make_unique<RecordsService>();
    RecordsService* service = owned.get();
    service->paths = {u"\\Documents\\report.doc", u"\\Pictures\\cat.jpg"};
    CPart* fat = Attach(image, kFatPartitionOffset, std::move(owned));
    ASSERT_NE(fat, nullptr);
    // What a mounted, protectable volume has.
    fat->volumeInterfacePath = fat->volumeGuidPath = "/dev/qxtest1";
    fat->mountPath = "/media/qxtest";
    Select(fat);
    window->OnCommand(1110);
    EXPECT_EQ(window->State().Mode(), kModeResults);
    ASSERT_TRUE(AwaitScanEnd());
    CScannerRezult* result = window->State().CurrentResult();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->kind, uint32_t(ScanKindProtectedData));
    EXPECT_EQ(FoundPaths(*window), (std::vector<std::string>{"\\Documents\\report.doc", "\\Pictures\\cat.jpg"}));
    EXPECT_EQ(Model().ListedFileCount(), 2u);
    {
      std::lock_guard hold(service->mutex);
      EXPECT_EQ(service->asked, std::vector<std::string>{"/dev/qxtest1"});
    }
    window->SetUiMode(kModeNoDrive);
    fat->mountPath.clear();
  }
}

// The disk's whole-disk partition: the search runs in its dialog (the disk's
// name and size, cancel allowed), then a box tells what it found and the
// drive list is read again. A FAT32 volume whose partition-table entry was
// wiped is found and added; one the table lists is not found again.
TEST_F(ScanCommands, ThePartitionSearchRunsInItsDialogAndTellsWhatItFound) {
  std::string listed;
  QX_REQUIRE_FIXTURE(FatDiskImage(listed));
  // A lost partition is one above 128 MiB: a FAT32 volume of 136 MiB whose
  // table entry is wiped.
  TempDir dir("qx-actions-search");
  const std::string wiped = dir.File("wiped.img"), volume = dir.File("volume.img");
  FatOptions options;
  options.fatBits = 32;
  options.sizeBytes = 136ull << 20;
  options.label = "LOSTONE";
  QX_REQUIRE_FIXTURE(MakeFatImage(volume, options, {{"DCIM/kept.jpg", std::string(9000, 'j')}}));
  QX_REQUIRE_FIXTURE(MakePartitionedImage(wiped, 140ull << 20, PartitionTable::kMbr,
                                          {{2048, (136ull << 20) / 512, "c", ""}}));
  QX_REQUIRE_FIXTURE(WriteImageAt(wiped, volume, 2048 * 512));
  std::filesystem::remove(volume);
  QX_REQUIRE_FIXTURE(PatchBytes(wiped, 446, std::string(16, '\0')));
  struct Case {
    const std::string* image;
    int lostFound;
  } cases[] = {{&listed, 0}, {&wiped, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.image);
    MakeWindow();
    ASSERT_TRUE(window->Drives().AddDiskImage(*c.image));
    CDisk* searched = nullptr;
    for (const auto& owned : window->Drives().allDisks)
      if (owned->isImage) searched = owned.get();
    ASSERT_NE(searched, nullptr);
    ASSERT_NE(searched->wholeDisk, nullptr);
    Select(searched->wholeDisk.get());
    int refreshes = 0;
    QObject::connect(window.get(), &CMainFrame::driveListRefreshed, [&] { ++refreshes; });
    DialogSpy spy(nullptr);
    BoxWatcher boxes;
    window->OnCommand(1112);
    EXPECT_EQ(spy.shown, 1);
    EXPECT_EQ(spy.title, QString::fromStdU16String(FormatString(LoadUiString(11353), searched->friendlyName,
                                                                FormatSizeTextDecimal(searched->geometry.diskSize))));
    EXPECT_TRUE(spy.cancelEnabled);
    ASSERT_EQ(boxes.captions, QStringList{Text(11210)});
    const QString expected = c.lostFound == 0 ? Text(10108)
                                               : QString::fromStdU16String(FormatString(LoadUiString(10705),
                                                                                        int64_t(c.lostFound)));
    EXPECT_EQ(Plain(boxes.texts[0]), expected);
    int lost = 0;
    for (CPart* each : searched->Partitions())
      if (each->IsLostPartition()) ++lost;
    EXPECT_EQ(lost, c.lostFound);
    // The disk list is read again off the GUI thread.
    ASSERT_TRUE(test::WaitForDiskList(*window));
    EXPECT_GE(refreshes, 1);
    EXPECT_EQ(window->State().Mode(), kModeProtection);
    window->SetUiMode(kModeNoDrive);
  }
}

// As root with loop devices: a disk image with two ext4 partitions, the
// first one scanned; the second is loop-mounted as another partition of the
// scanned disk would be, the first one too for the refusal.
class NearTheSource : public ScanCommands {
 protected:
  static constexpr uint64_t kFirstStart = 2048, kSectors = (16ull << 20) / 512;
  static constexpr uint64_t kSecondStart = kFirstStart + kSectors;

  void SetUp() override {
    ScanCommands::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "mounting loop devices needs root";
    const FixtureStatus loops = LoopDevicesAvailable();
    if (!loops.ok()) GTEST_SKIP() << loops.message;
    image = dir.File("two.img");
    const std::string volume = dir.File("ext.img");
    Ext4Options options;
    options.sizeBytes = kSectors * 512;
    QX_REQUIRE_FIXTURE(MakeExt4Image(volume, options, {{"kept.txt", "kept"}}));
    QX_REQUIRE_FIXTURE(MakePartitionedImage(image, (kSecondStart + kSectors + 2048) * 512, PartitionTable::kMbr,
                                            {{kFirstStart, kSectors, "83", ""}, {kSecondStart, kSectors, "83", ""}}));
    QX_REQUIRE_FIXTURE(WriteImageAt(image, volume, kFirstStart * 512));
    QX_REQUIRE_FIXTURE(WriteImageAt(image, volume, kSecondStart * 512));
    std::filesystem::remove(volume);

    scanned = Attach(image, kFirstStart * 512);
    ASSERT_NE(scanned, nullptr);
    Select(scanned);
    auto result = std::make_unique<CScannerRezult>();
    result->completed = 1;
    result->AppendFile(MakePlacedFile(u"\\found.bin", {{100, 2}}, 1000));
    window->State().SetCurrentResult(std::move(result));
    window->SetUiMode(kModeResults);
    window->RebuildResultsList();
    window->SetAllChecks(1);
  }
  void TearDown() override {
    if (window) window->SetUiMode(kModeNoDrive);
    ScanCommands::TearDown();
  }
  // Loop-mounts the partition at `startSector` (read-write) at a new folder.
  std::string MountPartition(uint64_t startSector, uint64_t sectors, LoopDevice& loop, Mount& mount,
                             const char* name) {
    const FixtureStatus attached = loop.Attach(image, startSector * 512, sectors * 512);
    if (!attached.ok()) {
      ADD_FAILURE() << "losetup: " << attached.message;
      return {};
    }
    const std::string point = dir.MakeSubdir(name);
    const FixtureStatus mounted = mount.MountWith({"mount", loop.Path(), point}, point);
    if (!mounted.ok()) {
      ADD_FAILURE() << "mount: " << mounted.message;
      return {};
    }
    return point;
  }

  TempDir dir{"qx-actions-near"};
  std::string image;
  CPart* scanned = nullptr;
};

TEST_F(NearTheSource, RecoverAndSaveSessionOntoAnotherPartitionOfTheDiskAskFirst) {
  LoopDevice loop;
  Mount mount;
  const std::string other = MountPartition(kSecondStart, kSectors, loop, mount, "other");
  ASSERT_FALSE(other.empty());
  auto* folderEdit = qobject_cast<CSkinEdit*>(Child("recoveryFolder"));
  struct Case {
    bool save;  // Save session, else Recover
    size_t answer;  // 0 "Yes", 1 "No"
  } cases[] = {{false, 1}, {false, 0}, {true, 1}, {true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.save ? "save" : "recover") + (c.answer == 0 ? " yes" : " no"));
    const std::string target = other + (c.save ? "/scan.qxwscan" : "/rescued");
    std::filesystem::remove_all(target);
    BoxWatcher boxes({{c.answer, false}, {0, false}});
    if (c.save) {
      window->Actions().pickSaveFile = [&](QWidget*, const QString&) { return QString::fromStdString(target); };
      window->OnButtonClicked(Child("saveSession"));
    } else {
      folderEdit->setText(QString::fromStdString(target));
      window->OnButtonClicked(Child("recover"));
    }
    ASSERT_GE(boxes.captions.size(), 1);
    EXPECT_EQ(boxes.captions[0], Text(10942));
    EXPECT_EQ(Plain(boxes.texts[0]), Plain(Text(c.save ? 11001 : 11176)));
    const std::string written = c.save ? target : target + "/found.bin";
    EXPECT_EQ(std::filesystem::exists(written), c.answer == 0) << written;
    if (c.answer == 1) {
      EXPECT_EQ(boxes.captions.size(), 1);  // nothing else happened
    }
    EXPECT_EQ(window->State().Mode(), kModeResults);
  }
}

TEST_F(NearTheSource, ASavedScanOntoTheScannedPartitionIsRefused) {
  LoopDevice loop;
  Mount mount;
  const std::string point = MountPartition(kFirstStart, kSectors, loop, mount, "scanned");
  ASSERT_FALSE(point.empty());
  const std::string target = point + "/scan.qxwscan";
  window->Actions().pickSaveFile = [&](QWidget*, const QString&) { return QString::fromStdString(target); };
  BoxWatcher boxes;
  window->OnButtonClicked(Child("saveSession"));
  ASSERT_EQ(boxes.captions, QStringList{Text(11244)});
  EXPECT_FALSE(boxes.texts[0].isEmpty());
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(window->State().Mode(), kModeResults);
}

}  // namespace
}  // namespace qx::test
