// The suite's own main: a QApplication on the offscreen platform (unless the
// caller chose one), fixed scale, locale and time zone, and the program's
// fonts, so that discovery and runs need no display and renders are the same
// everywhere.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "uikit/base/ui_font.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  setenv("QT_SCALE_FACTOR", "1", 1);
  setenv("LC_ALL", "C", 1);
  setenv("TZ", "UTC", 1);
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  qx::InstallUiFonts();
  return RUN_ALL_TESTS();
}
