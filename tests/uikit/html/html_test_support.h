// Helpers of the drawer's tests: a 96-dpi RGB32 canvas with its painter, a
// measure-then-paint round as the message box does it, and a URL handler that
// records what the desktop would have opened.
#pragma once

#include <QDesktopServices>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QUrl>
#include <memory>
#include <vector>

#include "test_images.h"
#include "uikit/html/html_drawer.h"

namespace qx::test {

struct HtmlCanvas {
  explicit HtmlCanvas(int width = 400, int height = 300)
      : image(SolidImage(width, height, Qt::white, QImage::Format_RGB32)) {}
  QImage image;
};

// Measures `text` (MaxWidth as set on the drawer) and answers the size.
inline QSize MeasureHtml(CPPHtmlDrawer& drawer, const QString& text) {
  QImage scratch = SolidImage(8, 8, Qt::white, QImage::Format_RGB32);
  QPainter painter(&scratch);
  QSize size;
  drawer.Measure(&painter, text, &size);
  drawer.TargetDC = nullptr;
  return size;
}

// Paints the measured text into the canvas at `rect` (the whole canvas when empty).
inline QSize PaintHtml(CPPHtmlDrawer& drawer, HtmlCanvas& canvas, QRect rect = QRect()) {
  if (rect.isNull()) rect = canvas.image.rect();
  QPainter painter(&canvas.image);
  drawer.TargetDC = &painter;
  drawer.MeasureOnly = 0;
  QSize size;
  drawer.Draw(&size, rect);
  drawer.TargetDC = nullptr;
  return size;
}

// Both passes, as the message box does them.
inline QSize MeasureAndPaint(CPPHtmlDrawer& drawer, HtmlCanvas& canvas, const QString& text,
                             QRect rect = QRect()) {
  QPainter painter(&canvas.image);
  QSize size;
  drawer.Measure(&painter, text, &size);
  drawer.MeasureOnly = 0;
  QSize painted;
  drawer.Draw(&painted, rect.isNull() ? QRect(QPoint(0, 0), size) : rect);
  drawer.TargetDC = nullptr;
  return size;
}

// Records the URLs the desktop is asked to open, for the schemes it is
// installed for, and removes itself afterwards.
class UrlSpy : public QObject {
  Q_OBJECT
 public:
  explicit UrlSpy(std::vector<QString> schemes) : schemes_(std::move(schemes)) {
    for (const QString& scheme : schemes_) QDesktopServices::setUrlHandler(scheme, this, "Open");
  }
  ~UrlSpy() override {
    for (const QString& scheme : schemes_) QDesktopServices::unsetUrlHandler(scheme);
  }
  std::vector<QUrl> opened;

 public slots:
  void Open(const QUrl& url) { opened.push_back(url); }

 private:
  std::vector<QString> schemes_;
};

// The bounding box of the pixels that differ from white; null when none.
inline QRect InkBounds(const QImage& image, const QRect& area) {
  QRect bounds;
  const QRect clipped = area.intersected(image.rect());
  for (int y = clipped.top(); y <= clipped.bottom(); ++y)
    for (int x = clipped.left(); x <= clipped.right(); ++x)
      if ((image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF) bounds |= QRect(x, y, 1, 1);
  return bounds;
}

}  // namespace qx::test
