// The drawing manager's part of the gallery: the sixteen background effects,
// frames of every style, and images with colour effects and shadows.
#pragma once

#include <QImage>
#include <QWidget>

namespace qx {

class EffectsPanel : public QWidget {
 public:
  explicit EffectsPanel(QWidget* parent = nullptr);
  QSize sizeHint() const override { return QSize(570, 250); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage Render() const;
};

}  // namespace qx
