// The column tree's model: one node per shown found file or folder, made
// lazily (a folder's children are added when it is expanded and removed when
// it collapses), column texts computed when asked, and sorting as the results
// view wants it: folders first, then by the sort column, each parent's rows
// in the order a stable sort of their insertion order gives.
//
// Rows added in a batch are announced with one insertion per parent, and a
// sort after a batch sorts only the new rows and merges them into the rest,
// so 10^6 files arriving in batches of 2000 stay cheap.
//
// The model objects are not owned; their owner removes the rows
// (DeleteAllItems) before it frees them.
//
// GUI thread only.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qx {

class CAbstract;
class CAbstractFile;
class CAbstractFolder;

class ColumnTreeModel : public QAbstractItemModel {
 public:
  enum Column { kName = 0, kDate = 1, kSize = 2, kKind = 3 };
  static constexpr int kColumnCount = 4;
  enum Role { ObjectRole = Qt::UserRole + 1, IsFolderRole };

  struct Rows;
  // One row, 32 bytes. Nodes live in the model's pool; a folder keeps its
  // children's order in its Rows. A file's row is found by binary search in
  // its parent's sorted rows; a folder's is remembered.
  struct Node {
    CAbstract* object = nullptr;  // null for the root
    Node* parent = nullptr;       // the next free node while in the pool
    std::unique_ptr<Rows> rows;   // folders and the root
    uint32_t sequence = 0;        // arrival order among its siblings
    bool isFolder = false;
    bool hasOverrides = false;  // SetColumnText gave it texts of its own
    bool moved = false;         // its sort key changed after it was sorted
    CAbstractFile* File() const;
    CAbstractFolder* Folder() const;
    int ChildCount() const { return rows ? static_cast<int>(rows->nodes.size()) : 0; }
    int Announced() const { return rows ? rows->announced : 0; }
    const Node* Child(int at) const { return rows->nodes[static_cast<size_t>(at)]; }
  };
  struct Rows {
    std::vector<Node*> nodes;  // shown order; new rows at the end until sorted
    int announced = 0;         // rows the views know of
    int sortedCount = 0;       // leading rows in sorted order
    uint32_t generation = 1;   // changes whenever rows move
    uint32_t arrivals = 0;     // the next child's sequence
    int folderCount = 0;
    int sortedFolders = 0;     // the sorted rows [0, sortedFolders) are folders
    bool pending = false;      // has rows not yet announced
    std::vector<Node*> moved;  // sorted rows whose key changed
    // The folder's own row, valid while its parent's generation is this one.
    mutable int rowInParent = 0;
    mutable uint32_t rowGeneration = 0;
  };

  explicit ColumnTreeModel(QObject* parent = nullptr);
  ~ColumnTreeModel() override;

  // Appends a row for a found file or folder (anything else is ignored)
  // below the folder `parent` (null: the top level; a file: nothing added); the object's treeItem becomes its
  // node. The row is announced with its batch.
  Node* AddFoundItem(Node* parent, CAbstract* object);
  void UpdateFolderItem(CAbstractFolder* folder);
  // Removes a node's children; their objects' treeItem become null.
  void RemoveChildren(Node* node);
  void DeleteAllItems();
  // Announces the rows added since the last call (one insertion per parent).
  void FlushPendingRows();
  // Sorts the parents that changed since the last sort, or every parent
  // after the sort order changed.
  void SortIfNeeded();
  void SetSortOrder(int column, bool ascending);
  int SortColumn() const { return sortColumn_; }
  bool Ascending() const { return ascending_; }
  bool NeedsSort() const { return needsSort_; }

  // The comparison of two rows: negative puts `a` first.
  int CompareRows(const Node& a, const Node& b) const;

  QString ColumnText(const Node& node, int column) const;
  void SetColumnText(Node* node, int column, const QString& text);
  QIcon Icon(const Node& node) const;
  Node* NodeOf(const QModelIndex& index) const;
  // Whether an index of this model shows a folder (read from the index).
  static bool IsFolder(const QModelIndex& index) { return (index.internalId() & kFolderTag) != 0; }
  QModelIndex IndexOf(const Node* node, int column = 0) const;
  Node* Root() { return &root_; }
  size_t NodeCount() const { return nodeCount_; }
  // The header texts (AddHeaderColumn); the first becomes "%d items" later.
  void SetHeaderText(int column, const QString& text);
  // The node's row among its siblings (the order of the last sort).
  int RowOf(const Node* node) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  struct TypeInfo {
    QString name;
    QIcon icon;
  };
  // An index's id is its node's address with the low bit set for folders.
  static constexpr quintptr kFolderTag = 1;
  QModelIndex MakeIndex(int row, int column, const Node* node) const {
    return MakeIndex(row, column, node, node->isFolder);
  }
  QModelIndex MakeIndex(int row, int column, const Node* node, bool isFolder) const;
  const TypeInfo& TypeOf(const Node& node) const;
  void SortChildren(Node* node, bool whole);
  // Takes the sorted rows whose key changed out of the sorted part, to be
  // sorted in again with the new rows.
  void UnsortMovedRows(Rows& rows);
  void MergeNewRows(Rows& rows, size_t sorted) const;
  bool Less(const Node* a, const Node* b) const;
  void MarkForSort(Node* parent);
  // The node's sort key changed: it is sorted in again with the new rows.
  void MarkMoved(Node* node);
  // Clears the objects' treeItem and gives the nodes below `node` back to the pool.
  void ReleaseChildren(Node* node);
  Node* NewNode();
  void FreeNode(Node* node);

  Node root_;
  // Nodes in chunks: no allocation per row, and none of malloc's overhead.
  std::vector<std::unique_ptr<Node[]>> pool_;
  size_t poolUsed_ = 0;  // nodes handed out of the last chunk
  Node* freeNodes_ = nullptr;
  size_t nodeCount_ = 0;
  int sortColumn_ = 0;
  bool ascending_ = false;
  bool needsSort_ = false;
  bool resortAll_ = false;
  bool flushScheduled_ = false;
  std::unordered_set<Node*> unsorted_;
  std::vector<Node*> pending_;  // parents with rows not yet announced
  QString headers_[kColumnCount];
  std::unordered_map<const Node*, std::map<int, QString>> overrides_;  // SetColumnText
  mutable std::unordered_map<QString, TypeInfo> typeCache_;
};

}  // namespace qx
