// Links in the drawer's text: their areas, hovering, clicking and opening.
#include "uikit/html/html_drawer.h"
#include "uikit/html/link_opening.h"

namespace qx {

// Edges are inclusive: left 10 and width 5 give right 14, and a width of 0 gives an area that no
// point hits. A link spread over several pieces adds several areas with the same number.
void CPPHtmlDrawer::AddLinkArea(int left, int top, int width, int height) {
  if (style_.linkKind == 0) return;
  linkAreas_.push_back(LinkArea{left, top, left + std::max(0, width) - 1, top + std::max(0, height) - 1,
                                style_.linkKind, linkNumber_, style_.linkTarget});
}

// The first match wins. The pointer leads into linkAreas_ and is void once the next Draw clears
// that list.
const LinkArea* CPPHtmlDrawer::FindLinkArea(const QPoint& point) const {
  for (const LinkArea& area : linkAreas_)
    if (point.x() >= area.left && point.x() <= area.right && point.y() >= area.top &&
        point.y() <= area.bottom)
      return &area;
  return nullptr;
}

bool CPPHtmlDrawer::HoverLink(const QPoint& point) {
  const LinkArea* area = FindLinkArea(point);
  if (area == nullptr) {
    if (hoveredLink_ != -2) {
      // -2 stands for no link, as -1 is the number a pass starts with. The callback runs only when
      // the number changes.
      hoveredLink_ = -2;
      if (NotifyCallback) NotifyCallback(-2, NotifyParam);
    }
    return false;
  }
  if (area->number != hoveredLink_) {
    hoveredLink_ = area->number;
    const QString target = area->target;  // the callback may repaint, which rebuilds the areas
    if (NotifyCallback) NotifyCallback(hoveredLink_, NotifyParam);
    return !target.isEmpty();
  }
  return !area->target.isEmpty();
}

void CPPHtmlDrawer::ClickLink(const QPoint& point) {
  const LinkArea* area = FindLinkArea(point);
  if (area == nullptr || area->target.isEmpty()) return;
  // Copied for the same reason as in HoverLink: the callback below may lead to a repaint.
  const QString target = area->target;
  if (area->kind == 1) {
    OpenLinkTarget(target);
  } else if (area->kind == 2 && MessageLinkCallback) {
    MessageLinkCallback(target, MessageLinkParam);
  }
}

void CPPHtmlDrawer::OpenLinkTarget(const QString& target) { OpenWebOrMailAddress(target); }

}  // namespace qx
