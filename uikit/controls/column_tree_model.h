// The column tree's model: one node per shown found file or folder, made
// lazily (a folder's children are added when it is expanded and removed when
// it collapses), column texts computed when asked, and sorting as the results
// view wants it: folders first, then by the sort column, each parent's rows
// in the order a stable sort of their insertion order gives.
//
// Rows added in a batch are announced with one insertion per parent, and a
// sort after a batch sorts only the new rows and merges them into the rest,
// comparing the compact keys kept beside each row's place (nodes, files and
// names are read only where two keys are equal), so 10^6 files arriving in
// batches of 2000 stay cheap.
//
// A view lays out every shown row again after any insertion into an expanded
// parent or any change of order, so in a large tree new rows wait, sorted
// batch by batch, and are announced together: at most once per interval that
// grows with the shown rows (the layouts stay a small share of the time) and
// at the latest when a given number wait (each announcement stays one
// bounded merge and one layout). A timer shows rows that wait when no more
// come. Small trees announce every batch at once.
//
// The model objects are not owned; their owner removes the rows
// (DeleteAllItems) before it frees them.
//
// GUI thread only.
#pragma once

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QIcon>
#include <QString>
#include <QTimer>
#include <algorithm>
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
  // When rows are announced (see above).
  struct AnnouncePolicy {
    size_t eagerRows = 20000;       // below this many rows, every batch at once
    size_t maxWaitingRows = 12000;  // at most this many wait
    int64_t nsPerShownRow = 100;    // times the shown rows: the least time between two
  };
  AnnouncePolicy announcePolicy;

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
    int ChildCount() const { return rows ? static_cast<int>(rows->order.size()) : 0; }
    int Announced() const { return rows ? rows->announced : 0; }
    const Node* Child(int at) const { return rows->order[static_cast<size_t>(at)].node(); }
  };
  // A row's place: its node, whether it is a folder, and its sort key (see
  // column_tree_sort_key.h) already turned for the direction, so that the
  // smaller key comes first.
  struct Row {
    uint64_t key = 0;
    uintptr_t tagged = 0;  // the node's address, bit 0 set for a folder
    static Row Of(Node* node, uint64_t key = 0) {
      return Row{key, reinterpret_cast<uintptr_t>(node) | (node->isFolder ? 1u : 0u)};
    }
    Node* node() const { return reinterpret_cast<Node*>(tagged & ~uintptr_t{1}); }
    bool folder() const { return (tagged & 1) != 0; }
  };
  struct Rows {
    // [0, announced): the rows the views know of, [0, sortedCount) of them
    // sorted; [announced, waitingEnd): waiting rows, sorted; then new rows.
    std::vector<Row> order;
    int announced = 0;
    int sortedCount = 0;
    int waitingEnd = 0;
    uint32_t generation = 1;   // changes whenever shown rows move
    uint32_t arrivals = 0;     // the next child's sequence
    bool pending = false;      // has rows not yet announced (in pending_)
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
  // Announces the rows added since the last call (one insertion per parent);
  // rows sorted while they waited are merged in.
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
  // Rows not yet announced to the views.
  size_t WaitingRows() const { return nodeCount_ - std::min(nodeCount_, announcedRows_); }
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
  // Sorts a parent's new rows into its waiting rows, puts shown rows whose
  // key changed in their place again, and announces the waiting rows when
  // `announce` is set; `whole` sorts every row again (the order changed).
  void SortChildren(Node* node, bool whole, bool announce);
  // Whether waiting rows may be announced now (see the header comment).
  bool MayAnnounce() const;
  // Announces what waits once the interval has passed (the timer's call).
  void AnnounceDue();
  void ScheduleAnnouncement();
  // Takes the shown sorted rows at `places` out and puts them at the end of
  // the rows [0, end), to be sorted in again.
  void UnsortShownRows(Rows& rows, std::vector<size_t>& places, size_t end);
  // After rows moved: a new generation, and the shown folders' rows noted.
  void RenumberFolders(Rows& rows);
  // Parents in pending_ or `nodes`, each before its children.
  static std::vector<Node*> ByDepth(const std::vector<Node*>& nodes);
  // Merges the sorted runs [first, middle) and [middle, last) of `order`.
  void MergeRuns(std::vector<Row>& order, size_t first, size_t middle, size_t last) const;
  void SortRun(std::vector<Row>& order, size_t first, size_t last) const;
  uint64_t SortKey(const Node& node) const;
  // The order of two places: folders first, then keys, then (where the keys
  // are equal and do not hold the whole value) the comparison of the rows,
  // then arrival. A total order: sorting in batches and merging gives what
  // one stable sort of all rows would.
  bool RowLess(const Row& a, const Row& b) const;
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
  size_t announcedRows_ = 0;  // rows the views know of, in all parents
  QElapsedTimer sinceAnnouncement_;
  QTimer* announceTimer_ = nullptr;
  std::unordered_set<Node*> unsorted_;
  std::vector<Node*> pending_;  // parents with rows not yet announced
  QString headers_[kColumnCount];
  std::unordered_map<const Node*, std::map<int, QString>> overrides_;  // SetColumnText
  mutable std::unordered_map<QString, TypeInfo> typeCache_;
};

}  // namespace qx
