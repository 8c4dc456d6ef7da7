// Where a grid keeps its columns' layout (which columns are shown, in which
// order, how wide) between runs: an interface with one implementation on
// the program's settings. A store holds named profiles (layouts) and
// defaults, the layout the grid had when the store was first attached.
//
// GridSettingsStore keeps, in QSettings("Zentavo", "Quarnex"), a group
// "GridColumns/<grid name>" with the active profile's name ("ActiveProfile")
// and a group per profile, and the defaults in the group "Defaults"; each
// holds "ColumnCount", "ColumnData_%d" (the sub-item of the i-th shown
// column) and "ColumnWidth_%d".
//
// GUI thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

namespace qx {

class CGridColumnStateStore {
 public:
  virtual ~CGridColumnStateStore() = default;
  virtual int GetSetting(const QString& name, int defaultValue) = 0;
  virtual void PutSetting(const QString& name, int value) = 0;
  // Called before the current layout is written.
  virtual void ClearState() = 0;
  // The store of the defaults (owned by this store).
  virtual CGridColumnStateStore* DefaultStateStore() = 0;
  virtual bool HasDefaultState() = 0;
  virtual void ResetToDefault() = 0;
  virtual QStringList GetProfiles() = 0;
  virtual QString GetActiveProfile() = 0;
  virtual void SwitchProfile(const QString& name) = 0;
};

class GridSettingsStore : public CGridColumnStateStore {
 public:
  // `gridName` names the grid's group; the profile is the active one saved,
  // else "Default".
  explicit GridSettingsStore(const QString& gridName);
  ~GridSettingsStore() override;

  int GetSetting(const QString& name, int defaultValue) override;
  void PutSetting(const QString& name, int value) override;
  void ClearState() override;
  CGridColumnStateStore* DefaultStateStore() override;
  bool HasDefaultState() override;
  void ResetToDefault() override;
  QStringList GetProfiles() override;
  QString GetActiveProfile() override;
  void SwitchProfile(const QString& name) override;

 private:
  GridSettingsStore(const QString& gridName, const QString& profile, bool defaults);
  QString Group() const;
  QString gridGroup_;
  QString profile_;
  bool defaults_ = false;
  std::unique_ptr<GridSettingsStore> defaultStore_;
};

}  // namespace qx
