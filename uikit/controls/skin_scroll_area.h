// Skinned scroll bars on any Qt scrolling widget: AttachSkinScrollBars puts a
// CSkinScrollBar in place of each of the area's bars and a corner widget that
// paints the skin's size-box cell; DetachSkinScrollBars puts plain bars back.
// Qt scroll areas take replacement bars directly, so nothing clips, hooks or
// polls the hosted widget. Right-to-left areas put the vertical bar on the
// left, and the size box uses the skin's second row there.
//
// GUI thread only.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <QWidget>

namespace qx {

class CSkinScrollBar;

// The size box between two skinned bars.
class SkinSizeBox : public QWidget {
  Q_OBJECT

 public:
  SkinSizeBox(const QImage& skin, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage skin_;
  int cell_;
};

// The scroll skin of every skinned bar (bitmap 360).
QImage ScrollSkin();

QAbstractScrollArea* AttachSkinScrollBars(QAbstractScrollArea* area, const QImage& skin);
void DetachSkinScrollBars(QAbstractScrollArea* area);
// The skinned bars of an area, or null when it has none.
CSkinScrollBar* SkinnedVerticalBar(QAbstractScrollArea* area);
CSkinScrollBar* SkinnedHorizontalBar(QAbstractScrollArea* area);

}  // namespace qx
