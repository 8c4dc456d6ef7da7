/*
 * Paints a header without the widget style. paintEvent fills the whole viewport, then walks the
 * sections in visual order and passes those in view to paintSection, which adds the separator and
 * the title taken from the model.
 */
#include "uikit/controls/skin_header.h"

#include <QPainter>

#include "uikit/base/colorref.h"
#include "uikit/base/draw_text.h"

namespace qx {

CSkinHeaderCtrl::CSkinHeaderCtrl(Qt::Orientation orientation, QWidget* parent)
    : QHeaderView(orientation, parent) {}

void CSkinHeaderCtrl::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.fillRect(viewport()->rect(), ToQColor(kSkinBackground));
  for (int visual = 0; visual < count(); ++visual) {
    // Users can reorder sections, so the visual index is mapped first; positions, sizes and titles
    // all go by logical index.
    const int logical = logicalIndex(visual);
    if (isSectionHidden(logical)) continue;
    const int position = sectionViewportPosition(logical);
    const int size = sectionSize(logical);
    const QRect section = orientation() == Qt::Horizontal ? QRect(position, 0, size, viewport()->height())
                                                          : QRect(0, position, viewport()->width(), size);
    if (!section.intersects(viewport()->rect())) continue;
    // paintSection changes the font and pen, and the restore keeps that from leaking into the next
    // section.
    painter.save();
    paintSection(&painter, section, logical);
    painter.restore();
  }
}

void CSkinHeaderCtrl::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  if (rect.width() <= 0) return;
  const int separatorTop = rect.top() + 5;
  // QRect::bottom() is the last row inside, hence the + 1: a section 24 high at top 0 gets rows 5
  // to 18, and one of 10 or less gets no separator.
  const int separatorBottom = rect.bottom() + 1 - 5;  // exclusive, like a line's end point
  if (separatorBottom > separatorTop) {
    painter->fillRect(QRect(rect.right(), separatorTop, 1, separatorBottom - separatorTop),
                      ToQColor(kSkinSeparator));
  }
  const QString title =
      model() ? model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString().left(254)
              : QString();
  painter->setFont(font());
  painter->setPen(ToQColor(kSkinGrayText));
  DrawFormattedText(*painter, title, rect.adjusted(10, 2, -2, -2),
                    DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
}

}  // namespace qx
