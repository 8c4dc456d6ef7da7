/*
 * Keeps a tree of found files and folders and serves it to Qt views through the item model
 * interface. AddFoundItem stores a node and a place in the parent's tables, marks the parent as
 * pending and unsorted, and leaves a zero-delay timer to announce the batch or put it off. Views
 * are shown the first `announced` places of a parent, so index, rowCount and IndexOf stop at that
 * count while further rows wait behind it. Objects point back to their nodes through treeItem,
 * which NodeAt needs to get from a folder's place to its FolderNode. Removal therefore resolves
 * nodes first, then clears treeItem, then frees.
 */
#include "scancontrol/ui/column_tree_model.h"

#include <sys/mman.h>
#include <QMimeDatabase>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "storage/fsscan/content_verification.h"
#include "storage/model/abstract_file.h"
#include "storage/model/abstract_folder.h"
#include "storage/text/size_text.h"

namespace qx {
namespace {

// The casts are static, so `isFolder` must match the object's real type. AddFoundItem settles that
// with dynamic_cast and stores it in the node, and ReleaseChildren passes the stored flag back.
void SetTreeItem(CAbstract* object, bool isFolder, ColumnTreeNode* item) {
  if (object == nullptr) return;
  if (isFolder) {
    static_cast<CAbstractFolder*>(object)->treeItem = item;
  } else {
    static_cast<CAbstractFile*>(object)->treeItem = item;
  }
}

}  // namespace

namespace {

// One copy of the characters (no intermediate string).
QString FromView(std::u16string_view text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

}  // namespace

// The result is a view into the caller's characters and lives no longer than they do. `a\b.txt`
// gives `b.txt`, a path without a backslash comes back whole, and one that ends in a backslash
// gives an empty view.
std::u16string_view ColumnTreeModel::LastElement(std::u16string_view path) {
  const size_t slash = path.find_last_of(u'\\');
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

// Null for a folder. The root gives null here and from Folder(), as its object is null and its
// isFolder flag is not set.
CAbstractFile* ColumnTreeNode::File() const {
  return isFolder ? nullptr : static_cast<CAbstractFile*>(object);
}
CAbstractFolder* ColumnTreeNode::Folder() const {
  return isFolder ? static_cast<CAbstractFolder*>(object) : nullptr;
}

// A shown row costs its node, its place in the parent's order and the view's
// own entry: both must stay small.
static_assert(sizeof(ColumnTreeModel::Node) <= 16);
// Three 32-bit fields give 12 bytes. A single uint64_t key would, on common 64-bit platforms,
// align the struct to 8 and pad it to 16.
static_assert(sizeof(ColumnTreeModel::Row) <= 12);

namespace {
constexpr size_t kPage = 4096;
// Whole pages, rounded up: a mapping has room for its size over 12 rows,
// which end a few bytes short of its last page.
constexpr size_t PageCeil(size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }
}  // namespace

// Doubles the capacity, starting at 64 rows. With 12-byte rows the heap serves up to 65536 rows
// (786432 bytes); the next doubling would take 1572864 bytes, which passes kMapFromBytes, so the
// array moves into its mapping then. A failed allocation throws before data_ changes, which leaves
// the old rows intact. Pointers and references to rows may be invalid after a call.
void ColumnTreeModel::PlaceArray::Grow() {
  const size_t bytes = std::max<size_t>(64, capacity_ * 2) * sizeof(Row);
  void* grown = nullptr;
  if (bytes < kMapFromBytes) {
    grown = std::realloc(data_, bytes);
    if (grown == nullptr) throw std::bad_alloc();
    capacity_ = bytes / sizeof(Row);
  } else if (!mapped_) {
    // MAP_NORESERVE takes address space without setting swap aside for it, and the kernel supplies
    // a page when it is first written, so a reservation of 1 GiB costs little until rows fill it.
    grown = mmap(nullptr, kReserveBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                 -1, 0);
    if (grown == MAP_FAILED) throw std::bad_alloc();
    std::memcpy(grown, data_, size_ * sizeof(Row));
    std::free(data_);
    mapped_ = true;
    capacity_ = kReserveBytes / sizeof(Row);
    // Touch works from size_, which is unchanged by the move, so the count covers just the copied
    // rows: 65536 rows fill 192 pages exactly.
    touched_ = 0;
    data_ = static_cast<Row*>(grown);
    Touch();
    return;
  } else {
    // Past the reservation (rare): the mapping moves.
    const size_t reserved = PageCeil(capacity_ * sizeof(Row));
    // mremap needs the mapping's length, which capacity_ alone does not give: 89478485 rows take
    // 1073741820 bytes, 4 short of the 1 GiB mapped, and PageCeil restores them. touched_ stays
    // right because size_ does not change.
    grown = mremap(data_, reserved, reserved * 2, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) throw std::bad_alloc();
    capacity_ = reserved * 2 / sizeof(Row);
  }
  data_ = static_cast<Row*>(grown);
}

// Only keeps the count that MappedBytes reports; the pages themselves come in when push_back
// writes a row. Rounding up to a page means push_back calls this again only once the rows pass the
// end of the counted pages.
void ColumnTreeModel::PlaceArray::Touch() {
  const size_t inUse = PageCeil(size_ * sizeof(Row));
  touched_ = inUse;
}

void ColumnTreeModel::PlaceArray::Release() {
  if (mapped_) {
    // The length is rounded up for the same reason as in Grow, so that the last page is unmapped
    // with the rest.
    munmap(data_, PageCeil(capacity_ * sizeof(Row)));
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = capacity_ = touched_ = 0;
  mapped_ = false;
}

ColumnTreeModel::ColumnTreeModel(QObject* parent) : QAbstractItemModel(parent) {
  // The root takes number 0, which is also the default of id and parentId, and stays in this slot
  // for the model's whole life. Many methods read folders_[0] without a check.
  folders_.push_back(std::make_unique<FolderNode>());
}

// Objects are not touched here: the scan result may be gone already. Its
// owner empties the tree (DeleteAllItems) while the objects still live.
ColumnTreeModel::~ColumnTreeModel() = default;

size_t ColumnTreeModel::MappedBytes() const {
  size_t bytes = 0;
  for (const auto& folder : folders_) {
    // Numbers of removed folders leave null entries behind until NewFolder uses them again.
    if (folder != nullptr) bytes += folder->rows.order.MappedBytes();
  }
  return bytes;
}

// Takes the most recently freed number, or else the next one at the end: with 5 entries and none
// free, the new folder gets number 5. The caller checks kMaxFolders first and fills in the object,
// flag and parent.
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

// The root's isFolder flag is not set, hence the separate test for it. A folder's stub in its
// parent's table does have the flag but is no FolderNode, so the cast would be wrong for it: pass
// nodes that come from NodeAt or treeItem, not from Rows::At.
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

ColumnTreeModel::Node* ColumnTreeModel::NodeAt(const Rows& rows, const Row& row) const {
  Node* node = rows.At(row.Arrival());
  // A folder's stub leads to its node through the object's treeItem.
  return row.Folder() ? NodeOfHandle(static_cast<CAbstractFolder*>(node->object)->treeItem) : node;
}

ColumnTreeModel::Row ColumnTreeModel::PlaceOf(const Node& node, uint64_t key) {
  Row row;
  row.SetKey(key);
  row.tagged = node.sequence | (node.isFolder ? Row::kFolderBit : 0);
  return row;
}

// A folder gets two nodes with the same sequence: the stub in the parent's table and a FolderNode
// with rows of its own, which is the one returned and stored in treeItem. A null object fails both
// casts and adds nothing.
ColumnTreeModel::Node* ColumnTreeModel::AddFoundItem(Node* parent, CAbstract* object) {
  FolderNode* owner = parent != nullptr ? FolderOf(parent) : folders_[0].get();
  if (owner == nullptr) return nullptr;  // only folders have rows below them
  const bool isFolder = dynamic_cast<CAbstractFolder*>(object) != nullptr;
  if (!isFolder && dynamic_cast<CAbstractFile*>(object) == nullptr) return nullptr;
  Rows& rows = owner->rows;
  // Numbers run out at 2^31 rows below one folder and 2^29 folders: no row
  // is added rather than one that points at the wrong place.
  if (rows.arrivals >= Row::kFolderBit) return nullptr;
  if (isFolder && freeFolderIds_.empty() && folders_.size() >= kMaxFolders) return nullptr;
  const uint32_t arrival = rows.arrivals++;
  // Each chunk holds 4096 nodes: arrival 4095 is the last slot of chunk 0, and 4096 >> 12 = 1 asks
  // for a new chunk. Growing the outer vector moves just the chunk pointers, so node addresses
  // held in treeItem and in indexes stay valid.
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
    // The size before push_back is the row this folder is about to get. Storing the parent's
    // generation beside it marks the number as valid until the parent's rows move.
    folder->rows.rowInParent = static_cast<int>(rows.order.size());
    folder->rows.rowGeneration = rows.generation;
    added = folder;
  }
  rows.order.push_back(PlaceOf(*added));
  SetTreeItem(object, isFolder, added);
  ++nodeCount_;
  MarkPending(owner);
  if (!flushScheduled_) {
    flushScheduled_ = true;
    // Runs when control returns to the event loop, so rows added in one go share a single call.
    // flushScheduled_ keeps further rows from queuing more calls, and `this` as context drops the
    // call if the model is destroyed first.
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

// Depth is the number of ancestors: 0 for the root, 1 for a top-level folder. It is worked out
// once per node before sorting, and the stable sort keeps the given order among equals. The result
// is a copy, so callers may change pending_ while they walk it.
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
  for (const auto& entry : order) sorted.push_back(entry.second);
  return sorted;
}

void ColumnTreeModel::FlushPendingRows() {
  if (pending_.empty()) return;
  // Parents before their children, so every announced parent is known.
  const std::vector<FolderNode*> parents = ByDepth(pending_);
  // The list is emptied and each flag cleared before a parent is handled, because MarkPending
  // ignores a parent whose flag is still set and could not put it back for a later call.
  pending_.clear();
  for (FolderNode* node : parents) {
    Rows& rows = node->rows;
    rows.pending = false;
    if (static_cast<int>(rows.order.size()) <= rows.announced) continue;
    if (!RowShown(node)) {
      // Its parent's row waits: its own rows follow it later.
      MarkPending(node);
      continue;
    }
    AnnounceRows(node, IndexOf(node));
  }
}

void ColumnTreeModel::MarkPending(FolderNode* node) {
  if (node->rows.pending) return;
  node->rows.pending = true;
  pending_.push_back(node);
}

bool ColumnTreeModel::RowShown(const FolderNode* node) const {
  return node == folders_[0].get() || RowOf(node) < Announced(ParentOf(node));
}

// With 5000 rows announced and 7000 in the order, the views are told of rows 5000 to 6999.
// `announced` changes between begin and end because rowCount reads it, and Qt expects the new
// count by the time endInsertRows runs. `index` must be the parent's own index, invalid for the
// root.
void ColumnTreeModel::AnnounceRows(FolderNode* node, const QModelIndex& index) {
  Rows& rows = node->rows;
  const int count = static_cast<int>(rows.order.size());
  beginInsertRows(index, rows.announced, count - 1);
  announcedRows_ += static_cast<size_t>(count - rows.announced);
  rows.announced = count;
  rows.waitingEnd = std::max(rows.waitingEnd, count);
  endInsertRows();
  sinceAnnouncement_.restart();
}

// Small trees and a long enough queue pass at once; otherwise the pause grows with the shown rows.
// At the default 100 ns per row, 1000000 announced rows ask for 100 ms since the last
// announcement.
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
  // Starts the timer for the rest of the interval: 100 ms with 40 ms gone gives 60. An interval
  // that has already passed gives 0, so the timer fires on the next turn of the event loop.
  announceTimer_->start(static_cast<int>(std::max<int64_t>(0, interval - elapsed) / 1000000));
}

void ColumnTreeModel::AnnounceDue() {
  // The waiting rows of every parent, sorted and merged in: one layout.
  for (FolderNode* node : ByDepth(pending_)) SortChildren(node, false, true);
  // Drops the parents whose rows are all announced by now, and clears their flag so that
  // MarkPending can list them again. Those that still have waiting rows stay and start the timer
  // anew.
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
  // The flag keeps a node from entering the list twice, however often its key changes between two
  // sorts. The root has no parent and has returned already.
  if (!node->moved) {
    node->moved = true;
    parent->rows.moved.push_back(node);
  }
  MarkForSort(parent);
}

void ColumnTreeModel::UpdateFolderItem(CAbstractFolder* folder) {
  if (folder == nullptr || folder->treeItem == nullptr) return;
  Node* node = NodeOfHandle(folder->treeItem);
  if (node->hasOverrides) {
    // Dropping these texts lets ColumnText compute them from the folder again. The map entry stays
    // even when it is empty, because ColumnText calls at() for as long as hasOverrides is set.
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

// Walks the subtree with its own stack, so deep folders do not use up the call stack. `node`
// itself survives with empty rows. Callers take care of pending_, which may still hold folders
// freed here.
void ColumnTreeModel::ReleaseChildren(FolderNode* node) {
  std::vector<FolderNode*> stack{node};
  while (!stack.empty()) {
    FolderNode* current = stack.back();
    stack.pop_back();
    Rows& rows = current->rows;
    for (const Row& row : rows.order) {
      // Must come before treeItem is cleared, since NodeAt reads a folder's node from there.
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
    // Comes last for this folder: it destroys `current` together with the chunks that hold its
    // files' nodes.
    folders_[current->id].reset();
  }
  Rows& rows = node->rows;
  rows.order.Release();
  rows.nodes.clear();
  rows.nodes.shrink_to_fit();
  rows.moved.clear();
  rows.arrivals = 0;
  rows.announced = rows.sortedCount = rows.waitingEnd = 0;
  // Makes row numbers cached under the old generation invalid.
  ++rows.generation;
}

void ColumnTreeModel::RemoveChildren(Node* node) {
  FolderNode* folder = FolderOf(node);
  if (folder == nullptr || folder->rows.order.empty()) return;
  const int announced = folder->rows.announced;
  // The views hear of the removal while the rows still exist, and just of those they know; a
  // folder with waiting rows alone is emptied without signals.
  if (announced > 0) beginRemoveRows(IndexOf(folder), 0, announced - 1);
  // Pending parents below the folder, and the folder itself, go.
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                [this, folder](FolderNode* pendingNode) {
                                  // Climbs through ParentOf, which needs the folders alive, so
                                  // this filter has to run before ReleaseChildren.
                                  for (Node* n = pendingNode; n != nullptr; n = ParentOf(n))
                                    if (n == folder) return true;
                                  return false;
                                }),
                 pending_.end());
  folder->rows.pending = false;
  unsorted_.erase(folder);
  ReleaseChildren(folder);
  if (announced > 0) endRemoveRows();
}

void ColumnTreeModel::DeleteAllItems() {
  beginResetModel();
  ReleaseChildren(folders_[0].get());
  folders_.resize(1);
  folders_.shrink_to_fit();
  // Numbering starts again after the root. An old free number would make NewFolder write past the
  // end of the shortened folders_. A flush that is already queued does no harm: it finds pending_
  // empty or handles the rows added since.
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
        return QStringLiteral("%1 (%2)").arg(FromView(LastElement(folder->path))).arg(folder->fileCount);
      }
      return FromView(LastElement(node.File()->GetPath()));
    }
    case kDate: {
      // A time of 0 counts as unknown and shows as empty text, as does a time that localtime_r
      // cannot convert.
      if (node.isFolder || node.File()->time == 0) return QString();
      const time_t seconds = static_cast<time_t>(node.File()->time);
      struct tm local {};
      if (localtime_r(&seconds, &local) == nullptr) return QString();
      char text[128];
      // %x and %X follow the C locale settings of the process, so the bytes are decoded as local
      // 8-bit text. If the text does not fit, strftime returns 0 and the cell stays empty.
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
  // A row that still waits has no valid index: its text is stored without a signal and read once
  // the row is shown.
  if (index.isValid()) emit dataChanged(index, index, {Qt::DisplayRole});
  if (column == sortColumn_) MarkMoved(node);
}

const ColumnTreeModel::TypeInfo& ColumnTreeModel::TypeOf(const Node& node) const {
  // The key is the extension in lower case, made on the stack when it is
  // short and ASCII (the cache is then read without allocating).
  std::u16string_view key = u"/";
  char16_t lower[32];
  std::u16string longKey;
  if (!node.isFolder) {
    const std::u16string_view name = LastElement(node.File()->GetPath());
    const size_t dot = name.find_last_of(u'.');
    // Only the part after the last dot counts, and a leading dot does not start an extension:
    // `a.tar.GZ` gives `GZ`, `.profile` gives none.
    const std::u16string_view extension =
        dot == std::u16string_view::npos || dot == 0 ? std::u16string_view() : name.substr(dot + 1);
    // An extension of more than 32 characters skips the loop, so `lower` cannot overflow. It goes
    // through QString below, as one with non-ASCII letters does.
    bool ascii = extension.size() <= std::size(lower);
    for (size_t i = 0; ascii && i < extension.size(); ++i) {
      const char16_t c = extension[i];
      ascii = c < 0x80;
      lower[i] = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
    }
    if (ascii) {
      key = std::u16string_view(lower, extension.size());
    } else {
      longKey = FromView(extension).toLower().toStdU16String();
      key = longKey;
    }
  }
  auto found = typeCache_.find(key);
  if (found != typeCache_.end()) return found->second;
  static const QMimeDatabase database;
  const QMimeType type =
      node.isFolder ? database.mimeTypeForName(QStringLiteral("inode/directory"))
                    : database.mimeTypeForFile(QStringLiteral("x.") + FromView(key), QMimeDatabase::MatchExtension);
  TypeInfo info;
  info.name = type.comment();
  info.icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
  // The key is copied here because the view points at locals. References to unordered_map elements
  // survive a rehash, so the returned one stays good as the cache grows.
  return typeCache_.emplace(std::u16string(key), std::move(info)).first->second;
}

QIcon ColumnTreeModel::Icon(const Node& node) const { return TypeOf(node).icon; }

// Takes off the folder tag that MakeIndex put into the low bit, which is free because nodes are
// aligned to more than one byte. Without the mask a folder's address would be off by one.
ColumnTreeModel::Node* ColumnTreeModel::NodeOf(const QModelIndex& index) const {
  return index.isValid() ? reinterpret_cast<Node*>(index.internalId() & ~kFolderTag) : nullptr;
}

QModelIndex ColumnTreeModel::MakeIndex(int row, int column, const Node* node, bool isFolder) const {
  return createIndex(row, column, reinterpret_cast<quintptr>(node) | (isFolder ? kFolderTag : 0));
}

// An invalid index has two meanings here: the root, which is how Qt names the top level, or a row
// that is not announced. Callers that emit signals check for the second.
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
  // Rows of the top level return an invalid index, as Qt expects. Other parents are given in
  // column 0, the one column that rowCount lets have children.
  if (up == nullptr || up == folders_[0].get()) return QModelIndex();
  return IndexOf(up, 0);
}

int ColumnTreeModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() && parent.column() != 0) return 0;
  // Counts announced rows, not stored ones: a count that included waiting rows would change
  // without a beginInsertRows.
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
      // The note is cut to its first 79 characters.
      return QString::fromStdU16String(RecoveredFileNote(*node->File())).left(79);
    case ObjectRole:
      // The object's address travels as a number. The receiver has to cast it back and may use it
      // only while the object lives.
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
