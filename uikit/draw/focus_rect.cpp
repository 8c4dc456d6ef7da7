/*
 * Dots the outline's pixels with an even x + y in one fixed inverted colour.
 */
#include "uikit/draw/focus_rect.h"

namespace qx {

void DrawFocusRect(QPainter& painter, const QRect& rect, Colorref under) {
  if (rect.width() <= 0 || rect.height() <= 0) return;
  const QColor inverted = ToQColor(under ^ 0xFFFFFFu);
  auto dot = [&](int x, int y) {
    if (((x + y) & 1) == 0) painter.fillRect(QRect(x, y, 1, 1), inverted);
  };
  for (int x = rect.left(); x <= rect.right(); ++x) dot(x, rect.top()), dot(x, rect.bottom());
  // The sides skip the corners, which the rows above have already handled.
  for (int y = rect.top() + 1; y < rect.bottom(); ++y) dot(rect.left(), y), dot(rect.right(), y);
}

}  // namespace qx
