/*
 * Builds a tree widget that swaps in the skinned bars first, then restricts the new vertical one.
 */
#include "uikit/controls/qx_tree_ctrl.h"

#include "uikit/controls/skin_scroll_area.h"
#include "uikit/controls/skin_scroll_bar.h"

namespace qx {

QXTreeCtrl::QXTreeCtrl(QWidget* parent) : QTreeWidget(parent) {
  AttachSkinScrollBars(this, ScrollSkin());
  if (CSkinScrollBar* bar = SkinnedVerticalBar(this)) bar->SetThumbTrackingOnly(true);
}

}  // namespace qx
