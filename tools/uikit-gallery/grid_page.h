// The gallery's grid page: a list set up as the protection screen sets up
// its mask list (blank column 0, an edit column, three check columns of two
// images with toggle selection, row factor 1.2), an empty grid showing its
// text, and an owner-data grid of 10^6 generated found files with check
// boxes, shown at its middle.
#pragma once

#include <QWidget>

namespace qx {

class CGridListCtrlEx;

class GridPage : public QWidget {
 public:
  GridPage();
  CGridListCtrlEx* MaskGrid() const { return masks_; }
  CGridListCtrlEx* FoundFilesGrid() const { return files_; }
  // Scrolls the found files to their middle (after the first layout).
  void ShowMiddle();

 private:
  CGridListCtrlEx* masks_ = nullptr;
  CGridListCtrlEx* empty_ = nullptr;
  CGridListCtrlEx* files_ = nullptr;
};

}  // namespace qx
