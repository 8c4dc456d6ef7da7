/*
 * Registers the saved-scan type and a menu entry for the running program by writing two small text
 * files below a data folder. RegisterShellIntegration drives it: it returns early for an installed
 * copy, otherwise builds the MIME package and the desktop entry as text and passes both through
 * the same compare-then-replace write. The result of each write decides whether a problem is
 * logged and whether the matching cache tool is started, so the files are in place before a tool
 * looks at them. No state is shared between calls.
 */
#include "app/shell/desktop_integration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>

#include "scancontrol/ui/ui_log.h"

namespace qx {
namespace {

QString DataHome() {
  const QByteArray home = qgetenv("XDG_DATA_HOME");
  // A relative value is ignored as if unset, so the files can't land below whatever the current
  // folder happens to be.
  if (!home.isEmpty() && home.startsWith('/')) return QString::fromLocal8Bit(home);
  return QDir::homePath() + QStringLiteral("/.local/share");
}

// Escapes <, >, & and the double quote, which covers both element text and the double-quoted
// attributes used below.
QString XmlEscaped(const QString& text) { return text.toHtmlEscaped(); }

}  // namespace

QString CGCFileTypeAccess::PackageText() const {
  if (documentClass.isEmpty() || extension.isEmpty()) return {};
  QString text = QStringLiteral(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n");
  // Each value is filled into its own piece before being appended, so a "%1" inside a value is not
  // replaced by a later arg().
  text += QStringLiteral("  <mime-type type=\"%1\">\n").arg(XmlEscaped(documentClass));
  if (!description.isEmpty()) text += QStringLiteral("    <comment>%1</comment>\n").arg(XmlEscaped(description));
  if (!defaultIcon.isEmpty()) text += QStringLiteral("    <icon name=\"%1\"/>\n").arg(XmlEscaped(defaultIcon));
  // The extension carries no dot because the pattern adds it: "qxwscan" gives "*.qxwscan".
  text += QStringLiteral("    <glob pattern=\"*.%1\"/>\n").arg(XmlEscaped(extension));
  text += QStringLiteral("  </mime-type>\n</mime-info>\n");
  return text;
}

RegistrationWrite CGCFileTypeAccess::RegisterAll(const QString& packagesFolder) const {
  if (packagesFolder.isEmpty()) return RegistrationWrite::kFailed;
  return WriteWhenDifferent(QDir(packagesFolder).filePath(QLatin1String(kMimePackageName)), PackageText());
}

// A missing or unreadable file counts as different and goes on to the write. When the write fails,
// QSaveFile leaves the earlier file as it was.
RegistrationWrite CGCFileTypeAccess::WriteWhenDifferent(const QString& path, const QString& text) {
  if (path.isEmpty() || text.isEmpty()) return RegistrationWrite::kFailed;
  // Compared as UTF-8, since the size on disk counts bytes, not characters; the size test spares
  // reading a file that can't match.
  const QByteArray bytes = text.toUtf8();
  QFile current(path);
  if (current.open(QIODevice::ReadOnly) && current.size() == bytes.size() && current.readAll() == bytes)
    return RegistrationWrite::kUnchanged;
  current.close();
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return RegistrationWrite::kFailed;
  // The new content replaces the old only at commit(), so a reader never sees a half-written file.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    return RegistrationWrite::kFailed;
  return RegistrationWrite::kWritten;
}

CGCFileTypeAccess ScanFileType(const QString& programPath) {
  CGCFileTypeAccess type;
  type.extension = QStringLiteral("qxwscan");
  type.openCommand = QuoteExecArgument(programPath) + QStringLiteral(" %f");
  type.documentClass = QLatin1String(kScanMimeType);
  type.description = QStringLiteral("Quarnex Scan");
  type.defaultIcon = QStringLiteral("application-x-qxwscan");
  return type;
}

QString QuoteExecArgument(const QString& path) {
  // Inside double quotes the Exec rules escape ", `, $ and \ with a
  // backslash; the desktop entry's string rules then double every
  // backslash, and "%" is written "%%".
  bool plain = !path.isEmpty();
  // One character outside this set, such as a space, gets the whole path quoted; an empty path
  // becomes a pair of quotes so that it still counts as an argument.
  for (QChar c : path)
    if (!(c.isLetterOrNumber() || c == QLatin1Char('/') || c == QLatin1Char('.') || c == QLatin1Char('-') ||
          c == QLatin1Char('_') || c == QLatin1Char('+')))
      plain = false;
  if (plain) return path;
  QString quoted = QStringLiteral("\"");
  // For example, /opt/a b$c becomes "/opt/a b\\$c", and a single backslash becomes four: escaped
  // once for Exec, then each of the two doubled for the entry's string rules.
  for (QChar c : path) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$'))
      quoted += QStringLiteral("\\\\") + c;  // \" etc., with the backslash doubled
    else if (c == QLatin1Char('\\'))
      quoted += QStringLiteral("\\\\\\\\");
    else if (c == QLatin1Char('%'))
      quoted += QStringLiteral("%%");
    else
      quoted += c;
  }
  return quoted + QLatin1Char('"');
}

QString DesktopEntryText(const QString& exec) {
  // arg() replaces %1 alone; %f stays in the text for the launcher to fill with the opened file.
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Quarnex\n"
             "GenericName=Data Recovery\n"
             "Comment=Find lost and deleted files on disks and disk images and copy them to safety\n"
             "Exec=%1 %f\n"
             "Icon=com.zentavo.Quarnex\n"
             "Terminal=false\n"
             "Categories=System;Utility;\n"
             "MimeType=application/x-qxwscan;application/x-apple-diskimage;application/x-raw-disk-image;"
             "application/x-cd-image;\n"
             "Keywords=recovery;undelete;disk;partition;image;\n"
             "StartupNotify=true\n")
      .arg(exec);
}

// Goes by the path as given, without resolving symbolic links: /usr/bin/QX is checked against
// /usr/share/applications.
bool RunsFromInstallPrefix(const QString& programPath) {
  const QFileInfo program(programPath);
  const QDir bin = program.absoluteDir();
  if (bin.dirName() != QLatin1String("bin")) return false;
  return QFileInfo::exists(bin.absoluteFilePath(QStringLiteral("../share/applications/")) +
                           QLatin1String(kDesktopFileName));
}

bool StartDetachedTool(const QString& program, const QStringList& arguments) {
  // True means only that the tool started; its exit code is not seen here.
  return QProcess::startDetached(program, arguments);
}

ShellRegistration RegisterShellIntegration(const QString& programPath, QString dataHome, const ToolRunner& runner) {
  ShellRegistration outcome;
  if (RunsFromInstallPrefix(programPath)) {
    outcome.skipped = true;
    return outcome;
  }
  if (dataHome.isEmpty()) dataHome = DataHome();
  if (dataHome.isEmpty()) {
    outcome.skipped = true;
    return outcome;
  }
  const QString mimeFolder = dataHome + QStringLiteral("/mime");
  const QString applications = dataHome + QStringLiteral("/applications");
  const CGCFileTypeAccess type = ScanFileType(programPath);
  // The two writes are independent: a failure of the first doesn't hold back the second.
  outcome.mimePackage = type.RegisterAll(mimeFolder + QStringLiteral("/packages"));
  outcome.desktopEntry = CGCFileTypeAccess::WriteWhenDifferent(
      applications + QLatin1Char('/') + QLatin1String(kDesktopFileName),
      DesktopEntryText(QuoteExecArgument(programPath)));
  if (outcome.mimePackage == RegistrationWrite::kFailed)
    UiLog(QStringLiteral("can't register the saved-scan type in %1").arg(mimeFolder));
  if (outcome.desktopEntry == RegistrationWrite::kFailed)
    UiLog(QStringLiteral("can't write the desktop entry in %1").arg(applications));
  // The tool gets the mime folder, the parent of "packages", because the database it builds lies
  // there. An empty runner skips the refresh without logging.
  if (outcome.mimePackage == RegistrationWrite::kWritten && runner &&
      !runner(QStringLiteral("update-mime-database"), {mimeFolder}))
    UiLog(QStringLiteral("update-mime-database did not start; the saved-scan type is known after the next update"));
  if (outcome.desktopEntry == RegistrationWrite::kWritten && runner &&
      !runner(QStringLiteral("update-desktop-database"), {applications}))
    UiLog(QStringLiteral("update-desktop-database did not start"));
  return outcome;
}

}  // namespace qx
