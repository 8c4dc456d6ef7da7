// The profile: values of section "Preferences" in QSettings("Zentavo",
// "Quarnex"), their defaults, and the Documents folder as the default
// recovery folder, made when missing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "scancontrol/ui/profile.h"

namespace qx::test {
namespace {

TEST(Profile, ValuesLiveInPreferencesOfTheProgramsSettings) {
  QSettings(QStringLiteral("Zentavo"), QStringLiteral("Quarnex")).clear();
  EXPECT_FALSE(ProfileHas(kProfileLastRecoverPath));
  EXPECT_EQ(ProfileString(kProfileLastImagePath), QString());
  EXPECT_EQ(ProfileInt(kProfileNotShowImageNotice), 0);
  EXPECT_EQ(ProfileInt(kProfileNotShowImageNotice, 7), 7);

  WriteProfileString(kProfileLastRecoverPath, QStringLiteral("/media/usb/rescued"));
  WriteProfileInt(kProfileNotShowImageNotice, 1);
  WriteProfileString(kProfileExcludeList, QStringLiteral("xml;html"));
  QSettings raw(QStringLiteral("Zentavo"), QStringLiteral("Quarnex"));
  EXPECT_EQ(raw.value("Preferences/Last Recover path").toString(), QStringLiteral("/media/usb/rescued"));
  EXPECT_EQ(raw.value("Preferences/notShowDMGMountNotif").toInt(), 1);
  EXPECT_EQ(raw.value("Preferences/ExcludeList").toString(), QStringLiteral("xml;html"));
  EXPECT_EQ(LastRecoverFolder(), QStringLiteral("/media/usb/rescued"));
  // A value that is no number reads as the fallback.
  raw.setValue("Preferences/notShowDMGMountNotif", "yes");
  raw.sync();
  EXPECT_EQ(ProfileInt(kProfileNotShowImageNotice, 0), 0);
  raw.clear();
}

TEST(Profile, DefaultRecoverFolderIsDocumentsMadeWhenMissing) {
  QSettings(QStringLiteral("Zentavo"), QStringLiteral("Quarnex")).clear();
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  ASSERT_FALSE(documents.isEmpty());
  QDir(documents).removeRecursively();
  EXPECT_EQ(DefaultRecoverFolder(), documents);
  EXPECT_TRUE(QFileInfo(documents).isDir());
  EXPECT_EQ(LastRecoverFolder(), documents);  // no "Last Recover path" yet
}

}  // namespace
}  // namespace qx::test
