// Before any Qt header: the log sink has a member named like Qt's emit macro.
#include "common/error/log_sink.h"
//
#include "app/windows/excluded_types.h"

#include <algorithm>

#include "scancontrol/scan/exclude_list.h"
#include "scancontrol/ui/profile.h"
#include "storage/text/file_type_tables.h"

namespace qx {
namespace {

QString ExcludeListKey() {
  return QLatin1String(kProfileSection) + QLatin1Char('/') + QLatin1String(kProfileExcludeList);
}

}  // namespace

const std::vector<std::u16string>& OfferedTypes() {
  static const std::vector<std::u16string> offered = [] {
    std::vector<std::u16string> types(ExtensionsByCategory.begin(), ExtensionsByCategory.end());
    std::sort(types.begin(), types.end());
    types.erase(std::unique(types.begin(), types.end()), types.end());
    return types;
  }();
  return offered;
}

std::vector<std::u16string> LoadExcludedTypes(QSettings& profile) {
  const QString value =
      profile.value(ExcludeListKey(), QString::fromStdU16String(kDefaultExcludeList)).toString();
  return SplitExcludeList(value.toStdU16String());
}

bool SaveExcludedTypes(QSettings& profile, const std::vector<std::u16string>& unticked) {
  QString list;
  for (const std::u16string& type : unticked) list += QString::fromStdU16String(type) + QLatin1Char(';');
  const QString key = ExcludeListKey();
  const bool had = profile.contains(key);
  const QVariant old = profile.value(key);
  profile.setValue(key, list);
  profile.sync();
  if (profile.status() == QSettings::NoError) return true;
  writeLine__log(consoleSink__log(), LogLevel::Error, "the excluded file types could not be written to %s",
                 profile.fileName().toLocal8Bit().constData());
  // The file still holds the old list (QSettings replaces it whole or not at
  // all); the object must answer the same.
  if (had) {
    profile.setValue(key, old);
  } else {
    profile.remove(key);
  }
  return false;
}

}  // namespace qx
