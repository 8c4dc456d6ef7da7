// The windows of disk images: the image command (1004) with its save
// dialog, checks and notices, the detach command (1005), attaching an image
// file, and a path handed to the running program.
//
// GUI thread only.
#pragma once

#include <QString>
#include <functional>

#include "scancontrol/imaging/image_checks.h"

class QWidget;

namespace qx {

class ScanUiHost;
struct OfflineDisk;

inline constexpr int kCommandCreateImage = 1004;
inline constexpr int kCommandDetachImage = 1005;

// The image's save dialog: Qt's own, seeded with `proposed`, default suffix
// "dmg", filters for dmg, img and iso named by 10541, asking before it
// replaces a file. The chosen path, or a null string on Cancel.
using ImagePathPicker = std::function<QString(QWidget* owner, const QString& proposed)>;
QString PickImagePath(QWidget* owner, const QString& proposed);

// What the image command asks of the system and the user; tests replace
// parts of it.
struct DiskImageCommandOptions {
  ImagePathPicker pickPath = PickImagePath;
  ImageDestinationProbes probes;
};

// Command 1004 (create an image of the selected partition) or 1005 (detach
// the selected partition's image).
void OnDiskImageCommand(ScanUiHost& host, int command, const DiskImageCommandOptions& options = {});

// Commands 1012 and 1031: an open dialog for an image file, attached on
// "Open"; the drive list is redrawn when it was attached.
using ImageFilePicker = std::function<QString(QWidget* owner)>;
QString PickImageFile(QWidget* owner);
void OnAttachDiskImage(ScanUiHost& host, const ImageFilePicker& picker = PickImageFile);

// A path handed to the running program: an image is attached (the drive
// list redrawn), a saved scan loaded on the start page (the list rebuilt,
// the results shown), "Disk is offline." or the unreadable scan's message
// told. While a progress dialog runs, it waits until the dialog has ended.
void OnExplorerLoad(ScanUiHost& host, const QString& path);

// A saved scan whose disk is a disk image that is not attached (`offline`
// as the load gave it): the image, where it was last attached or beside the
// saved scan and matching the scan's key, or beside the saved scan with the
// scan's size and holding the bytes of the scan's sample (moved or copied
// there), is attached and the scan opened after it; otherwise a box names
// the image (where it was) and its size, and says what will find it: for a
// scan without a sample with data only the place it was scanned at. False
// when the key is not an image's: the caller says the disk is offline.
bool OpenWithItsImage(ScanUiHost& host, const QString& savedScan, const OfflineDisk& offline);

}  // namespace qx
