/*
 * Reads and writes single settings by name, and works out the recovery folder from them. The
 * readers and writers build the same section-prefixed key, and a writer syncs before it returns,
 * so a new value does not wait in memory for a later flush.
 */
#include "scancontrol/ui/profile.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace qx {

namespace {

// For example, "ExcludeList" becomes "Preferences/ExcludeList".
QString Key(const char* name) { return QStringLiteral("%1/%2").arg(QLatin1String(kProfileSection), QLatin1String(name)); }

QSettings Settings() { return QSettings(QStringLiteral("Zentavo"), QStringLiteral("Quarnex")); }

}  // namespace

QString ProfileString(const char* name, const QString& fallback) {
  const QVariant value = Settings().value(Key(name));
  // A value stored as empty text comes back empty, not as the fallback, so LastRecoverFolder tests
  // for emptiness itself.
  return value.isValid() ? value.toString() : fallback;
}

int ProfileInt(const char* name, int fallback) {
  const QVariant value = Settings().value(Key(name));
  bool ok = false;
  const int number = value.toInt(&ok);
  // Text that is not a number, such as "abc", also gives the fallback.
  return value.isValid() && ok ? number : fallback;
}

void WriteProfileString(const char* name, const QString& value) {
  QSettings settings = Settings();
  settings.setValue(Key(name), value);
  settings.sync();
}

void WriteProfileInt(const char* name, int value) {
  QSettings settings = Settings();
  settings.setValue(Key(name), value);
  settings.sync();
}

bool ProfileHas(const char* name) { return Settings().contains(Key(name)); }

QString DefaultRecoverFolder() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (folder.isEmpty()) folder = QDir::homePath();
  QDir().mkpath(folder);
  return folder;
}

QString LastRecoverFolder() {
  const QString last = ProfileString(kProfileLastRecoverPath);
  return last.isEmpty() ? DefaultRecoverFolder() : last;
}

}  // namespace qx
