/*
 * Passes the results model's tree operations straight to the column tree control, in the same call
 * and with the same row handles; no state is kept here, so null handling and ordering are the
 * control's business.
 */
#include "scancontrol/ui/column_results_tree.h"

#include "scancontrol/ui/column_tree_ctrl.h"

namespace qx {

void ColumnResultsTree::AddFoundItem(ResultsTreeNode* parentItem, CAbstract* object) {
  tree_.AddFoundItem(parentItem, object);
}
void ColumnResultsTree::UpdateFolderItem(CAbstractFolder* folder) { tree_.UpdateFolderItem(folder); }
void ColumnResultsTree::CollapseAndReset(ResultsTreeNode* item) { tree_.CollapseAndReset(item); }
void ColumnResultsTree::DeleteAllItems() { tree_.DeleteAllItems(); }
void ColumnResultsTree::Repaint() { tree_.Repaint(); }
void ColumnResultsTree::SortIfNeeded() { tree_.SortIfNeeded(); }
void ColumnResultsTree::SetItemsHeader(const std::u16string& text) { tree_.SetItemsHeader(text); }

}  // namespace qx
