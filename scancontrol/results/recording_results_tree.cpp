/*
 * Keeps results rows as a tree of owned nodes and counts the calls made on it. Adding a row stores
 * its address in the object's treeItem, which can be handed back as the parent of further rows;
 * removing rows clears that link again. Adding also marks the tree for sorting, and the next sort
 * request takes the mark away without reordering anything.
 */
#include "scancontrol/results/recording_results_tree.h"

#include "platform/text/text_codec.h"
#include "storage/model/abstract_file.h"
#include "storage/model/abstract_folder.h"
#include "storage/text/path_helpers.h"

namespace qx {

RecordingResultsTree::RecordingResultsTree() : owner_(std::this_thread::get_id()) {}

// The rows' objects may be gone by now (the model deletes its folders first).
RecordingResultsTree::~RecordingResultsTree() = default;

// Only counts: the call goes on, whichever thread made it.
void RecordingResultsTree::CheckThread() {
  if (std::this_thread::get_id() != owner_) ++offThreadCalls;
}

// `parentItem` must be a row of this tree, as the cast is unchecked; null adds at the top level.
void RecordingResultsTree::AddFoundItem(ResultsTreeNode* parentItem, CAbstract* object) {
  CheckThread();
  auto* file = dynamic_cast<CAbstractFile*>(object);
  auto* folder = dynamic_cast<CAbstractFolder*>(object);
  if (!file && !folder) return;
  Row* parent = parentItem ? static_cast<Row*>(parentItem) : &root_;
  auto row = std::make_unique<Row>();
  row->object = object;
  row->parent = parent;
  (file ? file->treeItem : folder->treeItem) = row.get();
  parent->children.push_back(std::move(row));
  markedForSorting = true;
  ++adds;
}

void RecordingResultsTree::UpdateFolderItem(CAbstractFolder* folder) {
  CheckThread();
  if (folder) ++folderUpdates;
}

// Reads the rows' objects, so they must still exist. `row` itself and its own object's link stay.
void RecordingResultsTree::ForgetRows(Row& row) {
  for (auto& child : row.children) {
    ForgetRows(*child);
    if (auto* file = dynamic_cast<CAbstractFile*>(child->object)) file->treeItem = nullptr;
    if (auto* folder = dynamic_cast<CAbstractFolder*>(child->object)) folder->treeItem = nullptr;
  }
  row.children.clear();
}

void RecordingResultsTree::CollapseAndReset(ResultsTreeNode* item) {
  CheckThread();
  if (!item) return;
  ForgetRows(*static_cast<Row*>(item));
  ++collapses;
}

void RecordingResultsTree::DeleteAllItems() {
  CheckThread();
  ForgetRows(root_);
}

void RecordingResultsTree::SortIfNeeded() {
  CheckThread();
  if (!markedForSorting) return;
  markedForSorting = false;
  ++sorts;
}

// Walks with a stack of its own: children are pushed last first, so the first is popped next and
// rows come out parent before child, in insertion order.
std::string RecordingResultsTree::Dump() const {
  std::string text;
  struct Visit {
    const Row* row;
    size_t depth;
  };
  std::vector<Visit> stack;
  for (auto it = root_.children.rbegin(); it != root_.children.rend(); ++it) stack.push_back({it->get(), 0});
  while (!stack.empty()) {
    Visit visit = stack.back();
    stack.pop_back();
    text.append(2 * visit.depth, ' ');
    if (auto* folder = dynamic_cast<CAbstractFolder*>(visit.row->object)) {
      text += Utf16ToUtf8(FindFileName(folder->path)) + " (" + std::to_string(folder->fileCount) + ")\n";
    } else if (auto* file = dynamic_cast<CAbstractFile*>(visit.row->object)) {
      text += Utf16ToUtf8(FindFileName(file->GetPath())) + "\n";
    }
    for (auto it = visit.row->children.rbegin(); it != visit.row->children.rend(); ++it)
      stack.push_back({it->get(), visit.depth + 1});
  }
  return text;
}

}  // namespace qx
