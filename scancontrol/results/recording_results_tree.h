// RecordingResultsTree: a ResultsTree without a window, for tests and the
// headless driver. It keeps the rows as nodes (a row's handle is its node),
// counts every call, and notes calls made off the thread that created it,
// which a real tree could not survive.
//
// Threads: meant for the user-interface thread; the off-thread count is the
// only thing safe to read from elsewhere.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scancontrol/results/results_tree.h"

namespace qx {

class RecordingResultsTree final : public ResultsTree {
 public:
  struct Row : ResultsTreeNode {
    CAbstract* object = nullptr;
    Row* parent = nullptr;
    std::vector<std::unique_ptr<Row>> children;  // in insertion order
  };

  RecordingResultsTree();
  ~RecordingResultsTree() override;

  void AddFoundItem(ResultsTreeNode* parentItem, CAbstract* object) override;
  void UpdateFolderItem(CAbstractFolder* folder) override;
  void CollapseAndReset(ResultsTreeNode* item) override;
  void DeleteAllItems() override;
  void Repaint() override { ++repaints; }
  void SortIfNeeded() override;
  void SetItemsHeader(const std::u16string& text) override { header = text; }

  const Row& Root() const { return root_; }
  // One line per row in tree order, indented by depth: "name (count)" for
  // folders, the name for files.
  std::string Dump() const;

  size_t adds = 0;
  size_t folderUpdates = 0;
  size_t collapses = 0;
  size_t repaints = 0;
  size_t sorts = 0;  // SortIfNeeded calls that found the tree marked
  bool markedForSorting = false;
  std::u16string header;
  std::atomic<size_t> offThreadCalls{0};

 private:
  void CheckThread();
  static void ForgetRows(Row& row);

  Row root_;
  const std::thread::id owner_;
};

}  // namespace qx
