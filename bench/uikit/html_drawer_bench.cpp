// html_drawer_bench [ROUNDS]: the message drawer's costs against anchors of
// the same run (offscreen):
// - Measure + Draw of the message box's icon table with a 400-character
//   text, against QTextDocument::drawContents of the same content (at most 2x);
// - the layout of one run of 1 MiB with MaxWidth 300 against one of 100 KiB
//   (at most 15x: wrapping costs time linear in the run).
// Prints medians and ratios; exit 1 when a ratio is beyond its bound.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextDocument>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "uikit/html/html_drawer.h"

namespace {

double MedianMs(int rounds, const std::function<void()>& work) {
  std::vector<double> times;
  work();  // warm up
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

bool Report(const char* what, double measured, double anchor, double bound) {
  const double ratio = measured / anchor;
  const bool ok = ratio <= bound;
  std::printf("%-34s %9.3f ms  anchor %9.3f ms  ratio %5.2f  (bound %.1f) %s\n", what, measured, anchor,
              ratio, bound, ok ? "ok" : "BEYOND");
  return ok;
}

QString MessageText() {
  QString text;
  const QString sentence =
      QStringLiteral("The scan found <b>1234 files</b> on the partition; recover them to another disk. ");
  while (text.size() < 400) text += sentence;
  return text.left(400);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 21;
  bool ok = true;

  QImage icon(32, 32, QImage::Format_ARGB32);
  icon.fill(QColor(40, 90, 200));
  const int handle = qx::RegisterHtmlImage(icon);
  const QString message = MessageText();
  const QString table =
      QStringLiteral("<table cellpadding=5><tr><td width=16><icon handle=0x%1></td><td>%2</td></tr></table>")
          .arg(handle, 0, 16)
          .arg(message);
  QImage canvas(640, 400, QImage::Format_RGB32);
  const double drawer = MedianMs(rounds, [&] {
    qx::CPPHtmlDrawer html;
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    QSize size;
    html.Measure(&painter, table, &size);
    html.MeasureOnly = 0;
    html.Draw(&size, QRect(QPoint(0, 0), size));
  });
  const QString qtHtml =
      QStringLiteral(
          "<table cellpadding=5><tr><td width=16><img src=\"icon.png\"></td><td>%1</td></tr></table>")
          .arg(message);
  const double textDocument = MedianMs(rounds, [&] {
    QTextDocument doc;
    doc.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("icon.png")), icon);
    doc.setHtml(qtHtml);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    doc.drawContents(&painter);
  });
  ok &= Report("icon table, measure + draw", drawer, textDocument, 2.0);

  auto layoutOfRun = [&](int bytes) {
    QString run;
    const QString words = QStringLiteral("lorem ipsum dolor sit amet, consectetur adipiscing elit; ");
    while (run.size() < bytes) run += words;
    run.truncate(bytes);
    return MedianMs(std::max(3, rounds / 4), [&] {
      qx::CPPHtmlDrawer html;
      html.MaxWidth = 300;
      QImage scratch(8, 8, QImage::Format_RGB32);
      QPainter painter(&scratch);
      QSize size;
      html.Measure(&painter, run, &size);
    });
  };
  const double small = layoutOfRun(100 * 1024);
  const double large = layoutOfRun(1024 * 1024);
  ok &= Report("one run, 1 MiB vs 100 KiB", large, small, 15.0);
  qx::ReleaseHtmlImage(handle);
  return ok ? 0 : 1;
}
