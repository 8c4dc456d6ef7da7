/*
 * Serves a tree of found folders and files to Qt views while more are still being added.
 * AddFoundItem files an object under its parent; the rows reach the views later, in batches whose
 * pace MayAnnounce sets, and SortIfNeeded orders them through SortChildren. Each folder keeps its
 * rows in one array split at sortedCount, announced and waitingEnd, and the views see just the
 * part below announced. Objects and nodes point at each other through treeItem, so the tree has to
 * be emptied while the objects live. A change that affects the order marks its row as moved, and
 * the next sort places it again.
 */
#include "uikit/controls/column_tree_model.h"

#include <sys/mman.h>
#include <QMimeDatabase>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "storage/model/abstract_file.h"
#include "storage/model/abstract_folder.h"
#include "storage/text/size_text.h"
#include "uikit/controls/column_tree_sort_key.h"

namespace qx {
namespace {

// The result points into the given path and lives no longer than it. A path without a backslash is
// returned whole; one that ends in a backslash gives an empty name.
std::u16string_view LastElement(std::u16string_view path) {
  const size_t slash = path.find_last_of(u'\\');
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

int ThreeWay(bool less, bool greater) { return less ? -1 : (greater ? 1 : 0); }

// isFolder must match the object's real type, since the casts are unchecked. A new row's item has
// to be passed as a Node*, because NodeAt casts the void pointer back to exactly that type.
void SetTreeItem(CAbstract* object, bool isFolder, void* item) {
  if (object == nullptr) return;
  if (isFolder) {
    static_cast<CAbstractFolder*>(object)->treeItem = item;
  } else {
    static_cast<CAbstractFile*>(object)->treeItem = item;
  }
}

}  // namespace

CAbstractFile* ColumnTreeModel::Node::File() const {
  return isFolder ? nullptr : static_cast<CAbstractFile*>(object);
}
CAbstractFolder* ColumnTreeModel::Node::Folder() const {
  return isFolder ? static_cast<CAbstractFolder*>(object) : nullptr;
}

// A shown row costs its node, its place in the parent's order and the view's
// own entry: both must stay small.
static_assert(sizeof(ColumnTreeModel::Node) <= 16);
static_assert(sizeof(ColumnTreeModel::Row) <= 12);

namespace {
constexpr size_t kPage = 4096;
}  // namespace

// Three stages: the heap while the array is small, then one large reserved mapping in which rows
// stay put as it fills, then a doubled mapping. With 12-byte rows, 65536 rows take 786432 bytes on
// the heap; the next doubling needs 1572864, past kMapFrom, and goes to the mapping. A failed
// allocation throws before any member changes, so the old array is intact.
void ColumnTreeModel::PlaceArray::Grow() {
  constexpr size_t kMapFrom = size_t{1} << 20;  // bytes: smaller arrays stay on the heap
  constexpr size_t kReserve = size_t{1} << 30;  // bytes: 89 million rows
  const size_t bytes = std::max<size_t>(64, capacity_ * 2) * sizeof(Row);
  void* grown = nullptr;
  if (bytes < kMapFrom) {
    grown = std::realloc(data_, bytes);
    if (grown == nullptr) throw std::bad_alloc();
    capacity_ = bytes / sizeof(Row);
  } else if (!mapped_) {
    // An anonymous mapping takes memory page by page as it is written, and MAP_NORESERVE sets no
    // swap space aside for the rest, so capacity_ can jump to the full reservation at once.
    grown =
        mmap(nullptr, kReserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (grown == MAP_FAILED) throw std::bad_alloc();
    std::memcpy(grown, data_, size_ * sizeof(Row));
    std::free(data_);
    mapped_ = true;
    capacity_ = kReserve / sizeof(Row);
    touched_ = 0;
    data_ = static_cast<Row*>(grown);
    Touch();
    return;
  } else {
    // Past the reservation (rare): the mapping moves.
    const size_t reserved = capacity_ * sizeof(Row) / kPage * kPage;
    grown = mremap(data_, reserved, reserved * 2, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) throw std::bad_alloc();
    capacity_ = reserved * 2 / sizeof(Row);
  }
  data_ = static_cast<Row*>(grown);
}

// Counts whole pages: 100000 rows of 12 bytes are 1200000 bytes and round up to 293 pages, 1200128
// bytes. Just the change since the last call goes into mappedBytes_.
void ColumnTreeModel::PlaceArray::Touch() {
  const size_t inUse = (size_ * sizeof(Row) + kPage - 1) / kPage * kPage;
  mappedBytes_ += inUse - touched_;
  touched_ = inUse;
}

void ColumnTreeModel::PlaceArray::Release() {
  if (mapped_) {
    munmap(data_, capacity_ * sizeof(Row) / kPage * kPage);
    mappedBytes_ -= touched_;
  } else {
    std::free(data_);
  }
  // Back to the empty heap state, so the array can be filled again: realloc of a null pointer
  // allocates.
  data_ = nullptr;
  size_ = capacity_ = touched_ = 0;
  mapped_ = false;
}

ColumnTreeModel::ColumnTreeModel(QObject* parent) : QAbstractItemModel(parent) {
  // Slot 0 holds the unseen root for the model's whole life; the code reads folders_[0] without a
  // check.
  folders_.push_back(std::make_unique<FolderNode>());
}

// Objects are not touched here: the scan result may be gone already. Its
// owner empties the tree (DeleteAllItems) while the objects still live.
ColumnTreeModel::~ColumnTreeModel() = default;

// A folder's id is its slot in folders_, and its children store it as parentId. Ids of removed
// folders are used again first, which works because ReleaseChildren clears a folder's whole
// subtree before the id can be handed out.
ColumnTreeModel::FolderNode* ColumnTreeModel::NewFolder() {
  auto folder = std::make_unique<FolderNode>();
  if (freeFolderIds_.empty()) {
    folder->id = static_cast<uint32_t>(folders_.size());
    folders_.push_back(nullptr);
  } else {
    folder->id = freeFolderIds_.back();
    freeFolderIds_.pop_back();
  }
  FolderNode* made = folder.get();
  folders_[made->id] = std::move(folder);
  return made;
}

// The cast holds for the root and for nodes made by NewFolder. A folder also has a stub among its
// parent's plain nodes, with isFolder set; passing that stub here would treat it as a FolderNode,
// which it is not, so rows have to be resolved with NodeAt first.
ColumnTreeModel::FolderNode* ColumnTreeModel::FolderOf(const Node* node) const {
  if (node == nullptr || (!node->isFolder && node != folders_[0].get())) return nullptr;
  return static_cast<FolderNode*>(const_cast<Node*>(node));
}

ColumnTreeModel::Node* ColumnTreeModel::ParentOf(const Node* node) const {
  if (node == nullptr || node == folders_[0].get()) return nullptr;
  return folders_[node->parentId].get();
}

int ColumnTreeModel::ChildCount(const Node* node) const {
  const FolderNode* folder = FolderOf(node);
  return folder != nullptr ? static_cast<int>(folder->rows.order.size()) : 0;
}

int ColumnTreeModel::Announced(const Node* node) const {
  const FolderNode* folder = FolderOf(node);
  return folder != nullptr ? folder->rows.announced : 0;
}

ColumnTreeModel::Node* ColumnTreeModel::Child(const Node* node, int row) const {
  const FolderNode* folder = FolderOf(node);
  if (folder == nullptr || row < 0 || row >= static_cast<int>(folder->rows.order.size())) return nullptr;
  return NodeAt(folder->rows, folder->rows.order[static_cast<size_t>(row)]);
}

// For folders this needs the object alive and its treeItem set; ReleaseChildren therefore resolves
// each row before it clears the pointer.
ColumnTreeModel::Node* ColumnTreeModel::NodeAt(const Rows& rows, const Row& row) const {
  Node* node = rows.At(row.Arrival());
  // A folder's stub leads to its node through the object's treeItem.
  return row.Folder() ? static_cast<Node*>(static_cast<CAbstractFolder*>(node->object)->treeItem) : node;
}

// Arrival numbers stay below 2^31, which leaves the top bit free to mark folders. The tagged
// number is unique among siblings and identifies the row whatever its key.
ColumnTreeModel::Row ColumnTreeModel::PlaceOf(const Node& node, uint64_t key) {
  Row row;
  row.SetKey(key);
  row.tagged = node.sequence | (node.isFolder ? Row::kFolderBit : 0);
  return row;
}

// Appends a row at the end and leaves announcing and sorting for later. Returns null and adds
// nothing when the parent is no folder, the object is neither file nor folder, or the parent is
// full; a null parent means the top level.
ColumnTreeModel::Node* ColumnTreeModel::AddFoundItem(Node* parent, CAbstract* object) {
  FolderNode* owner = parent != nullptr ? FolderOf(parent) : folders_[0].get();
  if (owner == nullptr) return nullptr;  // only folders have rows below them
  const bool isFolder = dynamic_cast<CAbstractFolder*>(object) != nullptr;
  if (!isFolder && dynamic_cast<CAbstractFile*>(object) == nullptr) return nullptr;
  Rows& rows = *&owner->rows;
  if (rows.arrivals >= Row::kFolderBit) return nullptr;  // 2^31 rows below one folder
  const uint32_t arrival = rows.arrivals++;
  // Nodes live in fixed chunks of 2^kChunkShift, so a growing folder does not move them: treeItem
  // and the views' indexes hold their addresses.
  if ((arrival >> Rows::kChunkShift) >= rows.nodes.size())
    rows.nodes.push_back(std::make_unique<Node[]>(size_t{1} << Rows::kChunkShift));
  Node* slot = rows.At(arrival);
  slot->object = object;
  slot->isFolder = isFolder;
  slot->sequence = arrival;
  slot->parentId = owner->id;
  Node* added = slot;
  if (isFolder) {
    FolderNode* folder = NewFolder();
    folder->object = object;
    folder->isFolder = true;
    folder->sequence = arrival;
    folder->parentId = owner->id;
    // The row is known now, and the current generation marks it valid until the next reordering
    // below this parent.
    folder->rows.rowInParent = static_cast<int>(rows.order.size());
    folder->rows.rowGeneration = rows.generation;
    added = folder;
  }
  rows.order.push_back(PlaceOf(*added));
  SetTreeItem(object, isFolder, added);
  ++nodeCount_;
  if (!rows.pending) {
    rows.pending = true;
    pending_.push_back(owner);
  }
  // One zero timer serves all rows added before the event loop runs again. The callback clears the
  // flag first, so that later rows can start another.
  if (!flushScheduled_) {
    flushScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
      flushScheduled_ = false;
      if (MayAnnounce()) {
        FlushPendingRows();
      } else {
        ScheduleAnnouncement();
      }
    });
  }
  MarkForSort(owner);
  return added;
}

std::vector<ColumnTreeModel::FolderNode*> ColumnTreeModel::ByDepth(
    const std::vector<FolderNode*>& nodes) const {
  auto depth = [this](const Node* node) {
    int d = 0;
    for (node = ParentOf(node); node != nullptr; node = ParentOf(node)) ++d;
    return d;
  };
  std::vector<std::pair<int, FolderNode*>> order;
  order.reserve(nodes.size());
  for (FolderNode* node : nodes) order.emplace_back(depth(node), node);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<FolderNode*> sorted;
  sorted.reserve(order.size());
  for (const auto& entry : order)
    if (sorted.empty() || std::find(sorted.begin(), sorted.end(), entry.second) == sorted.end())
      sorted.push_back(entry.second);
  return sorted;
}

// Shows waiting rows at the end in their present order, with no sorting: with 5 announced of 8,
// rows 5 to 7 are inserted. They then lie between sortedCount and announced until SortChildren
// orders them.
void ColumnTreeModel::FlushPendingRows() {
  if (pending_.empty()) return;
  // Parents before their children, so every announced parent is known.
  const std::vector<FolderNode*> parents = ByDepth(pending_);
  // Emptied before the loop, which puts back the folders whose own row is still unannounced.
  pending_.clear();
  for (FolderNode* node : parents) {
    Rows& rows = node->rows;
    rows.pending = false;
    const int count = static_cast<int>(rows.order.size());
    if (count <= rows.announced) continue;
    if (node != Root() && RowOf(node) >= Announced(ParentOf(node))) {
      // Its parent's row waits: its own rows follow it later.
      rows.pending = true;
      pending_.push_back(node);
      continue;
    }
    beginInsertRows(IndexOf(node), rows.announced, count - 1);
    announcedRows_ += static_cast<size_t>(count - rows.announced);
    rows.announced = count;
    rows.waitingEnd = std::max(rows.waitingEnd, count);
    endInsertRows();
    sinceAnnouncement_.restart();
  }
}

// The pause grows with the number of rows already shown, while small trees and a large backlog
// skip it. For 200000 shown rows and an nsPerShownRow of 1000 it would be 200 ms.
bool ColumnTreeModel::MayAnnounce() const {
  if (nodeCount_ <= announcePolicy.eagerRows) return true;
  if (WaitingRows() >= announcePolicy.maxWaitingRows) return true;
  return !sinceAnnouncement_.isValid() ||
         sinceAnnouncement_.nsecsElapsed() >=
             static_cast<int64_t>(announcedRows_) * announcePolicy.nsPerShownRow;
}

void ColumnTreeModel::ScheduleAnnouncement() {
  if (pending_.empty()) return;
  if (announceTimer_ == nullptr) {
    announceTimer_ = new QTimer(this);
    announceTimer_->setSingleShot(true);
    connect(announceTimer_, &QTimer::timeout, this, [this] { AnnounceDue(); });
  }
  if (announceTimer_->isActive()) return;
  const int64_t interval = static_cast<int64_t>(announcedRows_) * announcePolicy.nsPerShownRow;
  const int64_t elapsed = sinceAnnouncement_.isValid() ? sinceAnnouncement_.nsecsElapsed() : interval;
  announceTimer_->start(static_cast<int>(std::max<int64_t>(0, interval - elapsed) / 1000000));
}

void ColumnTreeModel::AnnounceDue() {
  // The waiting rows of every parent, sorted and merged in: one layout.
  for (FolderNode* node : ByDepth(pending_)) SortChildren(node, false, true);
  // What remains are folders whose own row is not shown yet, so their rows cannot be either; they
  // keep their flag and are tried again.
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                [](FolderNode* node) {
                                  Rows& rows = node->rows;
                                  if (rows.pending && static_cast<int>(rows.order.size()) > rows.announced)
                                    return false;
                                  rows.pending = false;
                                  return true;
                                }),
                 pending_.end());
  if (!pending_.empty()) ScheduleAnnouncement();
}

void ColumnTreeModel::MarkForSort(FolderNode* parent) {
  needsSort_ = true;
  unsorted_.insert(parent);
}

void ColumnTreeModel::MarkMoved(Node* node) {
  FolderNode* parent = FolderOf(ParentOf(node));
  if (parent == nullptr) return;
  if (!node->moved) {
    // The flag keeps a node from being listed twice and tells RowOf that the stored key may be out
    // of date.
    node->moved = true;
    parent->rows.moved.push_back(node);
  }
  MarkForSort(parent);
}

void ColumnTreeModel::UpdateFolderItem(CAbstractFolder* folder) {
  if (folder == nullptr || folder->treeItem == nullptr) return;
  Node* node = static_cast<Node*>(folder->treeItem);
  // Texts set by hand for name and size are dropped, so the folder's new count and total show. The
  // map entry itself stays, because ColumnText reads it with at() while hasOverrides is set.
  if (node->hasOverrides) {
    auto& texts = overrides_[node];
    texts.erase(kName);
    texts.erase(kSize);
  }
  const QModelIndex first = IndexOf(node, 0);
  if (first.isValid()) emit dataChanged(first, IndexOf(node, kSize), {Qt::DisplayRole});
  // Its size (or text) changed: its place among its siblings is found again
  // at the next sort.
  if (sortColumn_ == kSize || sortColumn_ == kName) MarkMoved(node);
}

// Walks the subtree with its own stack, so a deep tree does not use up the call stack, and clears
// each object's treeItem on the way. Folders below `node` are destroyed and their ids freed;
// `node` itself stays, emptied. Cleaning pending_ is left to the callers.
void ColumnTreeModel::ReleaseChildren(FolderNode* node) {
  std::vector<FolderNode*> stack{node};
  while (!stack.empty()) {
    FolderNode* current = stack.back();
    stack.pop_back();
    Rows& rows = current->rows;
    for (const Row& row : rows.order) {
      Node* child = NodeAt(rows, row);
      SetTreeItem(child->object, child->isFolder, nullptr);
      if (child->hasOverrides) overrides_.erase(child);
      if (row.Folder()) stack.push_back(static_cast<FolderNode*>(child));
    }
    nodeCount_ -= std::min(nodeCount_, rows.order.size());
    announcedRows_ -= std::min(announcedRows_, static_cast<size_t>(rows.announced));
    if (current == node) continue;
    unsorted_.erase(current);
    freeFolderIds_.push_back(current->id);
    folders_[current->id].reset();
  }
  Rows& rows = node->rows;
  rows.order.Release();
  rows.nodes.clear();
  rows.nodes.shrink_to_fit();
  rows.moved.clear();
  rows.arrivals = 0;
  rows.announced = rows.sortedCount = rows.waitingEnd = 0;
  ++rows.generation;
}

void ColumnTreeModel::RemoveChildren(Node* node) {
  FolderNode* folder = FolderOf(node);
  if (folder == nullptr || folder->rows.order.empty()) return;
  // The views know just the announced rows, so the removal names those and waiting rows go
  // unmentioned.
  const int announced = folder->rows.announced;
  if (announced > 0) beginRemoveRows(IndexOf(folder), 0, announced - 1);
  // Pending parents below the folder, and the folder itself, go.
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                [this, folder](FolderNode* pendingNode) {
                                  for (Node* n = pendingNode; n != nullptr; n = ParentOf(n))
                                    if (n == folder) return true;
                                  return false;
                                }),
                 pending_.end());
  folder->rows.pending = false;
  unsorted_.erase(folder);
  // pending_ had to be filtered first: its test climbs through ParentOf, which needs the folders
  // that this call destroys.
  ReleaseChildren(folder);
  if (announced > 0) endRemoveRows();
}

void ColumnTreeModel::DeleteAllItems() {
  beginResetModel();
  ReleaseChildren(folders_[0].get());
  // The empty slots and the free ids go together, since an old id would index past the end of the
  // shortened list.
  folders_.resize(1);
  folders_.shrink_to_fit();
  freeFolderIds_.clear();
  folders_[0]->rows.pending = false;
  pending_.clear();
  unsorted_.clear();
  overrides_.clear();
  nodeCount_ = 0;
  announcedRows_ = 0;
  needsSort_ = false;
  if (announceTimer_ != nullptr) announceTimer_->stop();
  endResetModel();
}

// Takes effect at the next SortIfNeeded. Until then the stored keys belong to the old order, and
// RowOf falls back to its linear search where the binary one misses.
void ColumnTreeModel::SetSortOrder(int column, bool ascending) {
  sortColumn_ = column;
  ascending_ = ascending;
  needsSort_ = true;
  resortAll_ = true;
}

void ColumnTreeModel::SortIfNeeded() {
  if (!needsSort_) return;
  std::vector<FolderNode*> parents;
  if (resortAll_) {
    std::vector<FolderNode*> stack{folders_[0].get()};
    while (!stack.empty()) {
      FolderNode* node = stack.back();
      stack.pop_back();
      if (node->rows.order.empty()) continue;
      parents.push_back(node);
      for (const Row& row : node->rows.order)
        if (row.Folder()) stack.push_back(static_cast<FolderNode*>(NodeAt(node->rows, row)));
    }
  } else {
    parents.assign(unsorted_.begin(), unsorted_.end());
  }
  // A new order is shown at once; new rows when they may be, and then also
  // those that waited in parents without new rows.
  const bool announce = resortAll_ || MayAnnounce();
  if (announce && !resortAll_)
    for (FolderNode* node : pending_)
      if (unsorted_.count(node) == 0) parents.push_back(node);
  // Parents first, so that a folder whose row becomes visible here can have its own rows announced
  // in the same pass.
  for (FolderNode* node : ByDepth(parents)) SortChildren(node, resortAll_, announce);
  unsorted_.clear();
  needsSort_ = resortAll_ = false;
  if (!announce) ScheduleAnnouncement();
}

uint64_t ColumnTreeModel::SortKey(const Node& node) const {
  if (node.object == nullptr) return 0;
  // Turned so that the smaller key comes first: sizes and dates run upwards
  // when "ascending", texts downwards (B's text is compared with A's).
  if (sortColumn_ == kSize) {
    const uint64_t key = SizeSortKey(node.isFolder ? node.Folder()->totalSize : node.File()->size);
    // The complement reverses the order of unsigned keys: 5 < 9, but ~5 > ~9.
    return ascending_ ? key : ~key;
  }
  if (sortColumn_ == kDate) {
    // Folders share one date key, so among themselves they fall back to arrival order.
    const uint64_t key = DateSortKey(node.isFolder ? INT64_MAX : node.File()->time);
    return ascending_ ? key : ~key;
  }
  uint64_t key = 0;
  if (sortColumn_ == kName && !node.isFolder && !node.hasOverrides) {
    key = TextSortKey(LastElement(node.File()->GetPath()));
  } else {
    const QString text = ColumnText(node, sortColumn_);
    key = TextSortKey(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                          static_cast<size_t>(text.size())));
  }
  return ascending_ ? ~key : key;
}

// Different rows never tie, since arrival numbers differ within a folder. RowOf's binary search
// relies on that, and it makes the result of std::sort, which is not stable, definite.
bool ColumnTreeModel::TieLess(const Rows& rows, const Row& a, const Row& b) const {
  // Sizes and dates are whole in their keys; texts only begin there.
  if (sortColumn_ != kSize && sortColumn_ != kDate) {
    const int order = CompareRows(*NodeAt(rows, a), *NodeAt(rows, b));
    if (order != 0) return order < 0;
  }
  // Equal rows keep their arrival order.
  return a.Arrival() < b.Arrival();
}

// `places` are indexes below sortedCount and `end` is the end of the shown rows. Taking places 1
// and 3 out of A B C D E F leaves A C E F B D, and sortedCount drops from 6 to 4: the rest is
// still sorted, and the taken rows join the unsorted ones behind it.
void ColumnTreeModel::UnsortShownRows(Rows& rows, std::vector<size_t>& places, size_t end) {
  if (places.empty()) return;
  auto& order = rows.order;
  // One pass closes the gaps; the taken rows go to the end of [0, end).
  std::sort(places.begin(), places.end());
  std::vector<Row> taken;
  taken.reserve(places.size());
  auto write = order.begin() + static_cast<ptrdiff_t>(places[0]);
  for (size_t i = 0; i < places.size(); ++i) {
    taken.push_back(order[places[i]]);
    const size_t next = i + 1 < places.size() ? places[i + 1] : end;
    write = std::move(order.begin() + static_cast<ptrdiff_t>(places[i] + 1),
                      order.begin() + static_cast<ptrdiff_t>(next), write);
  }
  std::copy(taken.begin(), taken.end(), write);
  rows.sortedCount -= static_cast<int>(places.size());
}

void ColumnTreeModel::SortRun(Rows& rows, size_t first, size_t last) const {
  if (last - first < 2) return;
  std::sort(rows.order.begin() + static_cast<ptrdiff_t>(first),
            rows.order.begin() + static_cast<ptrdiff_t>(last),
            [this, &rows](const Row& a, const Row& b) { return RowLess(rows, a, b); });
}

// Both runs must be sorted already. For 10000 old rows, 100 new ones take the block path (3200 is
// not above 10000), 400 the full merge (12800 is). The block path in small: to bring 15 35 into 10
// 20 30 40, 40 moves to the end and 35 goes before it, then 20 30 move up and 15 takes their
// place.
void ColumnTreeModel::MergeRuns(Rows& rows, size_t first, size_t middle, size_t last) const {
  if (first == middle || middle == last) return;
  auto& order = rows.order;
  auto less = [this, &rows](const Row& a, const Row& b) { return RowLess(rows, a, b); };
  auto at = [&order](size_t i) { return order.begin() + static_cast<ptrdiff_t>(i); };
  if (!less(order[middle], order[middle - 1])) return;  // already in order
  const size_t sorted = middle - first;
  const size_t added = last - middle;
  if (added * 32 > sorted) {
    std::inplace_merge(at(first), at(middle), at(last), less);
    return;
  }
  // Few new rows among many: find each one's place by binary search and move
  // the rows between in blocks, from the end.
  std::vector<Row> fresh(at(middle), at(last));
  size_t end = last;
  size_t unplaced = middle;  // old rows [first, unplaced) not yet moved
  for (size_t i = added; i-- > 0;) {
    const size_t place =
        static_cast<size_t>(std::lower_bound(at(first), at(unplaced), fresh[i], less) - at(0));
    std::move_backward(at(place), at(unplaced), at(end));
    end -= unplaced - place;
    unplaced = place;
    order[--end] = fresh[i];
  }
}

// The new generation makes the cached row of each folder below this parent stale at once. Shown
// sorted folders get a fresh number here; the others are looked up by RowOf when asked.
void ColumnTreeModel::RenumberFolders(Rows& rows) const {
  ++rows.generation;
  // Folders sort first: their rows are known at once, and kept, since their
  // keys change while they are shown (UpdateFolderItem).
  for (int row = 0; row < rows.sortedCount && rows.order[static_cast<size_t>(row)].Folder(); ++row) {
    Rows& folder = static_cast<FolderNode*>(NodeAt(rows, rows.order[static_cast<size_t>(row)]))->rows;
    folder.rowInParent = row;
    folder.rowGeneration = rows.generation;
  }
}

// Brings one folder's rows in order. `order` has four parts: [0, sortedCount) shown and sorted, up
// to announced shown but unsorted, up to waitingEnd waiting and sorted, then new rows without a
// key. `whole` rekeys everything; otherwise just changed, new and unsorted rows are handled. With
// `announce` the waiting rows are first inserted at the end and a layout change then merges them
// in, so the views get one insertion instead of one for each gap. Without it they stay waiting and
// the folder is kept in pending_.
void ColumnTreeModel::SortChildren(FolderNode* node, bool whole, bool announce) {
  Rows& rows = node->rows;
  auto& order = rows.order;
  const size_t count = order.size();
  // Shown sorted rows whose key changed and that no longer fit between their neighbours.
  std::vector<size_t> outOfPlace;
  if (whole) {
    for (Row& row : order) row.SetKey(SortKey(*NodeAt(rows, row)));
    for (Node* changed : rows.moved) changed->moved = false;
    rows.moved.clear();
    // Everything counts as unsorted: shown rows are sorted from 0, waiting rows from announced.
    rows.sortedCount = 0;
    rows.waitingEnd = rows.announced;
  } else if (!rows.moved.empty()) {
    std::vector<size_t> shownPlaces;
    for (Node* changed : rows.moved) {
      // Looked up while the flag is still set, so RowOf does not search by a key the array does
      // not hold yet.
      const int row = RowOf(changed);
      changed->moved = false;
      if (row < 0) continue;
      order[static_cast<size_t>(row)].SetKey(SortKey(*changed));
      if (row < rows.sortedCount) {
        shownPlaces.push_back(static_cast<size_t>(row));
      } else if (row >= rows.announced && row < rows.waitingEnd) {
        rows.waitingEnd = row;  // sorted in again with the new rows
      }
    }
    rows.moved.clear();
    // When one of them no longer fits between its neighbours, all are taken
    // out and sorted in again (the rows left keep their order).
    const size_t sortedEnd = static_cast<size_t>(rows.sortedCount);
    for (const size_t place : shownPlaces) {
      const bool fits = (place == 0 || RowLess(rows, order[place - 1], order[place])) &&
                        (place + 1 >= sortedEnd || RowLess(rows, order[place], order[place + 1]));
      if (!fits) {
        outOfPlace = std::move(shownPlaces);
        break;
      }
    }
  }

  // Rows the views do not know yet: the new ones keyed, sorted and merged
  // into those waiting.
  const size_t newFirst = static_cast<size_t>(rows.waitingEnd);
  if (!whole)
    for (size_t i = newFirst; i < count; ++i) order[i].SetKey(SortKey(*NodeAt(rows, order[i])));
  SortRun(rows, newFirst, count);
  MergeRuns(rows, static_cast<size_t>(rows.announced), newFirst, count);
  rows.waitingEnd = static_cast<int>(count);
  // Waiting folders may have changed rows, so their cached numbers have to go even when nothing
  // shown moves.
  if (newFirst < count) RenumberFolders(rows);

  const size_t shown = static_cast<size_t>(rows.announced);
  const bool parentShown = node == Root() || RowOf(node) < Announced(ParentOf(node));
  const bool announceNow = announce && shown < count && parentShown;
  const bool reorder = whole || !outOfPlace.empty() || static_cast<size_t>(rows.sortedCount) < shown;
  // Nothing visible changes: no signals are sent, but the folder stays queued if rows wait.
  if (!announceNow && !reorder) {
    if (shown < count && !rows.pending) {
      rows.pending = true;
      pending_.push_back(node);
    }
    return;
  }
  const QModelIndex parentIndex = IndexOf(node);
  if (announceNow) {
    beginInsertRows(parentIndex, static_cast<int>(shown), static_cast<int>(count) - 1);
    announcedRows_ += count - shown;
    rows.announced = static_cast<int>(count);
    endInsertRows();
    sinceAnnouncement_.restart();
  } else if (shown < count && !rows.pending) {
    rows.pending = true;
    pending_.push_back(node);
  }
  const size_t visible = static_cast<size_t>(rows.announced);

  // The views learn of the change before any row moves: they read the rows
  // they keep (selection ranges) in the old order.
  emit layoutAboutToBeChanged({QPersistentModelIndex(parentIndex)}, QAbstractItemModel::VerticalSortHint);
  // A persistent index holds its row as well as its node; those below this folder are collected
  // now and given new rows after the sort.
  QModelIndexList moved;
  for (const QModelIndex& index : persistentIndexList())
    if (index.isValid() && ParentOf(NodeOf(index)) == node) moved.push_back(index);

  UnsortShownRows(rows, outOfPlace, shown);
  const size_t sorted = static_cast<size_t>(rows.sortedCount);
  // The shown unsorted rows (announced before any sort) are keyed here.
  if (!whole)
    for (size_t i = sorted; i < shown; ++i) order[i].SetKey(SortKey(*NodeAt(rows, order[i])));
  // Up to three sorted runs are joined. With 100 sorted, 104 shown and 110 visible, rows 100 to
  // 103 are sorted, merged with 104 to 109, and the result is merged into 0 to 99.
  SortRun(rows, sorted, shown);
  MergeRuns(rows, sorted, shown, visible);
  MergeRuns(rows, 0, sorted, visible);
  rows.sortedCount = static_cast<int>(visible);
  // Comes before the loop below, where RowOf would otherwise return the old cached rows of
  // folders.
  RenumberFolders(rows);

  QModelIndexList to;
  to.reserve(moved.size());
  for (const QModelIndex& index : moved) {
    const Node* child = NodeOf(index);
    to.push_back(MakeIndex(RowOf(child), index.column(), child));
  }
  // The two lists match entry by entry, and the change has to come before layoutChanged, after
  // which the views use their indexes again.
  changePersistentIndexList(moved, to);
  emit layoutChanged({QPersistentModelIndex(parentIndex)}, QAbstractItemModel::VerticalSortHint);
}

// Returns -1 for the root, for null and for a row not found. Folders keep the answer in
// rowInParent while the parent's generation stands; files are searched each time.
int ColumnTreeModel::RowOf(const Node* node) const {
  const FolderNode* parent = FolderOf(ParentOf(node));
  if (parent == nullptr) return -1;
  const Rows& rows = parent->rows;
  const FolderNode* folder = node->isFolder ? FolderOf(node) : nullptr;
  if (folder != nullptr && folder->rows.rowGeneration == rows.generation) return folder->rows.rowInParent;
  const auto& order = rows.order;
  auto at = [&order](int i) { return order.begin() + std::min<ptrdiff_t>(i, std::ssize(order)); };
  using Reverse = std::reverse_iterator<const Row*>;
  // Sorted rows are found by binary search (the order is total), unless the
  // row's key changed since; other rows are searched from the end.
  int found = -1;
  if (!node->moved) {
    // The probe's key comes from the node's present data. A hit counts only if the tagged arrival
    // matches too, so an outdated key leads to the linear search and not to a wrong row.
    const Row probe = PlaceOf(*node, SortKey(*node));
    auto less = [this, &rows](const Row& a, const Row& b) { return RowLess(rows, a, b); };
    for (const auto& [first, last] :
         {std::pair{0, rows.sortedCount}, std::pair{rows.announced, rows.waitingEnd}}) {
      const auto place = std::lower_bound(at(first), at(last), probe, less);
      if (place != at(last) && place->tagged == probe.tagged) {
        found = static_cast<int>(place - order.begin());
        break;
      }
    }
  }
  if (found < 0) {
    const uint32_t tagged = PlaceOf(*node).tagged;
    const auto place = std::find_if(Reverse(order.end()), Reverse(order.begin()),
                                    [tagged](const Row& row) { return row.tagged == tagged; });
    if (place == Reverse(order.begin())) return -1;
    found = static_cast<int>(Reverse(order.begin()) - place) - 1;
  }
  if (folder != nullptr) {
    folder->rows.rowInParent = found;
    folder->rows.rowGeneration = rows.generation;
  }
  return found;
}

// Folders come before files in either direction. Values are compared rather than subtracted, since
// a 64-bit difference does not fit an int.
int ColumnTreeModel::CompareRows(const Node& a, const Node& b) const {
  if (!a.isFolder && b.isFolder) return 1;
  if (a.isFolder && !b.isFolder) return -1;
  const int direction = ascending_ ? 1 : -1;
  if (sortColumn_ == kSize) {
    const uint64_t sa = a.isFolder ? a.Folder()->totalSize : a.File()->size;
    const uint64_t sb = b.isFolder ? b.Folder()->totalSize : b.File()->size;
    return direction * ThreeWay(sa<sb, sa> sb);
  }
  if (sortColumn_ == kDate) {
    const int64_t ta = a.isFolder ? INT64_MAX : a.File()->time;
    const int64_t tb = b.isFolder ? INT64_MAX : b.File()->time;
    return direction * ThreeWay(ta<tb, ta> tb);
  }
  // Text columns: B's text against A's, so ascending runs from Z to A.
  int order = 0;
  const bool plainNames = sortColumn_ == kName && !a.isFolder && !b.hasOverrides && !a.hasOverrides;
  if (plainNames) {
    const std::u16string_view na = LastElement(a.File()->GetPath()), nb = LastElement(b.File()->GetPath());
    order = nb.compare(na);
  } else if (sortColumn_ == kKind && !a.hasOverrides && !b.hasOverrides) {
    order = QString::compare(TypeOf(b).name, TypeOf(a).name, Qt::CaseSensitive);
  } else {
    order = QString::compare(ColumnText(b, sortColumn_), ColumnText(a, sortColumn_), Qt::CaseSensitive);
  }
  // Reduced to -1, 0 or 1 before the sign is turned, as negating the smallest int would overflow.
  // Ascending, a.txt against b.txt gives 1, so b.txt comes first.
  order = ThreeWay(order<0, order> 0);
  return ascending_ ? order : -order;
}

// A text set through SetColumnText wins over the object's own data. at() expects an entry for each
// node with hasOverrides set.
QString ColumnTreeModel::ColumnText(const Node& node, int column) const {
  if (node.hasOverrides) {
    const auto& texts = overrides_.at(&node);
    const auto found = texts.find(column);
    if (found != texts.end()) return found->second;
  }
  if (node.object == nullptr) return QString();
  switch (column) {
    case kName: {
      if (node.isFolder) {
        const CAbstractFolder* folder = node.Folder();
        return QStringLiteral("%1 (%2)")
            .arg(QString::fromStdU16String(std::u16string(LastElement(folder->path))))
            .arg(folder->fileCount);
      }
      return QString::fromStdU16String(std::u16string(LastElement(node.File()->GetPath())));
    }
    case kDate: {
      // A time of 0 shows as empty text rather than as a day in 1970.
      if (node.isFolder || node.File()->time == 0) return QString();
      const time_t seconds = static_cast<time_t>(node.File()->time);
      struct tm local {};
      if (localtime_r(&seconds, &local) == nullptr) return QString();
      char text[128];
      const size_t length = std::strftime(text, sizeof text, "%x %X", &local);
      return QString::fromLocal8Bit(text, static_cast<qsizetype>(length));
    }
    case kSize:
      return QString::fromStdU16String(
          FormatSizeText(node.isFolder ? node.Folder()->totalSize : node.File()->size));
    case kKind:
      return TypeOf(node).name;
    default:
      return QString();
  }
}

void ColumnTreeModel::SetColumnText(Node* node, int column, const QString& text) {
  if (node == nullptr || column < 0 || column >= kColumnCount) return;
  const QModelIndex index = IndexOf(node, column);  // found by its old text
  node->hasOverrides = true;
  overrides_[node][column] = text;
  if (index.isValid()) emit dataChanged(index, index, {Qt::DisplayRole});
  if (column == sortColumn_) MarkMoved(node);
}

// The MIME database is asked once for each lower-case extension. a.TXT is looked up as x.txt;
// .profile, whose dot is at 0, has the empty key. CompareRows holds two results at once, so the
// cache needs a container whose entries stay put when another is added.
const ColumnTreeModel::TypeInfo& ColumnTreeModel::TypeOf(const Node& node) const {
  QString key;
  QString name;
  if (node.isFolder) {
    key = QStringLiteral("/");
  } else {
    name = QString::fromStdU16String(std::u16string(LastElement(node.File()->GetPath())));
    const qsizetype dot = name.lastIndexOf(u'.');
    key = dot > 0 ? name.mid(dot + 1).toLower() : QString();
  }
  auto found = typeCache_.find(key);
  if (found != typeCache_.end()) return found->second;
  static const QMimeDatabase database;
  const QMimeType type =
      node.isFolder ? database.mimeTypeForName(QStringLiteral("inode/directory"))
                    : database.mimeTypeForFile(QStringLiteral("x.") + key, QMimeDatabase::MatchExtension);
  TypeInfo info;
  info.name = type.comment();
  info.icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
  return typeCache_.emplace(key, std::move(info)).first->second;
}

QIcon ColumnTreeModel::Icon(const Node& node) const { return TypeOf(node).icon; }

ColumnTreeModel::Node* ColumnTreeModel::NodeOf(const QModelIndex& index) const {
  // The id is the node's address with the folder mark in a bit that the address leaves clear; the
  // mark is masked off before use.
  return index.isValid() ? reinterpret_cast<Node*>(index.internalId() & ~kFolderTag) : nullptr;
}

QModelIndex ColumnTreeModel::MakeIndex(int row, int column, const Node* node, bool isFolder) const {
  return createIndex(row, column, reinterpret_cast<quintptr>(node) | (isFolder ? kFolderTag : 0));
}

// Invalid for the root, which the views do not see as a row, and for rows not yet announced, since
// an index at or beyond rowCount would break the model's contract.
QModelIndex ColumnTreeModel::IndexOf(const Node* node, int column) const {
  if (node == nullptr || node == folders_[0].get()) return QModelIndex();
  const int row = RowOf(node);
  if (row < 0 || row >= Announced(ParentOf(node))) return QModelIndex();
  return MakeIndex(row, column, node);
}

void ColumnTreeModel::SetHeaderText(int column, const QString& text) {
  if (column < 0 || column >= kColumnCount) return;
  headers_[column] = text;
  emit headerDataChanged(Qt::Horizontal, column, column);
}

QModelIndex ColumnTreeModel::index(int row, int column, const QModelIndex& parent) const {
  const FolderNode* owner = parent.isValid() ? FolderOf(NodeOf(parent)) : folders_[0].get();
  if (owner == nullptr || row < 0 || row >= owner->rows.announced || column < 0 || column >= kColumnCount)
    return QModelIndex();
  // Which rows are folders is known without reading the nodes (the view
  // asks for every shown row when it lays them out); a file's node is found
  // by its arrival.
  const Row& place = owner->rows.order[static_cast<size_t>(row)];
  return MakeIndex(row, column, NodeAt(owner->rows, place), place.Folder());
}

QModelIndex ColumnTreeModel::parent(const QModelIndex& child) const {
  const Node* up = ParentOf(NodeOf(child));
  if (up == nullptr || up == folders_[0].get()) return QModelIndex();
  // Children hang from column 0, matching rowCount, which gives 0 for other columns.
  return IndexOf(up, 0);
}

int ColumnTreeModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() && parent.column() != 0) return 0;
  return parent.isValid() ? Announced(NodeOf(parent)) : folders_[0]->rows.announced;
}

int ColumnTreeModel::columnCount(const QModelIndex&) const { return kColumnCount; }

bool ColumnTreeModel::hasChildren(const QModelIndex& parent) const {
  if (!parent.isValid()) return folders_[0]->rows.announced > 0;
  const Node* node = NodeOf(parent);
  // A folder shows its expand button before its children are added.
  return parent.column() == 0 && node != nullptr && IsFolder(parent);
}

QVariant ColumnTreeModel::data(const QModelIndex& index, int role) const {
  const Node* node = NodeOf(index);
  if (node == nullptr) return QVariant();
  switch (role) {
    case Qt::DisplayRole:
      return ColumnText(*node, index.column());
    case Qt::DecorationRole:
      return index.column() == kName ? QVariant(Icon(*node)) : QVariant();
    case Qt::ToolTipRole:
      if (node->isFolder) return QVariant();
      return QString::fromStdU16String(node->File()->errorText).left(79);
    case ObjectRole:
      // The object travels as an integer: a reader has to cast it back to a CAbstract pointer and
      // may not use it past the object's life.
      return QVariant::fromValue(reinterpret_cast<quintptr>(node->object));
    case IsFolderRole:
      return node->isFolder;
    default:
      return QVariant();
  }
}

// Files never have children: the view then skips asking for them while it
// lays out its rows.
Qt::ItemFlags ColumnTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  const Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  return IsFolder(index) ? flags : flags | Qt::ItemNeverHasChildren;
}

QVariant ColumnTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumnCount)
    return QVariant();
  return headers_[section];
}

}  // namespace qx
