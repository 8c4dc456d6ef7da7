/*
 * Stores each attached image's path under a hash of that path, so noting the same path twice keeps
 * one entry. A saved scan's hash leads back to the path, or the whole group is listed.
 */
#include "scancontrol/ui/known_images.h"

#include <QFileInfo>
#include <QSettings>

#include "storage/disks/drive_route.h"
#include "storage/disks/hash_path_md5.h"

namespace qx {
namespace {

constexpr char kGroup[] = "KnownImages";

// QSettings can be neither copied nor moved; returning the temporary directly works, while
// returning a named local would not compile.
QSettings Profile() { return QSettings(QStringLiteral("Zentavo"), QStringLiteral("Quarnex")); }

}  // namespace

void RememberAttachedImage(const std::string& path) {
  const std::string canonical = ImagePathOf(path);
  const std::optional<std::string> hash = HashPathMd5(canonical);
  if (!hash) return;
  QSettings profile = Profile();
  profile.beginGroup(QLatin1String(kGroup));
  const QString key = QString::fromStdString(*hash);
  // Only a new key needs room: with 64 stored, removals stop at 63 and the new entry makes 64
  // again.
  if (!profile.contains(key)) {
    QStringList keys = profile.childKeys();
    // The loop walks this copy because `keys` shrinks inside it.
    const QStringList noted = keys;
    for (const QString& other : noted) {
      if (keys.size() < kKnownImagesKept) break;
      if (QFileInfo::exists(profile.value(other).toString())) continue;
      profile.remove(other);
      keys.removeOne(other);
    }
    // Every file still there: the profile keeps no order of use, so the
    // first listed makes way.
    while (keys.size() >= kKnownImagesKept) profile.remove(keys.takeFirst());
  }
  profile.setValue(key, QString::fromStdString(canonical));
}

std::vector<std::string> KnownImagePaths() {
  QSettings profile = Profile();
  profile.beginGroup(QLatin1String(kGroup));
  std::vector<std::string> paths;
  for (const QString& key : profile.childKeys()) paths.push_back(profile.value(key).toString().toStdString());
  return paths;
}

std::string KnownImagePath(const std::string& pathHash) {
  QSettings profile = Profile();
  profile.beginGroup(QLatin1String(kGroup));
  return profile.value(QString::fromStdString(pathHash)).toString().toStdString();
}

}  // namespace qx
