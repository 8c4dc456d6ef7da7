// The main window's actions suite: the toolkit suite's main (offscreen,
// fixed scale, locale and time zone, the program's fonts) with a home, data
// and profile folder of its own, so that saved scans, the profile and the
// log of the tests never touch the user's.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <string>

#include "uikit/base/ui_font.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  setenv("QT_SCALE_FACTOR", "1", 1);
  setenv("LC_ALL", "C", 1);
  setenv("TZ", "UTC", 1);
  char home[] = "/tmp/qx-actions-home-XXXXXX";
  if (!mkdtemp(home)) return 2;
  const std::string root(home);
  setenv("HOME", home, 1);
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no file manager is asked
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  qx::InstallUiFonts();
  const int status = RUN_ALL_TESTS();
  const std::string remove = "rm -rf '" + root + "'";
  if (std::system(remove.c_str()) != 0) return status == 0 ? 1 : status;
  return status;
}
