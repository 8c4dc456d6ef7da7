// What the main window does when the user acts: the numbers of its
// messages and commands (kept for the log), the seams through which tests
// replace the system's dialogs and services, and the rules of the results
// view that need no window: check marks, the default name of a saved scan
// and which recovered files may be handed to the desktop.
//
// GUI thread only.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scancontrol/ui/recovery_ui.h"

class QUrl;
class QWidget;

namespace qx {

class CAbstract;
class CAbstractFile;
class ResultsModel;

// The window's messages. Qt signals and queued calls carry them; the values
// only name them in the log.
enum MainFrameMessage : int {
  WM_DRIVE_PROTECT = 0x464,
  WM_DRIVE_PRIMARY_ACTION = 0x465,
  WM_NOTIFIER = 0x466,  // the hidden caption button's: answered, nothing else
  WM_DRIVE_EXTRAS_MENU = 0x467,
  WM_DRIVE_METHODS_MENU = 0x468,
  WM_RUN_ON_UI_THREAD = 0x46B,
  WM_TOGGLE_CHECK = 0x46C,
  WM_BUTTON_CLICKED = 0x46D,
  WM_TRAY_NOTIFY = 0x470,
  WM_OPEN_FOUND_FILE = 0x471,
  WM_SHOW_IN_FOLDER = 0x472,
  WM_OPEN_RECOVERY_FOLDER = 0x473,
  WM_APPLY_DISK_FILTER = 0x474,
  WM_REMOVE_DISK_FILTER = 0x475,
  WM_PREVIEW_FILE = 0x476,
  WM_HEX_VIEW_FILE = 0x477,
};

// Command ids shared by the main menu, the tray menu and the drive menus.
enum MainFrameCommand : int {
  kCmdCreateImage = 1004,
  kCmdDetachImage = 1005,
  kCmdResumeLastRecovery = 1010,
  kCmdLoadScanSession = 1011,
  kCmdAttachImage = 1012,
  kCmdCheckForUpdates = 1013,
  kCmdAbout = 1014,
  kCmdOpenLog = 1015,
  kCmdToggleProtection = 1017,
  kCmdPreferences = 1018,
  kCmdTutorial = 1020,
  kCmdTrayCheckForUpdates = 1029,
  kCmdTrayGoToMainWindow = 1030,
  kCmdTrayAttachImage = 1031,
  kCmdTrayLoadScanSession = 1032,
  kCmdTrayResumeLastRecovery = 1033,
  kCmdTrayToggleProtection = 1034,
  kCmdTrayPreferences = 1035,
  kCmdTrayAbout = 1036,
  kCmdTrayHelp = 1037,
  kCmdTrayQuit = 1038,
  kCmdTrayOpenLog = 1040,
  kCmdLoadLastSession = 1106,
  kCmdAllMethods = 1107,
  kCmdDeepScan = 1108,
  kCmdQuickScan = 1109,
  kCmdProtectedData = 1110,
  kCmdPartitionSearch = 1112,
  kSizeFilterFirst = 45000,
  kDateFilterFirst = 45100,
};

// The search box's delay before the list is rebuilt (timer 1217).
inline constexpr int kSearchDelayMs = 2000;
// How long the methods menu waits for the service's answer about protected data.
inline constexpr int kProtectedDataWaitMs = 500;

// What the window's actions ask of the system; each empty member is the
// real thing.
struct ActionSeams {
  // The recovery folder picker (Qt's folder dialog).
  FolderPicker pickFolder;
  // The save dialog of a scan: the chosen path, or a null string on Cancel.
  std::function<QString(QWidget* owner, const QString& proposedPath)> pickSaveFile;
  // The clock of the saved scan's default name.
  std::function<QDateTime()> now;
  // Bytes the user may still write below a folder (GetUsableFreeSpace).
  std::function<uint64_t(const std::string& folder)> freeSpace;
  // Turns the protection service on (true) or off; answers whether it ran.
  // Empty: the window's CService, when it has one.
  std::function<bool(bool on)> switchService;
  // The file manager shows a file selected (org.freedesktop.FileManager1
  // over the session bus); false when no file manager answered.
  std::function<bool(const QString& path)> showItem;
  // The bus that file manager is asked on when `showItem` is empty; empty:
  // the session bus.
  QString fileManagerBus;
  // Opens an address with the desktop's program for it; false when none
  // could. Empty: xdg-open, whose failure is told when it ends.
  std::function<bool(const QUrl& url)> openUrl;
};

// The default file name of a saved scan: "%s %s.qxwscan" with the
// partition's display name and the time as "%b-%d %H_%M" in the locale of
// LC_TIME; line breaks become blanks, "/" becomes "-", backslashes go, and
// the rest is made safe as a found file's path is (CleanFoundPath).
QString DefaultSessionFileName(const std::u16string& displayName, const QDateTime& when);

// Every descendant of a folder takes `state`: folders their state, files
// their check mark (checked exactly when `state` is 1). Iterative, so a
// deep hostile tree cannot exhaust the stack.
void SetSubtreeCheckState(uint8_t state, const std::vector<CAbstract*>& children);

// A click on a check box of the results tree: a folder goes to 1 unless it
// was 1 (then 0) with everything below it; a file's mark flips. Then the
// folders above take the new state where all their children agree with it,
// else become mixed (255), up to the first one that already had it.
// `resultKind` places the files of an all-methods result below their
// group's folder.
void ToggleCheck(ResultsModel& model, CAbstract* object, uint32_t resultKind);

// Every top-level item, and everything below it, checked (`state` 1) or
// cleared (0).
void SetAllChecks(ResultsModel& model, uint8_t state);

// Why a recovered file must not be opened by the desktop: it can run (an
// execute bit, a ".desktop" entry, a script with "#!"), or it is not a
// regular file. Empty when opening it only shows it.
std::string RecoveredFileOpenProblem(const std::string& path);

}  // namespace qx
