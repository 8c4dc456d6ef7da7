// A plain host window for the scan-control windows' tests: the engine state
// with the Qt bridge, the disk list, a recovery-folder edit, a shown column
// tree with the Qt view over it, a tray that records its notices (or is
// absent), a finish sound that counts its plays, and the FAT32 disk image
// the imaging and saved-scan tests attach.
#pragma once

#include <QLineEdit>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <string>

#include "scancontrol/ui/column_tree_ctrl.h"
#include "scancontrol/ui/finish_sound.h"
#include "scancontrol/ui/qt_ui_bridge.h"
#include "scancontrol/ui/scan_ui_host.h"
#include "scancontrol/ui/scan_ui_view.h"
#include "session/main_frame_state.h"
#include "storage/disks/drive_route.h"
#include "tests/support/support.h"

namespace qx::test {

class CountingSound final : public FinishSound {
 public:
  void Play() override { ++plays; }
  int plays = 0;
};

class TestHost final : public QWidget, public ScanUiHost {
 public:
  TestHost();
  ~TestHost() override;

  QWidget* OwnerWidget() override { return this; }
  MainFrameState& Frame() override { return frame; }
  CDriveRoute& Drives() override { return drives; }
  void RedrawDriveList() override { ++driveListRedraws; }
  bool ShowTrayNotice(const QString& title, const QString& text) override;
  QString LastTrayNoticeText() const override { return lastTrayText; }
  QString RecoveryFolderText() const override { return folderEdit->text(); }
  void SetRecoveryFolderText(const QString& folder) override { folderEdit->setText(folder); }

  // Selects `part` as the window does (its display name, size and file
  // system) on the drive's page.
  void Select(CPart* part);

  CDriveRoute drives;  // outlives the frame, which points into it
  MainFrameState frame;
  QtUiBridge bridge{frame};
  QLineEdit* folderEdit = nullptr;
  CColumnTreeCtrl* tree = nullptr;
  std::unique_ptr<ScanUiView> view;
  CountingSound sound;

  bool trayExists = true;
  QStringList trayNotices;  // "title: text"
  QString lastTrayText;
  int driveListRedraws = 0;
};

// An MBR disk image of 48 MiB with one FAT32 partition (label "QXIMG",
// 40 MiB, a few files) at sector 2048; made once per build. Read-only.
inline constexpr uint64_t kFatPartitionOffset = 2048 * 512;
FixtureStatus FatDiskImage(std::string& path);
// The FAT partition of an attached FatDiskImage, or null.
CPart* FatPartitionOf(const CDisk& disk);

}  // namespace qx::test
