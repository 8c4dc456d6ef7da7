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

#include "bench_timing.h"
#include "uikit/html/html_drawer.h"

namespace {

QString MessageText() {
  QString text;
  const QString sentence =
      QStringLiteral("The scan found <b>1234 files</b> on the partition; recover them to another disk. ");
  while (text.size() < 400) text += sentence;
  return text.left(400);
}

}  // namespace

using qx::bench::MedianMs;
using qx::bench::Report;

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
