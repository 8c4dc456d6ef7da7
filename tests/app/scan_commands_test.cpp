// The scan methods the window's commands start and the questions asked
// before writing near the scanned storage, on a live window over real disk
// images: the quick scan (1109) and the protected-data list (1110) fill the
// results view, a quick scan's deleted files apart from its existing ones;
// the lost-partition search (1112) runs in its dialog and tells what it
// found while the drive list shows it; Recover and Save session onto
// another partition of the scanned disk ask first, and a saved scan onto
// the scanned partition itself is refused.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <unistd.h>

#include "app/main/list_drive.h"
#include "common/text/ui_strings.h"
#include "scancontrol/scan/headless_scan.h"
#include "scancontrol/scan/scan_session.h"
#include "scancontrol/ui/column_tree_ctrl.h"
#include "scancontrol/ui/column_tree_model.h"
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

// The rows of the results tree as the user opens them, row by row through
// the view: each file's name with the first row above it (its top folder).
std::map<std::string, std::string> TopFolderOfEachFile(CColumnTreeCtrl& tree) {
  ColumnTreeModel& model = *tree.Model();
  std::map<std::string, std::string> top;
  struct Pending {
    QModelIndex index;
    std::string topText;
  };
  std::vector<Pending> pending;
  for (int row = 0; row < model.rowCount(); ++row) {
    const QModelIndex index = model.index(row, 0);
    pending.push_back({index, index.data().toString().toStdString()});
  }
  while (!pending.empty()) {
    const Pending next = pending.back();
    pending.pop_back();
    const ColumnTreeNode* node = model.NodeOf(next.index);
    if (node && node->File()) {
      top[next.index.data().toString().toStdString()] = next.topText;
      continue;
    }
    tree.Tree()->expand(next.index);
    if (!QTest::qWaitFor([&] { return model.rowCount(next.index) > 0; }, 5000)) continue;
    for (int row = 0; row < model.rowCount(next.index); ++row)
      pending.push_back({model.index(row, 0, next.index), next.topText});
  }
  return top;
}

// A quick scan walks an unmounted volume through The Sleuth Kit and reports
// its existing files beside its deleted ones: the results tree shows them
// apart, the deleted ones below "Found files" and the others below
// "Existing files", as "All recovery methods" shows them.
TEST_F(ScanCommands, AQuickScansDeletedFilesAreListedApartFromItsExistingOnes) {
  if (geteuid() != 0)
    GTEST_SKIP() << "filling NTFS and exFAT volumes mounts them through FUSE, which needs root";
  struct Case {
    const char* name;
    std::function<FixtureStatus(const std::string&, const std::vector<ImageFile>&)> make;
    std::function<FixtureStatus(const std::string&, const std::vector<std::string>&)> remove;
  } cases[] = {
      {"ntfs",
       [](const std::string& volume, const std::vector<ImageFile>& files) {
         NtfsOptions options;
         options.sizeBytes = 24ull << 20;
         return MakeNtfsImage(volume, options, files);
       },
       DeleteNtfsFiles},
      {"exfat",
       [](const std::string& volume, const std::vector<ImageFile>& files) {
         ExfatOptions options;
         options.sizeBytes = 24ull << 20;
         return MakeExfatImage(volume, options, files);
       },
       DeleteExfatFiles},
  };
  const std::vector<ImageFile> files = {{"Docs/keep.txt", std::string(6000, 'k')},
                                        {"Docs/gone.txt", std::string(7000, 'g')},
                                        {"kept.bin", std::string(9000, 'e')},
                                        {"lost.bin", std::string(11000, 'l')}};
  const std::set<std::string> deleted = {"gone.txt", "lost.bin"};
  const QString existingFolder = Text(10099), foundFolder = Text(10168);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir(std::string("qx-quick-groups-") + c.name);
    const std::string volume = dir.File("volume.img"), image = dir.File("disk.img");
    QX_REQUIRE_FIXTURE(c.make(volume, files));
    QX_REQUIRE_FIXTURE(c.remove(volume, {"Docs/gone.txt", "lost.bin"}));
    QX_REQUIRE_FIXTURE(MakePartitionedImage(image, 26ull << 20, PartitionTable::kMbr,
                                            {{2048, (24ull << 20) / 512, "7", ""}}));
    QX_REQUIRE_FIXTURE(WriteImageAt(image, volume, 2048 * 512));

    MakeWindow();
    CPart* part = Attach(image, 2048 * 512);
    ASSERT_NE(part, nullptr);
    ASSERT_TRUE(part->IsFileSystemSupported());
    Select(part);
    window->OnCommand(1109);
    ASSERT_TRUE(AwaitScanEnd());
    ASSERT_EQ(window->State().CurrentResult()->kind, uint32_t(ScanKindQuick));
    ASSERT_NE(window->ResultsTree(), nullptr);
    const std::map<std::string, std::string> top = TopFolderOfEachFile(*window->ResultsTree());
    if (qEnvironmentVariableIsSet("QX_SCREENSHOT_DIR"))
      window->grab().save(qEnvironmentVariable("QX_SCREENSHOT_DIR") +
                          QStringLiteral("/quick-scan-groups-%1.png").arg(QLatin1String(c.name)));
    for (const ImageFile& file : files) {
      const std::string name = std::filesystem::path(file.path).filename().string();
      const auto row = top.find(name);
      ASSERT_NE(row, top.end()) << name << " has no row";
      const QString expected = deleted.count(name) ? foundFolder : existingFolder;
      EXPECT_TRUE(QString::fromStdString(row->second).startsWith(expected + " ("))
          << name << " is listed below " << row->second;
    }
    // Every row of the view lies below one of the two groups.
    for (const auto& [name, topText] : top)
      EXPECT_TRUE(QString::fromStdString(topText).startsWith(existingFolder) ||
                  QString::fromStdString(topText).startsWith(foundFolder))
          << name << " below " << topText;
    window->SetUiMode(kModeNoDrive);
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
    // While the box says how many partitions were added to the disk's list,
    // each of them is a row the user can see there: the filter hides small
    // partitions (the lost one is 136 MiB), and a closed disk row its
    // partitions.
    int lostRowsInSight = 0;
    boxes.whenShown = [&] {
      CListDrive* list = window->DriveList();
      ASSERT_NE(list, nullptr);
      EXPECT_TRUE(list->isVisible());
      for (CPart* each : searched->Partitions()) {
        if (!each->IsLostPartition()) continue;
        const QModelIndex row = list->IndexOf(each);
        ASSERT_TRUE(row.isValid()) << "the found partition has no row";
        EXPECT_FALSE(list->isRowHidden(row.row(), row.parent()));
        EXPECT_TRUE(list->isExpanded(row.parent()));
        if (list->viewport()->rect().intersects(list->visualRect(row))) ++lostRowsInSight;
      }
    };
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
    EXPECT_EQ(lostRowsInSight, c.lostFound);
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
