// CSkinHeaderCtrl: a header that paints everything itself on the skin's
// background: a separator at each section's right edge and the titles in the
// skin's grey, the background running on past the last section. Sort
// indicators are not drawn.
//
// GUI thread only.
#pragma once

#include <QHeaderView>

namespace qx {

class CSkinHeaderCtrl : public QHeaderView {
  Q_OBJECT

 public:
  explicit CSkinHeaderCtrl(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
};

}  // namespace qx
