// uikit-gallery [--page markup|grid | --page protection --volume MOUNTPOINT [--section folders|masks] |
//                --window hex|preview --file FILE | --window log|about|preferences|tutorial] [--screenshot FILE]:
// shows every control of the toolkit in a frameless window (or the markup or
// grid page, the protection screen of a mounted volume against the vaultd at
// QUARNEX_VAULTD_SOCKET, or the hex viewer or the preview popup on a local
// file); with --screenshot it saves a grab once the window is painted (the
// hex viewer: once its bytes are read; the preview: once the file is
// decoded) and exits (0 when saved). The preview popup's close button ends
// the program. The hex viewer keeps its rectangle in the
// user's profile (QSettings "Zentavo", "Quarnex"); closing it ends the
// program.
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <QTreeWidgetItem>
#include <cstdio>
#include <memory>

#include "app/preview/preview_popup.h"
#include "app/windows/hex_viewer_wnd.h"
#include "app/windows/about_wnd.h"
#include "app/windows/log_view_wnd.h"
#include "app/windows/preferences_wnd.h"
#include "app/windows/tutorial_wnd.h"
#include "gallery_window.h"
#include "grid_page.h"
#include "hex_window_page.h"
#include "markup_page.h"
#include "preview_window_page.h"
#include "protection_page.h"
#include "protection/ui/protect_screen.h"
#include "uikit/base/main_window.h"
#include "uikit/base/ui_font.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: uikit-gallery [--page markup|grid | --page protection --volume MOUNTPOINT [--section "
               "folders|masks] | --window hex|preview --file FILE | --window log|about|preferences|tutorial] [--screenshot FILE]\n");
  return 2;
}

// Saves a grab of `window` once `ready` holds (at most 5 s after the first
// paint), then ends the event loop with 0 when saved.
void ScreenshotWhen(QApplication& app, QWidget* window, const QString& path, std::function<bool()> ready) {
  auto* waited = new QElapsedTimer;
  waited->start();
  auto* poll = new QTimer(&app);
  QObject::connect(poll, &QTimer::timeout, &app, [&app, window, path, ready, poll, waited] {
    if (!ready() && waited->elapsed() < 5000) return;
    poll->stop();
    delete waited;
    const bool saved = window->grab().save(path, "PNG");
    if (!saved) std::fprintf(stderr, "uikit-gallery: cannot write %s\n", qPrintable(path));
    app.exit(saved ? 0 : 1);
  });
  QTimer::singleShot(300, poll, [poll] { poll->start(20); });
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  qx::InstallUiFonts();
  QString screenshot;
  QString page;
  QString window;
  QString file;
  QString volume;
  QString section;
  const QStringList arguments = app.arguments();
  for (int i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == QLatin1String("--screenshot") && i + 1 < arguments.size()) {
      screenshot = arguments[++i];
    } else if (arguments[i] == QLatin1String("--page") && i + 1 < arguments.size()) {
      page = arguments[++i];
    } else if (arguments[i] == QLatin1String("--window") && i + 1 < arguments.size()) {
      window = arguments[++i];
    } else if (arguments[i] == QLatin1String("--file") && i + 1 < arguments.size()) {
      file = arguments[++i];
    } else if (arguments[i] == QLatin1String("--volume") && i + 1 < arguments.size()) {
      volume = arguments[++i];
    } else if (arguments[i] == QLatin1String("--section") && i + 1 < arguments.size()) {
      section = arguments[++i];
    } else {
      return Usage();
    }
  }
  const bool onFile = window == QLatin1String("hex") || window == QLatin1String("preview");
  if (!window.isEmpty() && !(onFile && !file.isEmpty()) && window != QLatin1String("log") &&
      window != QLatin1String("about") && window != QLatin1String("preferences") &&
      window != QLatin1String("tutorial"))
    return Usage();

  if (page == QLatin1String("protection") &&
      (volume.isEmpty() || !(section.isEmpty() || section == QLatin1String("folders") ||
                             section == QLatin1String("masks"))))
    return Usage();

  qx::GalleryWindow gallery;
  qx::SetTheMainWindow(&gallery);
  if (page == QLatin1String("protection")) {
    std::string error;
    std::unique_ptr<qx::ProtectionPage> shown = qx::ProtectionPage::Open(volume, section, &error);
    if (!shown) {
      std::fprintf(stderr, "uikit-gallery: %s\n", error.c_str());
      return 1;
    }
    qx::CProtectScreen* screen = shown->Screen();
    screen->show();
    // The screen asks the service on a worker: the picture waits for its answer.
    if (!screenshot.isEmpty()) ScreenshotWhen(app, screen, screenshot, [screen] { return !screen->Busy(); });
    const int status = app.exec();
    shown.reset();
    return status;
  }
  if (window == QLatin1String("hex")) {
    QSettings profile(QStringLiteral("Zentavo"), QStringLiteral("Quarnex"));
    std::unique_ptr<qx::HexViewerOnFile> shown = qx::HexViewerOnFile::Open(file, profile);
    if (!shown) return 1;
    QPointer<qx::CHexViewerWnd> viewer = shown->Viewer();
    viewer->show();
    if (!screenshot.isEmpty()) {
      ScreenshotWhen(app, viewer, screenshot,
                     [viewer] { return viewer && !viewer->HexControl()->Reading(); });
    }
    const int status = app.exec();
    shown.reset();
    return status;
  }

  if (window == QLatin1String("preview")) {
    std::unique_ptr<qx::PreviewOnFile> shown = qx::PreviewOnFile::Open(file);
    if (!shown) return 1;
    QPointer<qx::preview::pv_popup_t> popup = shown->Popup();
    QObject::connect(popup, &qx::preview::pv_popup_t::closedByUser, &app, &QApplication::quit);
    if (!screenshot.isEmpty()) {
      qx::PreviewOnFile* preview = shown.get();
      // The paint that follows the decode is queued: a few turns later.
      auto decodedTurns = std::make_shared<int>(0);
      ScreenshotWhen(app, popup, screenshot, [preview, decodedTurns] {
        return preview->Decoded() && ++*decodedTurns > 3;
      });
    }
    const int status = app.exec();
    shown.reset();
    return status;
  }

  if (window == QLatin1String("log")) {
    // The errors log over the gallery's window, with lines in the form the
    // recovery writes them.
    QSettings profile(QStringLiteral("Zentavo"), QStringLiteral("Quarnex"));
    gallery.show();
    QPointer<qx::CLogViewWnd> log = new qx::CLogViewWnd(profile, &gallery);
    log->CreateChildren();
    QString report;
    for (int i = 1; i <= 40; ++i)
      report += QStringLiteral("Cannot copy \\Found files\\Photos\\IMG_%1.jpg: the disk could not be read\r\n")
                    .arg(i, 4, 10, QLatin1Char('0'));
    log->SetText(report);
    log->show();
    if (!screenshot.isEmpty()) ScreenshotWhen(app, log, screenshot, [] { return true; });
    return app.exec();
  }

  if (window == QLatin1String("about")) {
    QSettings profile(QStringLiteral("Zentavo"), QStringLiteral("Quarnex"));
    gallery.show();
    QPointer<qx::CAboutWnd> about;
    qx::CAboutWnd::Open(&gallery, profile, about);
    if (!screenshot.isEmpty()) ScreenshotWhen(app, about, screenshot, [] { return true; });
    return app.exec();
  }

  if (window == QLatin1String("preferences")) {
    // The file types of the user's profile, with the pictures opened.
    QSettings profile(QStringLiteral("Zentavo"), QStringLiteral("Quarnex"));
    gallery.show();
    QPointer<qx::CPreferencesWnd> preferences;
    qx::CPreferencesWnd::Open(&gallery, profile, preferences);
    if (QTreeWidgetItem* pictures = preferences->CategoryItem(QStringLiteral("Pictures"))) pictures->setExpanded(true);
    if (!screenshot.isEmpty()) ScreenshotWhen(app, preferences, screenshot, [] { return true; });
    return app.exec();
  }

  if (window == QLatin1String("tutorial")) {
    QSettings profile(QStringLiteral("Zentavo"), QStringLiteral("Quarnex"));
    gallery.show();
    QPointer<qx::CTutorialWnd> tutorial;
    qx::CTutorialWnd::Open(&gallery, profile, tutorial);
    if (!screenshot.isEmpty()) ScreenshotWhen(app, tutorial, screenshot, [] { return true; });
    return app.exec();
  }

  qx::MarkupPage markup;
  qx::GridPage grid;
  QWidget& shownPage = page == QLatin1String("markup") ? static_cast<QWidget&>(markup)
                       : page == QLatin1String("grid") ? static_cast<QWidget&>(grid)
                                                       : gallery;
  shownPage.show();
  if (&shownPage == &grid) QTimer::singleShot(0, &grid, [&grid] { grid.ShowMiddle(); });
  if (!screenshot.isEmpty()) ScreenshotWhen(app, &shownPage, screenshot, [] { return true; });
  return app.exec();
}
