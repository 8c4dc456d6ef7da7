// The application profile: the user's settings of section "Preferences",
// kept by QSettings under the organisation "Zentavo" and the application
// "Quarnex" (an INI file below ~/.config on Linux), beside the message box's
// remembered answers. One place names the values, so that every window
// reads and writes the same keys.
//
// Threads: QSettings objects are made per call, so any thread may read and
// write; the GUI thread is the usual one.
#pragma once

#include <QString>
#include <QVariant>

namespace qx {

inline constexpr char kProfileSection[] = "Preferences";
// The last destination folder of a recovery.
inline constexpr char kProfileLastRecoverPath[] = "Last Recover path";
// The last disk-image path chosen in the image command's save dialog.
inline constexpr char kProfileLastImagePath[] = "lastDMGFilePath";
// Not 0: the notice after a successful image is no longer shown.
inline constexpr char kProfileNotShowImageNotice[] = "notShowDMGMountNotif";
// The extensions a new deep scan leaves out, ";"-separated.
inline constexpr char kProfileExcludeList[] = "ExcludeList";
// Not 0: the notice that a finished session was saved automatically is no
// longer shown when the session ends.
inline constexpr char kProfileWarnAboutAutosave[] = "warnAboutAutosave";

// The groups where the hex viewer and the errors window keep their
// rectangles: the integers "Status", "Top", "Left", "Bottom" and "Right",
// -1 (or absent) while the window was never placed.
inline constexpr char kProfileHexFrameGroup[] = "HexFrame";
inline constexpr char kProfileLogViewGroup[] = "LogView";

// The value `name` of section "Preferences", or `fallback` when it is absent.
QString ProfileString(const char* name, const QString& fallback = QString());
int ProfileInt(const char* name, int fallback = 0);
void WriteProfileString(const char* name, const QString& value);
void WriteProfileInt(const char* name, int value);
bool ProfileHas(const char* name);

// The user's Documents folder (QStandardPaths), made when it is missing;
// the home folder when there is no Documents location. The default of "Last
// Recover path" and of the image folder.
QString DefaultRecoverFolder();

// "Last Recover path", or DefaultRecoverFolder() when it is absent or empty.
QString LastRecoverFolder();

}  // namespace qx
