/*
 * Wraps results-tree calls in callbacks that capture the tree by reference and the rows and
 * objects as bare pointers, so all of them must outlive the callback's run.
 */
#include "scancontrol/results/results_notices.h"

#include "scancontrol/results/results_tree.h"
#include "storage/model/abstract_folder.h"

namespace qx {

UiCallback UiAddResultsItem(ResultsTree& tree, ResultsTreeNode* const* parentItem, CAbstract* item) {
  return [&tree, parentItem, item](MainFrameState&) {
    if (parentItem) {
      tree.AddFoundItem(*parentItem, item);
      return;
    }
    tree.Repaint();
    tree.AddFoundItem(nullptr, item);
  };
}

UiCallback UiUpdateResultsFolder(ResultsTree& tree, CAbstractFolder* folder) {
  return [&tree, folder](MainFrameState&) { tree.UpdateFolderItem(folder); };
}

UiCallback UiCollapseResultsFolder(ResultsTree& tree, CAbstractFolder* folder) {
  // treeItem is read when the callback runs, not when it is made.
  return [&tree, folder](MainFrameState&) { tree.CollapseAndReset(folder->treeItem); };
}

}  // namespace qx
