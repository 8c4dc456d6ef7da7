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
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "scancontrol/results/results_tree.h"

namespace qx {

class CAbstract;
class CAbstractFile;
class CAbstractFolder;

// One row, 16 bytes: a file's node lives in its parent's table of rows in
// arrival order (its `sequence` is its place there), and its parent is
// found by number. A folder's node (ColumnTreeModel::FolderNode) is made
// apart and holds its own rows; the parent's table keeps a stub of it (the
// object only). The tree's signals carry these nodes; the results model
// holds them as its ResultsTreeNode handles.
struct ColumnTreeNode : ResultsTreeNode {
  CAbstract* object = nullptr;  // null for the root
  uint32_t sequence = 0;        // arrival order among its siblings
  uint32_t parentId : 29 = 0;   // the parent folder's number
  bool isFolder : 1 = false;
  bool hasOverrides : 1 = false;  // SetColumnText gave it texts of its own
  bool moved : 1 = false;         // its sort key changed after it was sorted
  CAbstractFile* File() const;
  CAbstractFolder* Folder() const;
};

class ColumnTreeModel : public QAbstractItemModel {
 public:
  enum Column { kName = 0, kDate = 1, kSize = 2, kKind = 3 };
  static constexpr int kColumnCount = 4;
  enum Role { ObjectRole = Qt::UserRole + 1, IsFolderRole };

  // When rows are announced (see above).
  struct AnnouncePolicy {
    size_t eagerRows = 20000;       // below this many rows, every batch at once
    size_t maxWaitingRows = 12000;  // at most this many wait
    int64_t nsPerShownRow = 100;    // times the shown rows: the least time between two
  };
  AnnouncePolicy announcePolicy;

  using Node = ColumnTreeNode;
  // A row's place, 12 bytes: its sort key (see column_tree_sort_key.h) turned
  // for the direction, so that the smaller key comes first, its arrival (its
  // node's place in the table) and whether it is a folder.
  struct Row {
    uint32_t keyHigh = 0;
    uint32_t keyLow = 0;
    uint32_t tagged = 0;  // the arrival, bit 31 set for a folder
    static constexpr uint32_t kFolderBit = 0x80000000u;
    uint64_t Key() const { return (uint64_t{keyHigh} << 32) | keyLow; }
    void SetKey(uint64_t key) {
      keyHigh = static_cast<uint32_t>(key >> 32);
      keyLow = static_cast<uint32_t>(key);
    }
    uint32_t Arrival() const { return tagged & ~kFolderBit; }
    bool Folder() const { return (tagged & kFolderBit) != 0; }
  };
  // The places of a parent's rows. A large array lives in a mapping of its
  // own that reserves room for far more rows than it holds, so it does not
  // move as it grows: each page is touched once, when rows first reach it
  // (moving or copying megabytes of rows into fresh pages stalls the UI
  // thread, and a virtual machine's paging makes each fresh page costly).
  class PlaceArray {
   public:
    PlaceArray() = default;
    PlaceArray(const PlaceArray&) = delete;
    PlaceArray& operator=(const PlaceArray&) = delete;
    ~PlaceArray() { Release(); }
    Row* begin() { return data_; }
    Row* end() { return data_ + size_; }
    const Row* begin() const { return data_; }
    const Row* end() const { return data_ + size_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Row& operator[](size_t at) { return data_[at]; }
    const Row& operator[](size_t at) const { return data_[at]; }
    void push_back(const Row& row) {
      if (size_ == capacity_) Grow();
      data_[size_++] = row;
      if (mapped_ && size_ * sizeof(Row) > touched_) Touch();
    }
    // Empties the array and gives its memory back.
    void Release();
    // The pages in use when the array lives in a mapping of its own (not on
    // the heap; what is only reserved costs no memory), else 0.
    size_t MappedBytes() const { return mapped_ ? touched_ : 0; }
    static constexpr size_t kMapFromBytes = size_t{1} << 20;  // smaller arrays stay on the heap
    static constexpr size_t kReserveBytes = size_t{1} << 30;  // a mapping's first size: 89 million rows

   private:
    void Grow();
    void Touch();
    Row* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    size_t touched_ = 0;  // bytes of the mapping's pages in use
    bool mapped_ = false;
  };
  static_assert(std::is_trivially_copyable_v<Row>);

  struct Rows {
    // The children's nodes in arrival order, in chunks that never move.
    static constexpr uint32_t kChunkShift = 12;
    std::vector<std::unique_ptr<Node[]>> nodes;
    uint32_t arrivals = 0;  // nodes used
    // The shown order. [0, announced): the rows the views know of,
    // [0, sortedCount) of them sorted; [announced, waitingEnd): waiting rows,
    // sorted; then new rows.
    PlaceArray order;
    int announced = 0;
    int sortedCount = 0;
    int waitingEnd = 0;
    uint32_t generation = 1;   // changes whenever rows move
    bool pending = false;      // has rows not yet announced (in pending_)
    std::vector<Node*> moved;  // rows whose key changed
    // The folder's own row, valid while its parent's generation is this one.
    mutable int rowInParent = 0;
    mutable uint32_t rowGeneration = 0;
    Node* At(uint32_t arrival) const {
      return &nodes[arrival >> kChunkShift][arrival & ((1u << kChunkShift) - 1)];
    }
  };
  struct FolderNode : Node {
    Rows rows;
    uint32_t id = 0;  // its number (folders_)
  };

  explicit ColumnTreeModel(QObject* parent = nullptr);
  ~ColumnTreeModel() override;

  // The pages in use of this model's place arrays that live in mappings of
  // their own (the heap's share is what malloc reports).
  size_t MappedBytes() const;

  // Appends a row for a found file or folder (anything else is ignored)
  // below the folder `parent` (null: the top level; a file: nothing added);
  // the object's treeItem becomes its node. The row is announced with its
  // batch.
  Node* AddFoundItem(Node* parent, CAbstract* object);
  void UpdateFolderItem(CAbstractFolder* folder);
  // Removes a folder's children; their objects' treeItem become null.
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
  // The node behind a handle the results model holds (an object's treeItem):
  // every handle this model hands out is one of its nodes.
  static Node* NodeOfHandle(ResultsTreeNode* handle) { return static_cast<Node*>(handle); }
  // Whether an index of this model shows a folder (read from the index).
  static bool IsFolder(const QModelIndex& index) { return (index.internalId() & kFolderTag) != 0; }
  QModelIndex IndexOf(const Node* node, int column = 0) const;
  Node* Root() { return folders_[0].get(); }
  // A node's parent (null for the root), its rows (0 for files), its
  // announced rows and the node of a row.
  Node* ParentOf(const Node* node) const;
  int ChildCount(const Node* node) const;
  int Announced(const Node* node) const;
  Node* Child(const Node* node, int row) const;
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
  // A path's last element: a file's name.
  static std::u16string_view LastElement(std::u16string_view path);
  // An index's id is its node's address with the low bit set for folders.
  static constexpr quintptr kFolderTag = 1;
  QModelIndex MakeIndex(int row, int column, const Node* node) const {
    return MakeIndex(row, column, node, node->isFolder);
  }
  QModelIndex MakeIndex(int row, int column, const Node* node, bool isFolder) const;
  const TypeInfo& TypeOf(const Node& node) const;
  // The folder node of a folder or the root (null for a file).
  FolderNode* FolderOf(const Node* node) const;
  // The node of a place: for a folder its FolderNode, not the stub.
  Node* NodeAt(const Rows& rows, const Row& row) const;
  static Row PlaceOf(const Node& node, uint64_t key = 0);
  // Sorts a parent's new rows into its waiting rows, puts shown rows whose
  // key changed in their place again, and announces the waiting rows when
  // `announce` is set; `whole` sorts every row again (the order changed).
  void SortChildren(FolderNode* node, bool whole, bool announce);
  // Notes that the parent has rows not yet announced (once in pending_).
  void MarkPending(FolderNode* node);
  // Whether the views know the folder's own row (the root's they always do).
  bool RowShown(const FolderNode* node) const;
  // Announces all of the parent's rows (one insertion below `index`).
  void AnnounceRows(FolderNode* node, const QModelIndex& index);
  // Whether waiting rows may be announced now (see the header comment).
  bool MayAnnounce() const;
  // Announces what waits once the interval has passed (the timer's call).
  void AnnounceDue();
  void ScheduleAnnouncement();
  // Takes the shown sorted rows at `places` out and puts them at the end of
  // the rows [0, end), to be sorted in again.
  static void UnsortShownRows(Rows& rows, std::vector<size_t>& places, size_t end);
  // After rows moved: a new generation, and the shown folders' rows noted.
  void RenumberFolders(Rows& rows) const;
  // Parents, each before its children. The callers give each parent once
  // (pending_ holds it once, see Rows::pending; unsorted_ is a set; a walk of
  // the tree meets it once), so no duplicates are looked for.
  std::vector<FolderNode*> ByDepth(const std::vector<FolderNode*>& nodes) const;
  // Merges the sorted runs [first, middle) and [middle, last) of the order.
  void MergeRuns(Rows& rows, size_t first, size_t middle, size_t last) const;
  void SortRun(Rows& rows, size_t first, size_t last) const;
  uint64_t SortKey(const Node& node) const;
  // The order of two places: folders first, then keys, then (where the keys
  // are equal and do not hold the whole value) the comparison of the rows,
  // then arrival. A total order: sorting in batches and merging gives what
  // one stable sort of all rows would.
  bool RowLess(const Rows& rows, const Row& a, const Row& b) const {
    if (a.Folder() != b.Folder()) return a.Folder();
    if (a.keyHigh != b.keyHigh) return a.keyHigh < b.keyHigh;
    if (a.keyLow != b.keyLow) return a.keyLow < b.keyLow;
    return TieLess(rows, a, b);
  }
  // RowLess of two places with equal keys.
  bool TieLess(const Rows& rows, const Row& a, const Row& b) const;
  void MarkForSort(FolderNode* parent);
  // The node's sort key changed: it is sorted in again at the next sort.
  void MarkMoved(Node* node);
  // Clears the objects' treeItem and frees the nodes below `node`.
  void ReleaseChildren(FolderNode* node);
  FolderNode* NewFolder();

  static constexpr size_t kMaxFolders = size_t{1} << 29;  // Node::parentId's bits
  // Folders by number; the root is number 0. Numbers of removed folders are
  // used again.
  std::vector<std::unique_ptr<FolderNode>> folders_;
  std::vector<uint32_t> freeFolderIds_;
  size_t nodeCount_ = 0;
  int sortColumn_ = 0;
  bool ascending_ = false;
  bool needsSort_ = false;
  bool resortAll_ = false;
  bool flushScheduled_ = false;
  size_t announcedRows_ = 0;  // rows the views know of, in all parents
  QElapsedTimer sinceAnnouncement_;
  QTimer* announceTimer_ = nullptr;
  std::unordered_set<FolderNode*> unsorted_;
  std::vector<FolderNode*> pending_;  // parents with rows not yet announced
  QString headers_[kColumnCount];
  std::unordered_map<const Node*, std::map<int, QString>> overrides_;  // SetColumnText
  // By lower-case extension ("/" for folders), found by a view of the name's
  // own characters: a type-ahead search reads the kind of every row.
  struct TypeKeyHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view key) const { return std::hash<std::u16string_view>{}(key); }
  };
  mutable std::unordered_map<std::u16string, TypeInfo, TypeKeyHash, std::equal_to<>> typeCache_;
};

}  // namespace qx
