// ScanUiHost: what the scan-control windows need of the main window, which
// implements it (tests use a plain window): the widget that owns their
// dialogs, the engine state, the disk list, the drive list's redraw, the
// notification-area notice and the recovery-folder edit.
//
// GUI thread only.
#pragma once

#include <QString>

class QWidget;

namespace qx {

class CDriveRoute;
class MainFrameState;

class ScanUiHost {
 public:
  virtual ~ScanUiHost() = default;

  // The owner of the dialogs and message boxes, which they are centred on;
  // the window that is shown, raised and activated at a recovery's end.
  virtual QWidget* OwnerWidget() = 0;
  virtual MainFrameState& Frame() = 0;
  virtual CDriveRoute& Drives() = 0;
  // The drive list shows the disks again (an image was attached or
  // detached, a lost partition was added).
  virtual void RedrawDriveList() = 0;
  // A balloon of the notification-area icon: false (nothing shown) when
  // there is no icon.
  virtual bool ShowTrayNotice(const QString& title, const QString& text) = 0;
  // The text of the last balloon shown, empty when none was.
  virtual QString LastTrayNoticeText() const = 0;
  virtual QString RecoveryFolderText() const = 0;
  virtual void SetRecoveryFolderText(const QString& folder) = 0;
  // Redraws the window from the frame's state (mode, status, progress).
  virtual void RefreshWindow() {}
  // Attaches the disk-image file at `path` and shows it, or logs that it
  // could not be attached. Here at once; the main window opens it off its
  // thread, after the disk list's refresh that may run.
  virtual void AttachDiskImageFile(const QString& path);
  // Opens `path` (a disk image or a saved scan) as a path handed over by the
  // file manager, after those that wait already.
  virtual void OpenLater(const QString& /*path*/) {}
};

}  // namespace qx
