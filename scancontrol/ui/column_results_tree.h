// ColumnResultsTree: the main window's column tree as the results model's
// ResultsTree. The toolkit's tree knows nothing of the scan engine; this
// adapter, on the scan-control side, forwards each operation to it.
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

  void AddFoundItem(void* parentItem, CAbstract* object) override;
  void UpdateFolderItem(CAbstractFolder* folder) override;
  void CollapseAndReset(void* item) override;
  void DeleteAllItems() override;
  void Repaint() override;
  void SortIfNeeded() override;
  void SetItemsHeader(const std::u16string& text) override;

  CColumnTreeCtrl& Tree() { return tree_; }

 private:
  CColumnTreeCtrl& tree_;
};

}  // namespace qx
