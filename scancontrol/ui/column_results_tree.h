// ColumnResultsTree: the main window's column tree as the results model's
// ResultsTree: forwards each operation to the tree, whose rows are the
// model's handles.
//
// GUI thread only, like the tree it wraps.
#pragma once

#include <string>

#include "scancontrol/results/results_tree.h"

namespace qx {

class CColumnTreeCtrl;

class ColumnResultsTree final : public ResultsTree {
 public:
  explicit ColumnResultsTree(CColumnTreeCtrl& tree) : tree_(tree) {}

  void AddFoundItem(ResultsTreeNode* parentItem, CAbstract* object) override;
  void UpdateFolderItem(CAbstractFolder* folder) override;
  void CollapseAndReset(ResultsTreeNode* item) override;
  void DeleteAllItems() override;
  void Repaint() override;
  void SortIfNeeded() override;
  void SetItemsHeader(const std::u16string& text) override;

  CColumnTreeCtrl& Tree() { return tree_; }

 private:
  CColumnTreeCtrl& tree_;
};

}  // namespace qx
