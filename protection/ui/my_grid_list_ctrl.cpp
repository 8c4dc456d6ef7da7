/*
 * Passes the end of a cell edit to the owning screen before the grid may store the value, and puts
 * rows that belong to no group into one.
 */
#include "protection/ui/my_grid_list_ctrl.h"

#include <algorithm>

#include "protection/ui/protect_screen.h"

namespace qx {

MyGridListCtrl::MyGridListCtrl(CProtectScreen* owner, QWidget* parent)
    : CGridListCtrlGroups(parent), owner_(owner) {
  setObjectName(QString::number(kControlId));
  SetGroupSortMode(2);
}

bool MyGridListCtrl::EndCellEdit(int row, int column, QWidget*, GridDisplayInfo* info) {
  if (CGridColumnTrait* trait = CellTraitAt(row, column)) trait->OnEditEnd();
  if (info == nullptr) return false;
  const bool hasText = (info->mask & LVIF_TEXT) != 0;
  // An image index of -1 counts as no image, so an edit that brings only that is dropped without
  // asking the screen.
  const bool hasImage = (info->mask & LVIF_IMAGE) != 0 && info->image != -1;
  if (!hasText && !hasImage) return false;
  if (owner_ != nullptr && !owner_->OnGridCellChanged(*this, row, column, hasText ? &info->text : nullptr,
                                                      hasImage ? info->image : -1)) {
    info->mask &= ~static_cast<uint32_t>(LVIF_TEXT);
    info->text.clear();
    info->image = -1;
    return false;
  }
  return true;
}

void MyGridListCtrl::KeepRowsGrouped(int first) {
  if (!IsGroupStateEnabled()) return;
  if (GetGroupByColumn() < 0) {
    DisableGrouping();
    return;
  }
  Model()->BeginGroupChange();
  // A row already in a known group is left there; a negative `first` is raised to 0.
  for (int row = std::max(0, first); row < GetItemCount(); ++row)
    if (Model()->GroupById(GetRowGroupId(row)) == nullptr) AssignRowToGroup(row);
  Model()->EndGroupChange();
}

}  // namespace qx
