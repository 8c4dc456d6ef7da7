// The program's place in the Linux desktop: its saved-scan file type (a
// shared-mime-info package, application/x-qxwscan for "*.qxwscan") and its
// desktop entry (com.zentavo.Quarnex.desktop: the menu entry, the icon, and
// the types it opens, which puts it into file managers' "Open with" lists
// for saved scans and .dmg, .img and .iso images).
//
// An installed QX has both below <prefix>/share from the install rules. A QX
// run from elsewhere (a build folder) writes its own per-user copies below
// $XDG_DATA_HOME at every start, each only when its content differs (so a
// moved program is registered again and an unmoved one touches nothing),
// then asks update-mime-database and update-desktop-database to refresh the
// caches. A missing tool or an unwritable folder is logged and ignored.
//
// Any thread; nothing is kept in memory.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace qx {

inline constexpr char kDesktopFileName[] = "com.zentavo.Quarnex.desktop";
inline constexpr char kMimePackageName[] = "com.zentavo.Quarnex.xml";
inline constexpr char kScanMimeType[] = "application/x-qxwscan";

// What a write of a registration file did.
enum class RegistrationWrite { kUnchanged, kWritten, kFailed };

// The saved-scan file type. The fields are what a file association holds:
// the extension (no dot), the open command (it goes into the desktop entry's
// Exec line; a MIME package has none), the document class (the MIME type),
// its description and its icon name. RegisterAll writes the package.
class CGCFileTypeAccess {
 public:
  QString extension;
  QString openCommand;
  QString documentClass;
  QString description;
  QString defaultIcon;

  void ClearAll() { *this = CGCFileTypeAccess(); }
  // The package XML for the fields; empty when there is no document class
  // or extension to register.
  QString PackageText() const;
  // Writes PackageText() to `packagesFolder`/com.zentavo.Quarnex.xml when it
  // differs from what is there.
  RegistrationWrite RegisterAll(const QString& packagesFolder) const;

  // Writes `text` to `path` (through a temporary file and a rename) when the
  // file does not already hold exactly that text. Refuses an empty path or
  // text (kFailed), as nothing sensible can be registered from them.
  static RegistrationWrite WriteWhenDifferent(const QString& path, const QString& text);
};

// The saved-scan type as this program registers it: "qxwscan",
// "application/x-qxwscan", "Quarnex Scan", "application-x-qxwscan".
CGCFileTypeAccess ScanFileType(const QString& programPath);

// The desktop entry; `exec` is the Exec line's program: "QX" for an
// install, else the program's absolute path (quoted as the desktop entry
// rules ask).
QString DesktopEntryText(const QString& exec);
// `path` quoted for an Exec line.
QString QuoteExecArgument(const QString& path);

// Whether `programPath` lies in an install prefix: <prefix>/bin/QX with our
// desktop entry in <prefix>/share/applications.
bool RunsFromInstallPrefix(const QString& programPath);

struct ShellRegistration {
  RegistrationWrite mimePackage = RegistrationWrite::kUnchanged;
  RegistrationWrite desktopEntry = RegistrationWrite::kUnchanged;
  bool skipped = false;  // runs from an install prefix, or no data folder
};

// Runs a cache tool with its arguments; false when it cannot start.
using ToolRunner = std::function<bool(const QString& program, const QStringList& arguments)>;
// Starts the tool detached (its end is not waited for).
bool StartDetachedTool(const QString& program, const QStringList& arguments);

// The per-user registration for `programPath` below `dataHome` (empty:
// $XDG_DATA_HOME, else ~/.local/share); the caches are refreshed through
// `runner` when a file was written.
ShellRegistration RegisterShellIntegration(const QString& programPath, QString dataHome = QString(),
                                           const ToolRunner& runner = StartDetachedTool);

}  // namespace qx
