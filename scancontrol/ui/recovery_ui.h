// The windows of recovery: choosing the destination folder, the window's
// part of the finish notice, and opening the folder from that notice.
//
// GUI thread only.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace qx {

class FinishSound;
class ScanUiHost;

// String-table ids.
inline constexpr uint32_t kTextChooseFolder = 10710;       // the folder dialog's title
inline constexpr uint32_t kTextFolderNotEmpty = 10734;     // log: "Folder %s is not empty!"
inline constexpr uint32_t kTextFolderReadOnlyLog = 10674;  // log: "Folder %s is read only: %1024s"
inline constexpr uint32_t kTextFolderReadOnly = 10879;     // the message box
inline constexpr uint32_t kTextRecoveryFinishedTitle = 11003;
inline constexpr uint32_t kTextRecoveryFinished = 11059;

// Whether files can be made in `folder`: creates a file of a unique name
// there (O_CREAT | O_EXCL | O_NOFOLLOW) and removes it again, so that no
// file of the user's is ever opened, let alone changed. Empty when it
// worked, else the system's reason.
QString WriteProbeProblem(const QString& folder);

// The folder picker: Qt's own dialog (the same on every desktop) titled
// 10710 and opened at `current`; the chosen folder, or a null string when
// the user cancelled. Tests put their own picker in its place.
using FolderPicker = std::function<QString(QWidget* owner, const QString& title, const QString& current)>;
QString PickFolder(QWidget* owner, const QString& title, const QString& current);

// The choose-folder button: the picker; Cancel changes nothing. A folder
// that passes the write probe becomes "Last Recover path" (logged with
// 10734 when it is not empty); one that fails is logged (10674) and the
// user told (10879). Either way the recovery-folder edit then shows the
// current folder.
void ChooseRecoveryFolder(ScanUiHost& host, const FolderPicker& picker = PickFolder);

// The window's part of NotifyRecoveryFinished: unless the recovery was
// cancelled, and with a selected partition, the tray notice 11003 / 11059,
// the finish sound, and the window alerted, shown normally, raised and
// activated.
void NotifyRecoveryFinishedWindow(ScanUiHost& host, FinishSound& sound);

// A click on the tray's balloon: after the finish notice (the last balloon
// says 11059) the recovery folder opens in the file manager.
void OnOpenRecoveryFolder(ScanUiHost& host);

}  // namespace qx
