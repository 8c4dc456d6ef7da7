/*
 * Picks a folder by putting each candidate through one check, which returns an empty string for a
 * pass and otherwise a phrase that reads on after the path. The environment's folder is tried
 * first; when it fails, the reason goes into the note and a folder under the temporary path is
 * made or reused. The caller gets either a path or a problem, and the problem repeats the note so
 * that both failures show together.
 */
#include "app/shell/runtime_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qx {
namespace {

QString Errno(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Masks off the file type and pads to four digits: a folder of mode 01777 prints as "1777", one of
// 0775 as "0775".
QString Octal(mode_t mode) { return QString::number(mode & 07777, 8).rightJustified(4, QLatin1Char('0')); }

}  // namespace

QString WhyNotPrivateFolder(const QString& path, uid_t uid) {
  if (!QDir::isAbsolutePath(path)) return QStringLiteral("is not an absolute path");
  const QByteArray native = QFile::encodeName(path);
  struct stat info {};
  // lstat looks at the entry itself; stat would follow a link and the link test below could never
  // match.
  if (lstat(native.constData(), &info) != 0) return Errno(errno);
  if (S_ISLNK(info.st_mode)) return QStringLiteral("is a link");
  if (!S_ISDIR(info.st_mode)) return QStringLiteral("is not a folder");
  if (info.st_uid != uid)
    return QStringLiteral("is owned by uid %1, not %2").arg(info.st_uid).arg(uid);
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return QStringLiteral("may be written by others (mode %1)").arg(Octal(info.st_mode));
  // Whoever may rename entries of the parent may put a folder of their own
  // in this one's place: the parent must be root's or the user's, and
  // writable by others only with the sticky bit (as /tmp is).
  const QString parent = QFileInfo(path).absolutePath();
  // The root folder is its own parent, so nothing is left to check above it.
  if (parent == path) return {};
  struct stat above {};
  if (stat(QFile::encodeName(parent).constData(), &above) != 0) return Errno(errno);
  if (above.st_uid != 0 && above.st_uid != uid)
    return QStringLiteral("lies in %1, owned by uid %2").arg(parent).arg(above.st_uid);
  // Mode 1777 passes here, 0777 and 0775 do not.
  if ((above.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (above.st_mode & S_ISVTX) == 0)
    return QStringLiteral("lies in %1, which others may change (mode %2)").arg(parent, Octal(above.st_mode));
  return {};
}

RuntimeFolderChoice ChooseRuntimeFolder() {
  const uid_t uid = geteuid();
  RuntimeFolderChoice choice;
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty()) {
    const QString path = QString::fromLocal8Bit(runtime);
    const QString why = WhyNotPrivateFolder(path, uid);
    if (why.isEmpty()) {
      choice.path = path;
      return choice;
    }
    choice.note = QStringLiteral("$XDG_RUNTIME_DIR %1 %2").arg(path, why);
  }
  const QString own = QDir::cleanPath(QDir::tempPath()) + QStringLiteral("/quarnex-%1").arg(uid);
  // The mode is the folder's own; the process's umask may only narrow it.
  if (mkdir(QFile::encodeName(own).constData(), 0700) != 0 && errno != EEXIST) {
    choice.problem = QStringLiteral("can't make %1: %2").arg(own, Errno(errno));
    if (!choice.note.isEmpty()) choice.problem = choice.note + QStringLiteral("; ") + choice.problem;
    return choice;
  }
  // An existing entry (EEXIST) is accepted by the mkdir above whoever made it, so this check
  // decides whether it is used.
  const QString why = WhyNotPrivateFolder(own, uid);
  if (!why.isEmpty()) {
    choice.problem = QStringLiteral("%1 %2").arg(own, why);
    if (!choice.note.isEmpty()) choice.problem = choice.note + QStringLiteral("; ") + choice.problem;
    return choice;
  }
  choice.path = own;
  return choice;
}

}  // namespace qx
