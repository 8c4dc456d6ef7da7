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

  struct Node {
    CAbstract* object = nullptr;  // null for the root
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
    int row = 0;            // index among the parent's children
    int announced = 0;      // children the views know of
    int sortedCount = 0;    // children already in sorted order
    uint64_t sequence = 0;  // insertion order, the sort's tie-breaker
    bool isFolder = false;
    bool pending = false;  // has children not yet announced
    CAbstractFile* File() const;
    CAbstractFolder* Folder() const;
    std::unique_ptr<std::map<int, QString>> overrides;  // SetColumnText
  };

  explicit ColumnTreeModel(QObject* parent = nullptr);
  ~ColumnTreeModel() override;

  // Appends a row for a found file or folder (anything else is ignored)
  // below `parent` (null: the top level); the object's treeItem becomes its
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
  QModelIndex IndexOf(const Node* node, int column = 0) const;
  Node* Root() { return &root_; }
  size_t NodeCount() const { return nodeCount_; }
  // The header texts (AddHeaderColumn); the first becomes "%d items" later.
  void SetHeaderText(int column, const QString& text);

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  struct TypeInfo {
    QString name;
    QIcon icon;
  };
  const TypeInfo& TypeOf(const Node& node) const;
  void SortChildren(Node* node, bool whole);
  void MarkForSort(Node* parent);
  void DetachObjects(Node* node);

  Node root_;
  uint64_t nextSequence_ = 0;
  size_t nodeCount_ = 0;
  int sortColumn_ = 0;
  bool ascending_ = false;
  bool needsSort_ = false;
  bool resortAll_ = false;
  bool flushScheduled_ = false;
  std::unordered_set<Node*> unsorted_;
  std::vector<Node*> pending_;  // parents with rows not yet announced
  QString headers_[kColumnCount];
  mutable std::unordered_map<QString, TypeInfo> typeCache_;
};

}  // namespace qx
