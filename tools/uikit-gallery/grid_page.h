// The gallery's grid page: a list set up as the protection screen sets up
// its mask list (blank column 0, an edit column, three check columns of two
// images with toggle selection, row factor 1.2) with a column of the masks'
// kinds, grouped by it, sorted by the masks' heading inside the groups and
// one group collapsed; an empty grid showing its text, and an owner-data grid of 10^6 generated found files with check
// boxes, shown at its middle.
#pragma once

#include <QWidget>

namespace qx {

class CGridListCtrlEx;
class CGridListCtrlGroups;

class GridPage : public QWidget {
 public:
  GridPage();
  CGridListCtrlGroups* MaskGrid() const { return masks_; }
  CGridListCtrlEx* FoundFilesGrid() const { return files_; }
  // Scrolls the found files to their middle (after the first layout).
  void ShowMiddle();

 private:
  CGridListCtrlGroups* masks_ = nullptr;
  CGridListCtrlEx* empty_ = nullptr;
  CGridListCtrlEx* files_ = nullptr;
};

}  // namespace qx
