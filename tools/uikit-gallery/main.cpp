// uikit-gallery [--page markup|grid] [--screenshot FILE]: shows every control
// of the toolkit in a frameless window (or the markup or grid page); with --screenshot
// it saves a grab after the first paint and exits (0 when saved).
#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "gallery_window.h"
#include "grid_page.h"
#include "markup_page.h"
#include "uikit/base/main_window.h"
#include "uikit/base/ui_font.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  qx::InstallUiFonts();
  QString screenshot;
  QString page;
  const QStringList arguments = app.arguments();
  for (int i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == QLatin1String("--screenshot") && i + 1 < arguments.size()) {
      screenshot = arguments[++i];
    } else if (arguments[i] == QLatin1String("--page") && i + 1 < arguments.size()) {
      page = arguments[++i];
    } else {
      std::fprintf(stderr, "usage: uikit-gallery [--page markup|grid] [--screenshot FILE]\n");
      return 2;
    }
  }
  qx::GalleryWindow gallery;
  qx::MarkupPage markup;
  qx::GridPage grid;
  QWidget& window = page == QLatin1String("markup") ? static_cast<QWidget&>(markup)
                    : page == QLatin1String("grid") ? static_cast<QWidget&>(grid)
                                                    : gallery;
  qx::SetTheMainWindow(&gallery);
  window.show();
  if (&window == &grid) QTimer::singleShot(0, &grid, [&grid] { grid.ShowMiddle(); });
  if (!screenshot.isEmpty()) {
    QTimer::singleShot(300, &window, [&] {
      const bool saved = window.grab().save(screenshot, "PNG");
      if (!saved) std::fprintf(stderr, "uikit-gallery: cannot write %s\n", qPrintable(screenshot));
      app.exit(saved ? 0 : 1);
    });
  }
  return app.exec();
}
