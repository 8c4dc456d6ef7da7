// The windows of saved scans: opening one the user picks, resuming the last
// automatic one, and the messages of a load that did not open.
//
// GUI thread only.
#pragma once

#include <QString>
#include <functional>
#include <string>

#include "scancontrol/session/load_session.h"

class QWidget;

namespace qx {

class ScanUiHost;

inline constexpr uint32_t kTextQuarnexSession = 10611;  // the open dialog's filter name
inline constexpr uint32_t kTextScanNotOpenedTitle = 20000;
inline constexpr uint32_t kTextScanNotOpened = 20001;  // "The saved scan %s could not be opened: %s"
inline constexpr uint32_t kTextScanOfOtherDiskTitle = 20008;
inline constexpr uint32_t kTextScanOfOtherDisk = 20009;  // "The saved scan %s was made on another disk: %s. ..."

// The open dialog of commands 1011 and 1032: Qt's own, existing files of
// "Quarnex Session (*.qxwscan)" only. The path, or a null string on Cancel.
using ScanFilePicker = std::function<QString(QWidget* owner)>;
QString PickScanFile(QWidget* owner);

// Commands 1011 and 1032: the open dialog, then the scan opened
// (OpenSavedScan; a scan of a disk image that is not attached with its
// image, as OpenWithItsImage finds it) and what came of it told.
void OnLoadScanSession(ScanUiHost& host, const ScanFilePicker& picker = PickScanFile);

// Commands 1010 and 1033 ("Resume last recovery"): the newest automatic
// saved scan of a listed disk, opened; nothing when there is none.
void OnResumeLastRecovery(ScanUiHost& host);

// The answer of the window to a load: "Disk is offline." (11131 / 11195),
// or for an unreadable file a message naming it and the cause, or for a
// scan of another disk a message naming the scan, the disk and the samples
// that differ.
void ShowLoadOutcome(LoadSessionOutcome outcome, const std::string& path, const std::string& error);

}  // namespace qx
