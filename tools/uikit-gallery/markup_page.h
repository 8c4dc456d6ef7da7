// The gallery's markup page: the message drawer's styles, links, rules,
// tables with spans and borders, and background effects, each sample in a
// small view that measures once and paints on every repaint as the message
// box does, with the hand cursor over links.
#pragma once

#include <QWidget>
#include <memory>

#include "uikit/html/html_drawer.h"

namespace qx {

class MarkupSample : public QWidget {
 public:
  MarkupSample(const QString& text, int maxWidth, QWidget* parent);
  QSize sizeHint() const override { return measured_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::unique_ptr<CPPHtmlDrawer> drawer_;
  QSize measured_;
};

class MarkupPage : public QWidget {
 public:
  MarkupPage();
  ~MarkupPage() override;

 private:
  struct TreeRows;
  std::unique_ptr<TreeRows> treeRows_;
};

}  // namespace qx
