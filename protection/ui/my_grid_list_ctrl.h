// MyGridListCtrl: the protection screen's two lists (protected folders,
// exclusion masks). A grid that knows its owning screen and lets it decide
// every value an edit or an image click ends with: a value the screen
// refuses is not stored in the cell.
//
// Each row carries the index of the entry it shows (a folder, or a pattern
// with its flags) as its item data, so that sorting by a heading or moving
// rows changes only what is shown, never which entry an edit reaches.
//
// GUI thread only.
#pragma once

#include "uikit/grid/grid_list_groups.h"

namespace qx {

class CProtectScreen;

// The lists can be grouped by a column from the header's menu; a heading
// click while grouped sorts the rows inside their groups (sort mode 2).
class MyGridListCtrl : public CGridListCtrlGroups {
  Q_OBJECT

 public:
  static constexpr int kControlId = 1502;

  MyGridListCtrl(CProtectScreen* owner, QWidget* parent);

  CProtectScreen* OwnerScreen() const { return owner_; }

  // The trait is told first; then an edit without a value stores nothing,
  // and a value the owning screen refuses is cleared so that nothing is
  // stored.
  bool EndCellEdit(int row, int column, QWidget* editor, GridDisplayInfo* info) override;

  // Rows from `first` on, filled in while the list is grouped, join the
  // groups their texts name: a row the list inserts is in no group, and in
  // group view such a row is not shown (the screen fills its lists again
  // after every change it writes). Grouped without a column to group by
  // (a heading was dragged since), the grouping ends instead.
  void KeepRowsGrouped(int first);

 private:
  CProtectScreen* owner_;
};

}  // namespace qx
