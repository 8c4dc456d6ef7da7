/*
 * Replaces a scroll area's bars and corner with skinned widgets, and puts plain ones back. The
 * area owns what it is given and deletes a bar when it is replaced, so bar pointers taken before a
 * swap must not be used after it. The lookups cast the current bars and thus also tell whether an
 * area is skinned.
 */
#include "uikit/controls/skin_scroll_area.h"

#include <QPainter>
#include <QScrollBar>

#include "uikit/base/skin_registry.h"
#include "uikit/controls/skin_scroll_bar.h"

namespace qx {

SkinSizeBox::SkinSizeBox(const QImage& skin, QWidget* parent)
    : QWidget(parent), skin_(skin), cell_(skin.width() / 9) {}

QSize SkinSizeBox::sizeHint() const { return QSize(cell_, cell_); }

void SkinSizeBox::paintEvent(QPaintEvent*) {
  // A null skin has width 0 and so cell 0, which leaves the box empty.
  if (skin_.isNull() || cell_ <= 0) return;
  QPainter painter(this);
  const int row = layoutDirection() == Qt::RightToLeft ? 1 : 0;
  painter.drawImage(QPoint(0, height() - cell_), skin_, QRect(8 * cell_, row * cell_, cell_, cell_));
}

QImage ScrollSkin() { return SkinRegistry::Shared().Source(360); }

QAbstractScrollArea* AttachSkinScrollBars(QAbstractScrollArea* area, const QImage& skin) {
  if (area == nullptr) return nullptr;
  // Qt copies range, page, step and value from the bar being replaced.
  area->setVerticalScrollBar(new CSkinScrollBar(Qt::Vertical, skin));
  area->setHorizontalScrollBar(new CSkinScrollBar(Qt::Horizontal, skin));
  area->setCornerWidget(new SkinSizeBox(skin));
  return area;
}

void DetachSkinScrollBars(QAbstractScrollArea* area) {
  // An area with no skinned bar is left alone, along with any corner widget of its own.
  if (area == nullptr || (SkinnedVerticalBar(area) == nullptr && SkinnedHorizontalBar(area) == nullptr))
    return;
  area->setVerticalScrollBar(new QScrollBar(Qt::Vertical));
  area->setHorizontalScrollBar(new QScrollBar(Qt::Horizontal));
  if (QWidget* corner = area->cornerWidget()) {
    // Passing null only hides the old corner widget, which stays a child of the area, so it is
    // deleted separately.
    area->setCornerWidget(nullptr);
    corner->deleteLater();
  }
}

CSkinScrollBar* SkinnedVerticalBar(QAbstractScrollArea* area) {
  return area ? qobject_cast<CSkinScrollBar*>(area->verticalScrollBar()) : nullptr;
}

CSkinScrollBar* SkinnedHorizontalBar(QAbstractScrollArea* area) {
  return area ? qobject_cast<CSkinScrollBar*>(area->horizontalScrollBar()) : nullptr;
}

}  // namespace qx
