// The application profile as one table: every value the windows keep in
// QSettings("Zentavo", "Quarnex"), read through the code that reads it and
// written through the code that writes it. For each: absent, the reader
// answers the default; written, the value lies under its section and key
// with its type; and a value put there by hand (an older profile) is what
// the reader answers.
#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <functional>
#include <vector>

#include "app/windows/excluded_types.h"
#include "app/windows/secondary_window.h"
#include "scancontrol/ui/profile.h"

namespace qx {
namespace {

QSettings Profile() { return QSettings(QStringLiteral("Zentavo"), QStringLiteral("Quarnex")); }

// The profile in a folder of the test's own for the test's length.
class ProfileTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder_.path());
    Profile().clear();
  }
  void TearDown() override {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
  }
  QTemporaryDir folder_;
};

QString Joined(const std::vector<std::u16string>& types) {
  QStringList parts;
  for (const std::u16string& type : types) parts << QString::fromStdU16String(type);
  return parts.join(QLatin1Char(';'));
}

// One placement key of a window's group: read as ReadPlacement reads the
// group (all five set), written as WritePlacement writes it.
int PlacementField(const StoredPlacement& placement, int field) {
  const int values[5] = {placement.status, placement.top, placement.left, placement.bottom, placement.right};
  return values[field];
}

struct Value {
  QString section;
  QString key;
  QMetaType::Type type;
  std::function<QVariant()> read;                  // through its reader
  QVariant byDefault;                              // what the reader answers while it is absent
  std::function<void(const QVariant&)> write;      // through its writer
  QVariant written;                                // a value the writer is given
  QVariant stored;                                 // what the writer leaves in the profile
};

std::vector<Value> Table() {
  std::vector<Value> table = {
      {"Preferences", "Last Recover path", QMetaType::QString, [] { return QVariant(LastRecoverFolder()); },
       DefaultRecoverFolder(), [](const QVariant& v) { WriteProfileString(kProfileLastRecoverPath, v.toString()); },
       QStringLiteral("/media/usb/rescued"), QStringLiteral("/media/usb/rescued")},
      {"Preferences", "warnAboutAutosave", QMetaType::Int,
       [] { return QVariant(ProfileInt(kProfileWarnAboutAutosave, 0)); }, 0,
       [](const QVariant& v) { WriteProfileInt(kProfileWarnAboutAutosave, v.toInt()); }, 1, 1},
      {"Preferences", "ExcludeList", QMetaType::QString,
       [] {
         QSettings profile = Profile();
         return QVariant(Joined(LoadExcludedTypes(profile)));
       },
       QStringLiteral("xml;html"),
       [](const QVariant& v) {
         QSettings profile = Profile();
         std::vector<std::u16string> types;
         for (const QString& type : v.toString().split(';')) types.push_back(type.toStdU16String());
         ASSERT_TRUE(SaveExcludedTypes(profile, types));
       },
       QStringLiteral("pdf;zip"), QStringLiteral("pdf;zip;")},
      {"Preferences", "lastDMGFilePath", QMetaType::QString,
       [] { return QVariant(ProfileString(kProfileLastImagePath)); }, QString(),
       [](const QVariant& v) { WriteProfileString(kProfileLastImagePath, v.toString()); },
       QStringLiteral("/home/me/Documents/sdb1.dmg"), QStringLiteral("/home/me/Documents/sdb1.dmg")},
      {"Preferences", "notShowDMGMountNotif", QMetaType::Int,
       [] { return QVariant(ProfileInt(kProfileNotShowImageNotice, 0)); }, 0,
       [](const QVariant& v) { WriteProfileInt(kProfileNotShowImageNotice, v.toInt()); }, 1, 1},
  };
  const char* const keys[5] = {"Status", "Top", "Left", "Bottom", "Right"};
  for (const char* group : {kProfileHexFrameGroup, kProfileLogViewGroup}) {
    for (int field = 0; field < 5; ++field) {
      const QString name = QLatin1String(group);
      table.push_back(
          {name, keys[field], QMetaType::Int,
           [name, field] {
             QSettings profile = Profile();
             // A window reads its group whole; the other four are set so that
             // this one decides.
             profile.beginGroup(name);
             const char* const all[5] = {"Status", "Top", "Left", "Bottom", "Right"};
             for (int other = 0; other < 5; ++other)
               if (other != field && !profile.contains(all[other])) profile.setValue(all[other], 7);
             profile.endGroup();
             const std::optional<StoredPlacement> placement = ReadPlacement(profile, name);
             return QVariant(placement ? PlacementField(*placement, field) : -1);
           },
           -1,
           [name, field](const QVariant& v) {
             QSettings profile = Profile();
             StoredPlacement placement{1, 100, 200, 500, 900};
             int* fields[5] = {&placement.status, &placement.top, &placement.left, &placement.bottom,
                               &placement.right};
             *fields[field] = v.toInt();
             WritePlacement(profile, name, placement);
           },
           321, 321});
    }
  }
  return table;
}

TEST_F(ProfileTable, EveryValueIsReadAndWrittenUnderItsSectionAndKey) {
  for (const Value& value : Table()) {
    const QString path = value.section + QLatin1Char('/') + value.key;
    SCOPED_TRACE(path.toStdString());
    Profile().clear();
    EXPECT_EQ(value.read(), value.byDefault) << "absent";

    value.write(value.written);
    QSettings raw = Profile();
    raw.sync();
    ASSERT_TRUE(raw.contains(path));
    const QVariant stored = raw.value(path);
    EXPECT_EQ(stored.toString(), value.stored.toString());
    if (value.type == QMetaType::Int) {
      bool number = false;
      stored.toInt(&number);
      EXPECT_TRUE(number) << "kept as an integer";
    }
    EXPECT_EQ(value.read().toString(), value.written.toString()) << "read back";

    // An older profile's value, set by hand.
    const QVariant byHand = value.type == QMetaType::Int ? QVariant(5) : QVariant(QStringLiteral("/srv/older"));
    raw.setValue(path, byHand);
    raw.sync();
    EXPECT_EQ(value.read().toString(), byHand.toString()) << "an older profile's value";
  }
}

// Nothing else is written there: the table is the whole profile (the
// message box keeps its remembered answers in a section of its own).
TEST_F(ProfileTable, TheWritersLeaveOnlyTheTablesKeys) {
  QStringList expected;
  for (const Value& value : Table()) {
    value.write(value.written);
    expected << value.section + QLatin1Char('/') + value.key;
  }
  QSettings raw = Profile();
  raw.sync();
  QStringList keys = raw.allKeys();
  keys.sort();
  expected.sort();
  EXPECT_EQ(keys, expected);
}

}  // namespace
}  // namespace qx
