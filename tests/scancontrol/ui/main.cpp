// The scan-control windows' suites: a QApplication on the offscreen platform
// (unless the caller chose one), fixed scale, locale and time zone, the
// program's fonts, and a private settings folder, data folder and home, so
// that the profile the tests write never touches the user's. The progress
// dialog's own suite (built apart for ThreadSanitizer) has no toolkit fonts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdlib>

#ifndef QX_WITHOUT_UIKIT
#include "uikit/base/ui_font.h"
#endif

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  setenv("QT_SCALE_FACTOR", "1", 1);
  setenv("LC_ALL", "C", 1);
  setenv("TZ", "UTC", 1);
  QTemporaryDir home;
  if (!home.isValid()) return 1;
  const QByteArray homePath = home.path().toLocal8Bit();
  setenv("HOME", homePath.constData(), 1);
  setenv("XDG_CONFIG_HOME", (homePath + "/config").constData(), 1);
  setenv("XDG_DATA_HOME", (homePath + "/share").constData(), 1);
  setenv("XDG_RUNTIME_DIR", homePath.constData(), 1);
  setenv("XDG_DOCUMENTS_DIR", (homePath + "/Documents").constData(), 1);
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path() + "/config");
#ifndef QX_WITHOUT_UIKIT
  qx::InstallUiFonts();
#endif
  return RUN_ALL_TESTS();
}
