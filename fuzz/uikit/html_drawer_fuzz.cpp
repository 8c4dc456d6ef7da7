// Both markup readers on hostile text. The message drawer: the bytes as
// UTF-8 are measured with MaxWidth 0 and 200, painted into a 256 x 256 image,
// hovered and clicked at a few points. The static control: the same text
// parsed and painted at 256 x 64, then followed at every link it made.
// URL handlers only count, so no link ever reaches the desktop. Run with
// -timeout=2: a pass that takes longer is a finding.
#include <QApplication>
#include <QDesktopServices>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QUrl>
#include <cstdint>
#include <cstdlib>

#include "uikit/html/html_drawer.h"
#include "uikit/html/html_static.h"

namespace {

class CountingUrlHandler : public QObject {
  Q_OBJECT
 public:
  int opened = 0;
 public slots:
  void Open(const QUrl&) { ++opened; }
};

CountingUrlHandler* handler = nullptr;

void RunDrawer(const QString& text, int maxWidth) {
  qx::CPPHtmlDrawer drawer;
  drawer.MaxWidth = maxWidth;
  int notices = 0;
  drawer.NotifyCallback = [&](int, intptr_t) { ++notices; };
  drawer.MessageLinkCallback = [&](const QString&, intptr_t) { ++notices; };
  QImage image(256, 256, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  QSize size;
  drawer.Measure(&painter, text, &size);
  drawer.MeasureOnly = 0;
  QSize drawn;
  drawer.Draw(&drawn, QRect(0, 0, 256, 256));
  for (const QPoint point :
       {QPoint(2, 2), QPoint(40, 8), QPoint(128, 20), QPoint(10, 60), QPoint(250, 250)}) {
    drawer.HoverLink(point);
    drawer.ClickLink(point);
  }
  drawer.Draw(&drawn, QRect(0, 0, 256, 256));
}

qx::CXHTMLStatic* control = nullptr;

void RunStatic(const QString& text) {
  int commands = 0;
  control->commands = {{control, [&](uintptr_t) { ++commands; }, 0, QStringLiteral("WM_APPLY_DISK_FILTER")}};
  control->SetHtmlText(text);
  QImage image(control->size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  control->render(&image);
  control->render(&image);  // the cached picture
  for (const QString& target : control->LinkTargets()) control->FollowLink(target);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "html_drawer_fuzz";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
  control = new qx::CXHTMLStatic;
  control->setAttribute(Qt::WA_DontShowOnScreen);
  control->resize(256, 64);
  control->show();
  handler = new CountingUrlHandler;
  for (const char* scheme : {"http", "https", "mailto", "file", "javascript", "ftp"})
    QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), handler, "Open");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  RunDrawer(text, 0);
  RunDrawer(text, 200);
  RunStatic(text);
  return 0;
}

#include "html_drawer_fuzz.moc"
