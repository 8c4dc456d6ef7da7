/*
 * Builds and takes down the window the scan-control tests run on, and makes the disk image they
 * attach. The constructor links frame, bridge, widgets and view, and the destructor undoes the
 * links while the objects behind them still exist. Tray notices are recorded for tests to read.
 * The image is built once in a cached folder: a FAT32 volume is made on its own, then copied into
 * a partitioned disk.
 */
#include "tests/scancontrol/ui/ui_harness.h"

#include <QVBoxLayout>

#include "storage/disks/disk.h"
#include "storage/disks/part.h"

namespace qx::test {

TestHost::TestHost() {
  frame.SetBridge(&bridge);
  SetTheMainFrame(&frame);
  auto* layout = new QVBoxLayout(this);
  folderEdit = new QLineEdit(this);
  tree = new CColumnTreeCtrl(this);
  tree->CreateChildControls();
  layout->addWidget(folderEdit);
  layout->addWidget(tree, 1);
  resize(900, 600);
  view = std::make_unique<ScanUiView>(*this, *tree);
  view->SetFinishSound(&sound);
  frame.SetView(view.get());
  show();
}

TestHost::~TestHost() {
  frame.SetUiMode(kModeNoDrive);  // ends a session while the view is there
  frame.SetView(nullptr);
  // The frame has dropped its pointer by now. The view goes early because it uses the sound, a
  // member destroyed before it otherwise, and the tree.
  view.reset();
  SetTheMainFrame(nullptr);
  bridge.Close();
  frame.SetBridge(nullptr);
}

bool TestHost::ShowTrayNotice(const QString& title, const QString& text) {
  if (!trayExists) return false;
  trayNotices << title + QStringLiteral(": ") + text;
  lastTrayText = text;
  return true;
}

void TestHost::Select(CPart* part) {
  frame.SetUiMode(kModeNoDrive);
  frame.SelectPartition(part, part->GetDisplayName(), part->size, &part->fileSystem);
  frame.SetUiMode(kModeProtection);
}

FixtureStatus FatDiskImage(std::string& path) {
  std::string folder;
  FixtureStatus made = CachedFixture(
      "scanui-fat32-at-2048",
      [](const std::string& into) {
        const std::string part = into + "/part.img";
        FatOptions options;
        options.fatBits = 32;
        options.sizeBytes = 40ull << 20;
        // FAT32 needs at least 65525 clusters. 40 MiB is 81920 sectors, enough at one sector a
        // cluster; two would leave under 41000.
        options.sectorsPerCluster = 1;
        options.label = "QXIMG";
        std::vector<ImageFile> files = {{"DCIM/one.txt", std::string(5000, 'a')},
                                        {"DCIM/two.txt", std::string(70000, 'b')},
                                        {"notes.txt", "the user's notes\n"}};
        FixtureStatus status = MakeFatImage(part, options, files);
        if (!status.ok()) return status;
        const std::string disk = into + "/disk.img";
        status = MakePartitionedImage(disk, 48ull << 20, PartitionTable::kMbr,
                                      {{2048, (40ull << 20) / 512, "c", ""}});
        if (!status.ok()) return status;
        // The offset, 2048 * 512 = 1048576 bytes, has to match the start sector given in the
        // partition table above.
        status = WriteImageAt(disk, part, kFatPartitionOffset);
        RemoveTree(part);
        return status;
      },
      folder);
  // Filled in even when making the image failed, so the status decides whether the path may be
  // used.
  path = folder + "/disk.img";
  return made;
}

CPart* FatPartitionOf(const CDisk& disk) {
  for (CPart* part : disk.Partitions())
    if (part->fsOffset == kFatPartitionOffset) return part;
  return nullptr;
}

}  // namespace qx::test
