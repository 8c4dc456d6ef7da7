// CAbstractFolder: a folder node of the results tree, made by the results-list
// rebuild from the paths of found files. Not part of the saved scan.
//
// Archive form: wide string path, u8 checkState, u64 totalSize.
//
// Not thread-safe: UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/archive/serializable.h"

namespace qx {

// The results tree's row showing an object (scancontrol/results/results_tree.h),
// opaque to the model.
struct ResultsTreeNode;

enum FolderCheckState : uint8_t {
  FolderCheckNone = 0,       // no file below is checked
  FolderCheckAll = 1,        // every file below is checked
  FolderCheckUnknown = 254,  // not yet computed
  FolderCheckSome = 255,     // some are checked
};

class CAbstractFolder : public CAbstract {
  QX_DECLARE_SERIAL(CAbstractFolder)
 public:
  CAbstractFolder() = default;
  ~CAbstractFolder() override;

  void Serialize(Archive& ar) override;

  // checkState from the children's marks, exactly: 1 when every child is a
  // checked file or a folder at 1 (also with no children), 0 when every child
  // is an unchecked file or a folder at 0, else 255. Sub-folders are
  // recomputed first. Iterative, so a hostile saved scan's deep paths cannot
  // exhaust the stack.
  void RecomputeCheckState();

  std::u16string path;               // the folder's full path in the results
  std::vector<CAbstract*> children;  // files and sub-folders in insertion order; not owned
  ResultsTreeNode* treeItem = nullptr;  // the results-tree row showing the folder
  uint8_t childrenShown = 0;  // 1 once the children were inserted under treeItem
  uint8_t checkState = FolderCheckUnknown;
  int32_t fileCount = 0;   // found files below the folder
  uint64_t totalSize = 0;  // sum of their sizes
  CAbstractFolder* parent = nullptr;  // the folder above in the results tree, null at the top; not archived
};

}  // namespace qx
