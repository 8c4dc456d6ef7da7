// What the main window's tests in a real X server share: xdotool's input,
// screenshots kept as test artefacts, a saved scan of the sample volume and
// the window started as the program starts it (with a fake tray).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <memory>
#include <string>

#include "app/main/main_frame.h"
#include "main_frame_fakes.h"
#include "scancontrol/scan/headless_scan.h"
#include "scancontrol/session/save_session.h"
#include "storage/model/scanner_rezult.h"

namespace qx {

inline bool XServerWithXdotool() {
  return QGuiApplication::platformName() == QLatin1String("xcb") &&
         !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
}

// Runs xdotool, lets the events it caused arrive, and returns its output.
inline QString Xdotool(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("xdotool"), arguments);
  process.waitForFinished(10000);
  EXPECT_EQ(process.exitCode(), 0) << arguments.join(' ').toStdString();
  QTest::qWait(150);
  return QString::fromUtf8(process.readAllStandardOutput());
}

// The screen under a window, as the X server shows it, saved as a test
// artefact in QX_SCREENSHOT_DIR.
inline QImage Screenshot(const QWidget& window, const QString& name) {
  QTest::qWait(400);
  QApplication::processEvents();
  const QRect frame = window.frameGeometry();
  const QImage shot =
      window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
  const QString folder = qEnvironmentVariable("QX_SCREENSHOT_DIR", QDir::currentPath());
  EXPECT_TRUE(shot.save(folder + QLatin1Char('/') + name)) << name.toStdString();
  return shot.convertToFormat(QImage::Format_RGB32);
}

// All methods over the sample volume by the program's own workers, saved as
// the program saves a scan.
inline void SaveSampleScan(const std::string& samples, const std::string& saved) {
  HeadlessScan scan;
  ScanSourceChoice choice;
  choice.image = samples;
  choice.preferVolumeAtStart = true;
  ASSERT_EQ(scan.Open(choice), "");
  ASSERT_TRUE(scan.RunAllMethods());
  ASSERT_GT(scan.Result()->FileCount(), 0u);
  ASSERT_TRUE(SaveSession(scan.Frame(), saved));
}

inline std::unique_ptr<CMainFrame> StartWindow(test::FakeTray& tray) {
  MainFrameSeams seams;
  seams.tray = &tray;
  std::unique_ptr<CMainFrame> window = StartMainWindow(seams, std::make_unique<NoServiceClient>());
  bool refreshed = false;
  const QMetaObject::Connection watch =
      QObject::connect(window.get(), &CMainFrame::driveListRefreshed, [&] { refreshed = true; });
  EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  EXPECT_TRUE(QTest::qWaitFor([&] { return refreshed; }, 5000));
  QObject::disconnect(watch);  // `refreshed` ends here, the window does not
  window->raise();
  window->activateWindow();
  QTest::qWait(300);
  return window;
}

}  // namespace qx
