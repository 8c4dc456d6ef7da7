// ResultsTree: the results view's tree of found files as the results model
// drives it. The column tree control of the main window implements it; tests
// and the headless driver use RecordingResultsTree.
//
// Rows show found files (CAbstractFile) and folders (CAbstractFolder); a
// row's handle (a ResultsTreeNode) is stored in the object's `treeItem`,
// which the model passes back as the parent of further rows.
//
// Threads: user-interface thread only. Workers reach it through the notices
// of results_notices.h, sent over the main window's UiBridge.
#pragma once

#include <string>

namespace qx {

class CAbstract;
class CAbstractFolder;

// A row as the results model holds it. Each tree derives its own row type
// from this and is given back only rows it made, so it may cast down to it.
struct ResultsTreeNode {};

class ResultsTree {
 public:
  virtual ~ResultsTree() = default;

  // Inserts a row for `object` (a found file or folder; anything else is
  // ignored) as the last child of `parentItem`, or at the top level when it
  // is null; sets the object's treeItem and marks the tree for sorting.
  virtual void AddFoundItem(ResultsTreeNode* parentItem, CAbstract* object) = 0;
  // Shows the folder's current fileCount and totalSize in its row.
  virtual void UpdateFolderItem(CAbstractFolder* folder) = 0;
  // Collapses the row and removes its child rows (they are made again when
  // the folder is expanded). Every removed row's object gets a null treeItem.
  virtual void CollapseAndReset(ResultsTreeNode* item) = 0;
  // Removes every row; their objects get a null treeItem.
  virtual void DeleteAllItems() = 0;
  virtual void Repaint() = 0;
  // Sorts, from the root, the children of rows that changed since the last
  // sort; nothing when the tree is not marked for sorting.
  virtual void SortIfNeeded() = 0;
  // The header text of the first column ("%d items").
  virtual void SetItemsHeader(const std::u16string& text) = 0;
};

}  // namespace qx
