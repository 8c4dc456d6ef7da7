// The disk-image command on a plain host window: an image of a FAT32
// partition at sector 2048 through its save dialog driven by keys, compared
// with dd of the partition; the notice and its "Do not show again"; a cancel
// over a slow, failing source; the refusals (FAT, free space, the source
// itself, a folder); attaching and handing over paths, also while a task
// runs.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <filesystem>

#include "platform/file/fault_injecting_file_system.h"
#include "scancontrol/imaging/image_checks.h"
#include "scancontrol/ui/disk_image_ui.h"
#include "scancontrol/ui/profile.h"
#include "scancontrol/ui/up_dialog.h"
#include "storage/disks/disk.h"
#include "storage/disks/part.h"
#include "storage/disks/partition_discovery.h"
#include "tests/scancontrol/ui/box_watcher.h"
#include "tests/scancontrol/ui/modal.h"
#include "tests/scancontrol/ui/ui_harness.h"
#include "tests/storage/fsscan/raw_image.h"

namespace qx::test {
namespace {

namespace fs = std::filesystem;

// Runs the disk-image, attach and hand-over commands against a TestHost, whose drive list, frame,
// tray notices and redraw count are then read back. A modal window holds the calling thread in its
// own event loop, so the user's part is set up before each command: WhenModal acts on file and
// progress dialogs, BoxWatcher answers and records message boxes. Where the file dialog is not the
// subject, a callback returns the path in its place. Results are checked in the files on disk and
// the saved profile as well as in the host.
class DiskImageUi : public ::testing::Test {
 protected:
  // The last image path and the silenced notice outlive a test in QSettings. Without this clear,
  // the box ticked in the first test would hide the notice from whatever runs next.
  void SetUp() override { QSettings(QStringLiteral("Zentavo"), QStringLiteral("Quarnex")).clear(); }
  TempDir dir{"qx-scanui-image"};
};

// Looks the field up by the object name Qt's own widget dialog gives it, so a native dialog would
// fail here. ASSERT_NE leaves just this helper, not the calling test. Enter accepts the dialog,
// which lets the blocked command go on.
void TypeNameAndEnter(QFileDialog& dialog, const QString& name) {
  auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(edit, nullptr);
  edit->setCompleter(nullptr);  // its popup would take the keys (see recovery_ui_test)
  edit->setFocus();
  // The field already holds the proposed name; selecting it all and pressing Backspace empties it,
  // so the typed keys replace the proposal instead of adding to it.
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClicks(edit, name);
  QTest::keyClick(edit, Qt::Key_Return);
}

TEST_F(DiskImageUi, AnImageOfAPartitionIsItsBytesAndTheNoticeCanBeSilenced) {
  std::string disk;
  QX_REQUIRE_FIXTURE(FatDiskImage(disk));
  TestHost host;
  ASSERT_TRUE(host.drives.AddDiskImage(disk));
  CPart* part = FatPartitionOf(*host.drives.allDisks[0]);
  ASSERT_NE(part, nullptr);
  host.Select(part);
  const uint64_t bytes = FileSystemSizeBytes(part->fileSystem.FsInfo());
  // The dd reference below is counted in whole 512-byte blocks; a remainder would be cut off by
  // the division and the sizes would differ.
  ASSERT_EQ(bytes % 512, 0u);
  // No older.img is ever created: the folder of the remembered path is what the dialog should open
  // in, not the file.
  WriteProfileString(kProfileLastImagePath, QString::fromStdString(dir.File("older.img")));

  // The save dialog, driven by keys: it proposes the partition's name in
  // the folder of the last image; the user types a name of their own.
  QString proposedName, proposedFolder, filters;
  WhenModal<QFileDialog>([&](QFileDialog& dialog) {
    proposedName = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
    proposedFolder = dialog.directory().path();
    filters = dialog.nameFilters().join('|');
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog.defaultSuffix(), QStringLiteral("dmg"));
    EXPECT_FALSE(dialog.testOption(QFileDialog::DontConfirmOverwrite));
    // Typed without an extension, so the file arrives as card.dmg by way of the dialog's default
    // suffix.
    TypeNameAndEnter(dialog, QStringLiteral("card"));
  });
  {
    // The inner scope ends this watcher before the second one is made further down, so each one
    // records the boxes of its own command.
    BoxWatcher boxes({{1 - 1, /*tick=*/true}});  // "OK" with the box ticked
    OnDiskImageCommand(host, kCommandCreateImage);
    EXPECT_EQ(proposedName, QString::fromStdU16String(ProposedImageName(*part)));
    EXPECT_TRUE(proposedName.endsWith(".dmg"));
    EXPECT_EQ(proposedFolder, QString::fromStdString(dir.Path()));
    EXPECT_EQ(filters, QStringLiteral("Disk Image File (*.dmg)|Disk Image File (*.img)|Disk Image File (*.iso)"));
    EXPECT_EQ(boxes.captions, QStringList{"Your disk image is created"});
  }
  const std::string image = dir.File("card.dmg");
  EXPECT_EQ(ProfileString(kProfileLastImagePath), QString::fromStdString(image));
  EXPECT_EQ(ProfileInt(kProfileNotShowImageNotice), 1);
  ASSERT_EQ(fs::file_size(image), bytes);
  const std::string reference = dir.File("partition.dd");
  // Skipping 2048 blocks of 512 bytes starts the reference at byte 1,048,576, where the partition
  // begins. The bytes are thus cut out by a tool that shares no code with the program.
  CommandResult dd = RunCommand({"dd", "if=" + disk, "of=" + reference, "bs=512", "skip=2048",
                                 "count=" + std::to_string(bytes / 512), "status=none"});
  ASSERT_TRUE(dd.Ok()) << dd.Describe();
  CommandResult same = RunCommand({"cmp", image, reference});
  EXPECT_TRUE(same.Ok()) << same.Describe();
  // The tray is read after the event loop has had a turn, so a notice that is still queued can
  // arrive.
  QTest::qWait(20);
  ASSERT_FALSE(host.trayNotices.isEmpty());
  EXPECT_TRUE(host.trayNotices.last().startsWith("Image creation complete: "));

  // Ticked once: the notice no longer shows.
  BoxWatcher boxes;
  DiskImageCommandOptions options;
  options.pickPath = [&](QWidget*, const QString&) { return QString::fromStdString(dir.File("again.dmg")); };
  OnDiskImageCommand(host, kCommandCreateImage, options);
  EXPECT_TRUE(fs::exists(dir.File("again.dmg")));
  EXPECT_TRUE(boxes.captions.isEmpty());
}

TEST_F(DiskImageUi, CancelOverASlowFailingSourceLeavesNoFileAndNoNotice) {
  platform::FaultInjectingFileSystem sourceFiles;
  std::unique_ptr<RawImage> raw = MakeRawImage(dir.File("source.img"), 8 << 20, 5, 512, sourceFiles);
  ASSERT_TRUE(raw->fs);
  // At 30 ms a read, the copy lasts long enough for the dialog to be found, read and cancelled
  // before the 8 MiB are through.
  sourceFiles.SlowReads(std::chrono::milliseconds(30));
  sourceFiles.FailReads(raw->path, 3 << 20, 4096);
  TestHost host;
  CDisk disk;
  CPart part;
  part.disk = &disk;
  part.displayName = u"Slow card";
  host.frame.SelectPartition(&part, u"Slow card", 8 << 20, raw->fs.get());
  host.frame.SetUiMode(kModeProtection);
  const std::string out = dir.MakeSubdir("out");
  DiskImageCommandOptions options;
  options.pickPath = [&](QWidget*, const QString&) { return QString::fromStdString(out + "/slow.dmg"); };
  QString title;
  WhenModal<CUPDialog>([&](CUPDialog& dialog) {
    title = dialog.windowTitle();
    // Waits up to 5 seconds for the copy to begin, since a cancel before that would not show that
    // a started image is cleaned up. EXPECT rather than ASSERT lets the click below happen even
    // when the wait fails, so the dialog is still asked to end.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.StatusLine()->text().startsWith("Creating backup in"); }, 5000));
    EXPECT_TRUE(dialog.CancelButton()->isEnabled());
    QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
  });
  BoxWatcher boxes;
  OnDiskImageCommand(host, kCommandCreateImage, options);
  QTest::qWait(20);
  EXPECT_EQ(title, QStringLiteral("Please Wait.."));
  // The whole folder must be empty, which also rules out a partial image left under another name.
  EXPECT_TRUE(fs::is_empty(out));
  EXPECT_TRUE(host.trayNotices.isEmpty());
  EXPECT_TRUE(boxes.captions.isEmpty());
  // The host is declared before the disk and the part and so is destroyed after them. Its mode is
  // reset while both still exist.
  host.frame.SetUiMode(kModeNoDrive);
  part.disk = nullptr;
}

// Fixed answers for the two destination probes, file system type first and free bytes second, so a
// case does not depend on the disk the tests run on. Plenty returns the largest value, so that
// space is never the reason for a refusal.
uint64_t FatType(const std::string&) { return kMsdosSuperMagic; }
uint64_t Ext4Type(const std::string&) { return 0xEF53; }
uint64_t Plenty(const std::string&) { return UINT64_MAX; }
uint64_t Little(const std::string&) { return 1 << 20; }

// A FAT32 file system of a little over 4 GiB (sparse; mkfs.vfat rounds the
// size down to its alignment), for the rule on FAT destinations.
FixtureStatus FourGiBFat(std::string& path) {
  std::string folder;
  FixtureStatus made = CachedFixture(
      "scanui-fat32-4gib",
      [](const std::string& into) {
        FatOptions options;
        // 4 GiB plus 1 MiB is 4,296,015,872 bytes. The extra MiB keeps the file system above the
        // FAT file limit after mkfs.vfat has rounded it down.
        options.sizeBytes = (4ull << 30) + (1 << 20);
        return MakeFatImage(into + "/fat.img", options, {{"a.txt", "a"}});
      },
      folder);
  // Set whether or not the fixture could be made, so callers must look at the returned status
  // before using the path.
  path = folder + "/fat.img";
  return made;
}

TEST_F(DiskImageUi, RefusalsAndChoosingAgain) {
  std::string disk, big;
  QX_REQUIRE_FIXTURE(FatDiskImage(disk));
  QX_REQUIRE_FIXTURE(FourGiBFat(big));
  fs::create_directory(dir.File("a folder.dmg"));
  struct Case {
    const char* name;
    bool fourGiB;
    ImageDestinationProbes probes;
    std::string pick;
    std::vector<BoxWatcher::Answer> answers;
    QStringList captions;
    int picks;
    QString textHas;
  };
  // Each inner answer is a button index, used up one per box. In the space case 0 (Yes) leads back
  // to the picker and 1 (No) ends the command, hence two captions and two picks. The other
  // refusals offer no second choice and stop after one pick.
  const Case cases[] = {
      {"4 GiB onto FAT", true, {FatType, Plenty}, dir.File("x.dmg"), {{0}}, {"Disk image cannot be created"}, 1,
       "formatted as FAT"},
      {"not enough space, Yes then No", false, {Ext4Type, Little}, dir.File("x.dmg"), {{0}, {1}},
       {"Not enough free space", "Not enough free space"}, 2, "select a different one?"},
      {"the source itself", false, {Ext4Type, Plenty}, disk, {{0}}, {"Disk image cannot be created"}, 1,
       QString::fromStdString(disk)},
      {"a folder", false, {Ext4Type, Plenty}, dir.File("a folder.dmg"), {{0}}, {"Disk image cannot be created"}, 1,
       "a folder.dmg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    ASSERT_TRUE(host.drives.AddDiskImage(c.fourGiB ? big : disk));
    CDisk& attached = *host.drives.allDisks[0];
    // The 4 GiB image is a bare file system without a partition table, so when discovery lists no
    // partitions the whole disk serves as the source.
    CPart* part = c.fourGiB ? (attached.Partitions().empty() ? attached.wholeDisk.get() : attached.Partitions()[0])
                            : FatPartitionOf(attached);
    ASSERT_NE(part, nullptr);
    host.Select(part);
    if (c.fourGiB) {
      // Guards the fixture: had rounding taken it to the limit or below, the FAT rule would not
      // apply and the case would test nothing.
      ASSERT_GT(FileSystemSizeBytes(part->fileSystem.FsInfo()), kFatLargestFileBytes);
    }
    int picks = 0;
    DiskImageCommandOptions options;
    options.probes = c.probes;
    options.pickPath = [&](QWidget*, const QString&) {
      ++picks;
      return QString::fromStdString(c.pick);
    };
    BoxWatcher boxes(c.answers);
    OnDiskImageCommand(host, kCommandCreateImage, options);
    EXPECT_EQ(boxes.captions, c.captions);
    EXPECT_EQ(picks, c.picks);
    ASSERT_FALSE(boxes.texts.isEmpty());
    EXPECT_TRUE(boxes.texts.last().contains(c.textHas)) << boxes.texts.last().toStdString();
    EXPECT_FALSE(fs::exists(dir.File("x.dmg")));
    // A failed EXPECT does not stop the loop, so a file wrongly left behind is removed here before
    // the next case picks the same name.
    fs::remove(dir.File("x.dmg"));
  }
}

TEST_F(DiskImageUi, HandOverAttachInTheMiddleOfATaskAndTheTable) {
  std::string disk;
  QX_REQUIRE_FIXTURE(FatDiskImage(disk));
  const std::string image = dir.File("x.IMG");
  fs::copy_file(disk, image);
  TestHost host;

  // A hand-over while a dialog's worker runs waits for its end; a command
  // is refused.
  std::atomic<bool> release{false};
  UPWorkerContext context;
  context.worker = [](UPWorkerContext* c) {
    while (!static_cast<std::atomic<bool>*>(c->parameter)->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  };
  context.parameter = &release;
  bool pickerAsked = false;
  WhenModal<CUPDialog>([&](CUPDialog&) {
    // Quoted as a path may come from a command line, and with an upper-case extension, so this one
    // call covers unquoting and case as well as the waiting.
    OnExplorerLoad(host, QStringLiteral("\"%1\"").arg(QString::fromStdString(image)));
    OnAttachDiskImage(host, [&](QWidget*) {
      pickerAsked = true;
      return QString::fromStdString(image);
    });
    // Gives the held hand-over 50 ms of event loop in which it could wrongly be served; the disk
    // list must still be empty afterwards.
    QTest::qWait(50);
    EXPECT_TRUE(host.drives.allDisks.empty());
    release = true;
  });
  EXPECT_EQ(host.frame.RunProgressDialog(u"Recover", false, context), UPWorkerSucceeded);
  EXPECT_FALSE(pickerAsked);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !host.drives.allDisks.empty(); }, 5000));
  EXPECT_EQ(host.drives.allDisks.size(), 1u);  // the quotes gone, attached once
  EXPECT_EQ(host.driveListRedraws, 1);

  // A saved scan handed over past the start page is ignored, whatever its case.
  CPart* part = FatPartitionOf(*host.drives.allDisks[0]);
  ASSERT_NE(part, nullptr);
  host.Select(part);
  host.frame.SetUiMode(kModeResults);
  // No box, the same mode and the same selection together show that the file was dropped rather
  // than tried.
  WriteFile(dir.File("scan.QXWSCAN"), "not even a saved scan");
  BoxWatcher boxes;
  OnExplorerLoad(host, QString::fromStdString(dir.File("scan.QXWSCAN")));
  QTest::qWait(20);
  EXPECT_TRUE(boxes.captions.isEmpty());
  EXPECT_EQ(host.frame.Mode(), kModeResults);
  EXPECT_EQ(host.frame.SelectedPartition(), part);
}

TEST_F(DiskImageUi, AttachThroughItsDialogAndDetach) {
  std::string disk;
  QX_REQUIRE_FIXTURE(FatDiskImage(disk));
  const std::string image = dir.File("card.img");
  fs::copy_file(disk, image);
  TestHost host;
  QStringList filters;
  // Starts with a value other than the expected one, so the check below fails if the dialog was
  // never inspected.
  QFileDialog::FileMode mode = QFileDialog::AnyFile;
  WhenModal<QFileDialog>([&](QFileDialog& dialog) {
    filters = dialog.nameFilters();
    mode = dialog.fileMode();
    dialog.reject();
  });
  OnAttachDiskImage(host);  // cancelled: nothing
  EXPECT_EQ(filters, QStringList{"Disk Copy Disk Image File (*.dmg *.raw *.dd *.img *.iso)"});
  EXPECT_EQ(mode, QFileDialog::ExistingFile);
  EXPECT_TRUE(host.drives.allDisks.empty());

  OnAttachDiskImage(host, [&](QWidget*) { return QString::fromStdString(dir.File("no image.iso")); });
  EXPECT_TRUE(host.drives.allDisks.empty());  // not an image: no redraw
  EXPECT_EQ(host.driveListRedraws, 0);
  OnAttachDiskImage(host, [&](QWidget*) { return QString::fromStdString(image); });
  ASSERT_EQ(host.drives.allDisks.size(), 1u);
  EXPECT_EQ(host.driveListRedraws, 1);

  // Detach (1005) of the selected partition's image ends its page.
  CPart* part = FatPartitionOf(*host.drives.allDisks[0]);
  ASSERT_NE(part, nullptr);
  host.Select(part);
  // The part's disk leaves the list in this call, so the pointer is not used again below. The
  // redraw count goes from 1 for the attach to 2.
  OnDiskImageCommand(host, kCommandDetachImage);
  EXPECT_TRUE(host.drives.allDisks.empty());
  EXPECT_EQ(host.driveListRedraws, 2);
  EXPECT_EQ(host.frame.Mode(), kModeNoDrive);
  EXPECT_EQ(host.frame.SelectedPartition(), nullptr);
  EXPECT_TRUE(fs::exists(image));  // the file itself is left alone
  // The stop the detach asked of the walks is over with the session: later
  // sends (a large listing of the next scan) are served.
  EXPECT_FALSE(host.frame.StopOrCancelRequested());
}

}  // namespace
}  // namespace qx::test
