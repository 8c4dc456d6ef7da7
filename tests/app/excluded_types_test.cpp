// The excluded file types as the preferences window keeps them: read from
// "ExcludeList" exactly as the deep scan splits it, written with a ";" after
// each type, and a write that fails leaves the old list in force.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/windows/excluded_types.h"
#include "scancontrol/scan/exclude_list.h"

namespace qx {
namespace {

TEST(ExcludedTypes, StoredListsReadAsTheDeepScanReadsThem) {
  QTemporaryDir folder;
  QSettings profile(folder.filePath(QStringLiteral("p.ini")), QSettings::IniFormat);
  using Types = std::vector<std::u16string>;
  EXPECT_EQ(LoadExcludedTypes(profile), (Types{u"xml", u"html"}));  // nothing stored
  struct Case {
    const char* stored;
    Types excluded;
  };
  for (const Case& c : {Case{";;jpg;", {u"jpg"}}, Case{"JPG", {u"JPG"}}, Case{"", {}},
                        Case{" png ;gif", {u" png ", u"gif"}}}) {
    profile.setValue(QStringLiteral("Preferences/ExcludeList"), QString::fromUtf8(c.stored));
    EXPECT_EQ(LoadExcludedTypes(profile), c.excluded) << c.stored;
    // The deep scan's own reading of the same value agrees.
    LoadExcludeList(profile.value(QStringLiteral("Preferences/ExcludeList")).toString().toStdU16String());
    EXPECT_EQ(ExcludedExtensions(), c.excluded) << c.stored;
  }
}

TEST(ExcludedTypes, OfferedTypesAreUniqueInCodeUnitOrder) {
  const std::vector<std::u16string> offered = OfferedTypes();
  ASSERT_FALSE(offered.empty());
  EXPECT_TRUE(std::is_sorted(offered.begin(), offered.end()));
  EXPECT_EQ(std::adjacent_find(offered.begin(), offered.end()), offered.end());
  EXPECT_NE(std::find(offered.begin(), offered.end(), u"jpg"), offered.end());
}

TEST(ExcludedTypes, SavingWritesEachTypeWithASemicolonAndAFailedWriteKeepsTheOldList) {
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("p.ini"));
  {
    QSettings profile(path, QSettings::IniFormat);
    ASSERT_TRUE(SaveExcludedTypes(profile, {u"html", u"xml"}));
    ASSERT_TRUE(SaveExcludedTypes(profile, {}));
    EXPECT_EQ(QSettings(path, QSettings::IniFormat).value(QStringLiteral("Preferences/ExcludeList")).toString(),
              QString());
    ASSERT_TRUE(SaveExcludedTypes(profile, {u"html", u"xml"}));
  }
  EXPECT_EQ(QSettings(path, QSettings::IniFormat).value(QStringLiteral("Preferences/ExcludeList")).toString(),
            QStringLiteral("html;xml;"));
  // The profile's folder can no longer be written (root ignores file modes,
  // so the file's place is taken away instead: a folder where the file was).
  QSettings profile(path, QSettings::IniFormat);
  ASSERT_EQ(LoadExcludedTypes(profile), (std::vector<std::u16string>{u"html", u"xml"}));
  ASSERT_TRUE(QFile::remove(path));
  ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/blocked")));
  EXPECT_FALSE(SaveExcludedTypes(profile, {u"jpg"}));
  EXPECT_EQ(LoadExcludedTypes(profile), (std::vector<std::u16string>{u"html", u"xml"}));
}

}  // namespace
}  // namespace qx
