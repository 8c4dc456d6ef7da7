/*
 * Stores a grid's integer column settings in QSettings, one group per profile beside a group of
 * defaults. Reads and writes go through Group(), which picks the active profile's group or, in the
 * store returned by DefaultStateStore, the defaults' group. SwitchProfile only redirects later
 * calls and saves the name; it loads no layout, so the caller must read the settings again.
 */
#include "uikit/grid/grid_column_state_store.h"

#include <QSettings>

namespace qx {

namespace {
const QString kDefaults = QStringLiteral("Defaults");
const QString kActive = QStringLiteral("ActiveProfile");

// Each call opens its own object; QSettings objects for the same names in one process see each
// other's changes at once.
QSettings Settings() { return QSettings(QStringLiteral("Zentavo"), QStringLiteral("Quarnex")); }
}  // namespace

GridSettingsStore::GridSettingsStore(const QString& gridName)
    : gridGroup_(QStringLiteral("GridColumns/") + gridName) {
  QSettings settings = Settings();
  profile_ = settings.value(gridGroup_ + u'/' + kActive, QStringLiteral("Default")).toString();
  // A slash would nest the profile's group inside another, and the name "Defaults" would make the
  // profile share the defaults' group. SwitchProfile refuses the same names.
  if (profile_.isEmpty() || profile_ == kDefaults || profile_.contains(u'/'))
    profile_ = QStringLiteral("Default");
}

// Here gridName is the full group path, prefix included, since DefaultStateStore passes
// gridGroup_.
GridSettingsStore::GridSettingsStore(const QString& gridName, const QString& profile, bool defaults)
    : gridGroup_(gridName), profile_(profile), defaults_(defaults) {}

GridSettingsStore::~GridSettingsStore() = default;

QString GridSettingsStore::Group() const { return gridGroup_ + u'/' + (defaults_ ? kDefaults : profile_); }

int GridSettingsStore::GetSetting(const QString& name, int defaultValue) {
  bool ok = false;
  const int value = Settings().value(Group() + u'/' + name, defaultValue).toInt(&ok);
  // A stored value that does not convert to an integer counts as missing.
  return ok ? value : defaultValue;
}

void GridSettingsStore::PutSetting(const QString& name, int value) {
  Settings().setValue(Group() + u'/' + name, value);
}

void GridSettingsStore::ClearState() { Settings().remove(Group()); }

CGridColumnStateStore* GridSettingsStore::DefaultStateStore() {
  if (defaults_) return this;
  if (defaultStore_ == nullptr) defaultStore_.reset(new GridSettingsStore(gridGroup_, profile_, true));
  return defaultStore_.get();
}

bool GridSettingsStore::HasDefaultState() {
  // The count's presence marks saved defaults; the other keys are not looked at.
  return Settings().contains(gridGroup_ + u'/' + kDefaults + QStringLiteral("/ColumnCount"));
}

void GridSettingsStore::ResetToDefault() {
  if (defaults_) return;
  QSettings settings = Settings();
  // The profile is emptied first, so keys that the defaults lack do not survive the copy.
  settings.remove(Group());
  const QString from = gridGroup_ + u'/' + kDefaults;
  settings.beginGroup(from);
  const QStringList keys = settings.childKeys();
  std::vector<std::pair<QString, QVariant>> values;
  // Values are collected while the defaults group is open and written after endGroup, because
  // Group() is a full path and would otherwise be taken relative to that group.
  for (const QString& key : keys) values.emplace_back(key, settings.value(key));
  settings.endGroup();
  for (const auto& [key, value] : values) settings.setValue(Group() + u'/' + key, value);
}

QStringList GridSettingsStore::GetProfiles() {
  QSettings settings = Settings();
  settings.beginGroup(gridGroup_);
  QStringList profiles = settings.childGroups();
  settings.endGroup();
  profiles.removeAll(kDefaults);
  // A profile just switched to has no group until something is written to it, yet it must be
  // listed.
  if (!profiles.contains(profile_)) profiles.append(profile_);
  profiles.sort();
  return profiles;
}

QString GridSettingsStore::GetActiveProfile() { return profile_; }

void GridSettingsStore::SwitchProfile(const QString& name) {
  if (defaults_ || name.isEmpty() || name == kDefaults || name.contains(u'/')) return;
  profile_ = name;
  Settings().setValue(gridGroup_ + u'/' + kActive, name);
}

}  // namespace qx
