#include "uikit/controls/column_tree_model.h"

#include <QMimeDatabase>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <ctime>

#include "storage/model/abstract_file.h"
#include "storage/model/abstract_folder.h"
#include "storage/text/size_text.h"

namespace qx {
namespace {

std::u16string_view LastElement(std::u16string_view path) {
  const size_t slash = path.find_last_of(u'\\');
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

int ThreeWay(bool less, bool greater) { return less ? -1 : (greater ? 1 : 0); }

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
// own entry: the node must stay small.
static_assert(sizeof(ColumnTreeModel::Node) <= 32);

ColumnTreeModel::ColumnTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

// Objects are not touched here: the scan result may be gone already. Its
// owner empties the tree (DeleteAllItems) while the objects still live.
ColumnTreeModel::~ColumnTreeModel() = default;

ColumnTreeModel::Node* ColumnTreeModel::NewNode() {
  constexpr size_t kChunk = 4096;
  if (freeNodes_ != nullptr) {
    Node* node = freeNodes_;
    freeNodes_ = node->parent;
    node->parent = nullptr;
    return node;
  }
  if (pool_.empty() || poolUsed_ == kChunk) {
    pool_.push_back(std::make_unique<Node[]>(kChunk));
    poolUsed_ = 0;
  }
  return &pool_.back()[poolUsed_++];
}

void ColumnTreeModel::FreeNode(Node* node) {
  if (node->hasOverrides) overrides_.erase(node);
  *node = Node();
  node->parent = freeNodes_;
  freeNodes_ = node;
}

ColumnTreeModel::Node* ColumnTreeModel::AddFoundItem(Node* parent, CAbstract* object) {
  Node* owner = parent != nullptr ? parent : &root_;
  if (owner != &root_ && !owner->isFolder) return nullptr;  // only folders have rows below them
  const bool isFolder = dynamic_cast<CAbstractFolder*>(object) != nullptr;
  if (!isFolder && dynamic_cast<CAbstractFile*>(object) == nullptr) return nullptr;
  if (!owner->rows) owner->rows = std::make_unique<Rows>();
  Rows& rows = *owner->rows;
  Node* added = NewNode();
  added->object = object;
  added->isFolder = isFolder;
  added->parent = owner;
  added->sequence = rows.arrivals++;
  if (isFolder) {
    added->rows = std::make_unique<Rows>();
    added->rows->rowInParent = static_cast<int>(rows.nodes.size());
    added->rows->rowGeneration = rows.generation;
  }
  rows.nodes.push_back(added);
  if (isFolder) ++rows.folderCount;
  SetTreeItem(object, isFolder, added);
  ++nodeCount_;
  if (!rows.pending) {
    rows.pending = true;
    pending_.push_back(owner);
  }
  if (!flushScheduled_) {
    flushScheduled_ = true;
    QTimer::singleShot(0, this, [this] { FlushPendingRows(); });
  }
  MarkForSort(owner);
  return added;
}

void ColumnTreeModel::FlushPendingRows() {
  flushScheduled_ = false;
  if (pending_.empty()) return;
  // Parents before their children, so every announced parent is known.
  auto depth = [](const Node* node) {
    int d = 0;
    for (; node->parent != nullptr; node = node->parent) ++d;
    return d;
  };
  std::vector<std::pair<int, Node*>> order;
  order.reserve(pending_.size());
  for (Node* node : pending_) order.emplace_back(depth(node), node);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  pending_.clear();
  for (const auto& [d, node] : order) {
    Rows& rows = *node->rows;
    rows.pending = false;
    const int count = static_cast<int>(rows.nodes.size());
    if (count <= rows.announced) continue;
    if (node != &root_ && RowOf(node) >= node->parent->Announced()) continue;  // announced with its parent
    beginInsertRows(IndexOf(node), rows.announced, count - 1);
    rows.announced = count;
    endInsertRows();
  }
}

void ColumnTreeModel::MarkForSort(Node* parent) {
  needsSort_ = true;
  unsorted_.insert(parent);
}

void ColumnTreeModel::MarkMoved(Node* node) {
  if (!node->moved) {
    node->moved = true;
    node->parent->rows->moved.push_back(node);
  }
  MarkForSort(node->parent);
}

void ColumnTreeModel::UpdateFolderItem(CAbstractFolder* folder) {
  if (folder == nullptr || folder->treeItem == nullptr) return;
  Node* node = static_cast<Node*>(folder->treeItem);
  if (node->hasOverrides) {
    auto& texts = overrides_[node];
    texts.erase(kName);
    texts.erase(kSize);
  }
  const QModelIndex first = IndexOf(node, 0);
  if (first.isValid()) emit dataChanged(first, IndexOf(node, kSize), {Qt::DisplayRole});
  // Its size (or text) changed: its place among its siblings is found again
  // when the new rows are sorted in.
  if (sortColumn_ == kSize || sortColumn_ == kName) MarkMoved(node);
}

void ColumnTreeModel::ReleaseChildren(Node* node) {
  if (!node->rows) return;
  std::vector<Node*> stack(node->rows->nodes.begin(), node->rows->nodes.end());
  while (!stack.empty()) {
    Node* current = stack.back();
    stack.pop_back();
    SetTreeItem(current->object, current->isFolder, nullptr);
    if (current->rows) {
      unsorted_.erase(current);
      stack.insert(stack.end(), current->rows->nodes.begin(), current->rows->nodes.end());
    }
    FreeNode(current);
    --nodeCount_;
  }
}

void ColumnTreeModel::RemoveChildren(Node* node) {
  if (node == nullptr || node->ChildCount() == 0) return;
  const int announced = node->rows->announced;
  if (announced > 0) beginRemoveRows(IndexOf(node), 0, announced - 1);
  // Pending parents below the node go with it.
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                [node](Node* pendingNode) {
                                  for (Node* n = pendingNode; n != nullptr; n = n->parent)
                                    if (n->parent == node) return true;
                                  return false;
                                }),
                 pending_.end());
  ReleaseChildren(node);
  Rows& rows = *node->rows;
  rows.nodes.clear();
  rows.nodes.shrink_to_fit();
  rows.moved.clear();
  rows.announced = rows.sortedCount = rows.folderCount = rows.sortedFolders = 0;
  rows.arrivals = 0;
  rows.pending = false;
  ++rows.generation;
  unsorted_.erase(node);
  if (announced > 0) endRemoveRows();
}

void ColumnTreeModel::DeleteAllItems() {
  beginResetModel();
  ReleaseChildren(&root_);
  root_.rows.reset();
  pending_.clear();
  unsorted_.clear();
  overrides_.clear();
  pool_.clear();
  poolUsed_ = 0;
  freeNodes_ = nullptr;
  nodeCount_ = 0;
  needsSort_ = false;
  endResetModel();
}

void ColumnTreeModel::SetSortOrder(int column, bool ascending) {
  sortColumn_ = column;
  ascending_ = ascending;
  needsSort_ = true;
  resortAll_ = true;
}

void ColumnTreeModel::SortIfNeeded() {
  if (!needsSort_) return;
  FlushPendingRows();
  if (resortAll_) {
    std::vector<Node*> stack{&root_};
    while (!stack.empty()) {
      Node* node = stack.back();
      stack.pop_back();
      if (node->ChildCount() == 0) continue;
      SortChildren(node, true);
      for (Node* child : node->rows->nodes)
        if (child->ChildCount() > 0) stack.push_back(child);
    }
  } else {
    for (Node* node : unsorted_) SortChildren(node, false);
  }
  unsorted_.clear();
  needsSort_ = resortAll_ = false;
}

bool ColumnTreeModel::Less(const Node* a, const Node* b) const {
  // A total order: equal rows keep their arrival order, so sorting the new
  // rows and merging them gives what one stable sort of all would.
  const int order = CompareRows(*a, *b);
  return order < 0 || (order == 0 && a->sequence < b->sequence);
}

void ColumnTreeModel::UnsortMovedRows(Rows& rows) {
  if (rows.moved.empty()) return;
  auto& nodes = rows.nodes;
  // Their places first (remembered rows: folders' are kept current), then
  // one pass that closes the gaps, then the taken rows after the new ones.
  std::vector<size_t> places;
  for (Node* node : rows.moved) {
    const int row = RowOf(node);
    node->moved = false;
    if (row >= 0 && row < rows.sortedCount) places.push_back(static_cast<size_t>(row));
  }
  rows.moved.clear();
  if (places.empty()) return;
  std::sort(places.begin(), places.end());
  std::vector<Node*> taken;
  taken.reserve(places.size());
  auto write = nodes.begin() + static_cast<ptrdiff_t>(places[0]);
  for (size_t i = 0; i < places.size(); ++i) {
    taken.push_back(nodes[places[i]]);
    const size_t next = i + 1 < places.size() ? places[i + 1] : nodes.size();
    write = std::move(nodes.begin() + static_cast<ptrdiff_t>(places[i] + 1),
                      nodes.begin() + static_cast<ptrdiff_t>(next), write);
  }
  std::copy(taken.begin(), taken.end(), write);
  rows.sortedCount -= static_cast<int>(places.size());
  rows.sortedFolders -= static_cast<int>(
      std::count_if(taken.begin(), taken.end(), [](const Node* node) { return node->isFolder; }));
}

void ColumnTreeModel::MergeNewRows(Rows& rows, size_t sorted) const {
  auto& nodes = rows.nodes;
  const size_t count = nodes.size();
  auto less = [this](const Node* a, const Node* b) { return Less(a, b); };
  std::sort(nodes.begin() + static_cast<ptrdiff_t>(sorted), nodes.end(), less);
  const size_t added = count - sorted;
  if (added == 0 || sorted == 0) return;
  // Few new rows among many: find each one's place by binary search and move
  // the rows between in blocks, from the end.
  if (added * 32 > sorted) {
    std::inplace_merge(nodes.begin(), nodes.begin() + static_cast<ptrdiff_t>(sorted), nodes.end(), less);
    return;
  }
  std::vector<Node*> fresh(nodes.begin() + static_cast<ptrdiff_t>(sorted), nodes.end());
  size_t end = count;
  size_t unplaced = sorted;  // old rows [0, unplaced) not yet moved
  for (size_t i = added; i-- > 0;) {
    const size_t place = static_cast<size_t>(
        std::lower_bound(nodes.begin(), nodes.begin() + static_cast<ptrdiff_t>(unplaced), fresh[i], less) -
        nodes.begin());
    std::move_backward(nodes.begin() + static_cast<ptrdiff_t>(place),
                       nodes.begin() + static_cast<ptrdiff_t>(unplaced),
                       nodes.begin() + static_cast<ptrdiff_t>(end));
    end -= unplaced - place;
    unplaced = place;
    nodes[--end] = fresh[i];
  }
}

void ColumnTreeModel::SortChildren(Node* node, bool whole) {
  Rows& rows = *node->rows;
  const size_t count = rows.nodes.size();
  if (!whole && rows.moved.empty() && static_cast<size_t>(rows.sortedCount) >= count) return;
  // The views learn of the change before any row moves: they read the rows
  // they keep (selection ranges) in the old order.
  const QModelIndex parentIndex = node == &root_ ? QModelIndex() : IndexOf(node);
  emit layoutAboutToBeChanged({QPersistentModelIndex(parentIndex)}, QAbstractItemModel::VerticalSortHint);
  QModelIndexList moved;
  for (const QModelIndex& index : persistentIndexList())
    if (index.isValid() && NodeOf(index)->parent == node) moved.push_back(index);

  if (whole) {
    for (Node* changed : rows.moved) changed->moved = false;
    rows.moved.clear();
    rows.sortedCount = 0;
  }
  UnsortMovedRows(rows);
  const size_t sorted = std::min<size_t>(static_cast<size_t>(rows.sortedCount), count);
  MergeNewRows(rows, sorted);
  rows.sortedCount = static_cast<int>(count);
  ++rows.generation;
  // Folders sort first: their rows are known at once, and kept, since their
  // keys change while they are shown (UpdateFolderItem).
  rows.sortedFolders = rows.folderCount;
  for (int row = 0; row < rows.folderCount; ++row) {
    Rows& folder = *rows.nodes[static_cast<size_t>(row)]->rows;
    folder.rowInParent = row;
    folder.rowGeneration = rows.generation;
  }

  QModelIndexList to;
  to.reserve(moved.size());
  for (const QModelIndex& index : moved) {
    const Node* child = NodeOf(index);
    to.push_back(MakeIndex(RowOf(child), index.column(), child));
  }
  changePersistentIndexList(moved, to);
  emit layoutChanged({QPersistentModelIndex(parentIndex)}, QAbstractItemModel::VerticalSortHint);
}

int ColumnTreeModel::RowOf(const Node* node) const {
  if (node == nullptr || node->parent == nullptr) return -1;
  const Rows& rows = *node->parent->rows;
  if (node->rows && node->rows->rowGeneration == rows.generation) return node->rows->rowInParent;
  const auto& nodes = rows.nodes;
  // Sorted rows are found by binary search (the order is total), unless the
  // row's key changed since; new rows are searched from the end.
  int found = -1;
  const auto sortedEnd = nodes.begin() + std::min<ptrdiff_t>(rows.sortedCount, std::ssize(nodes));
  if (!node->moved) {
    const auto at = std::lower_bound(nodes.begin(), sortedEnd, node,
                                     [this](const Node* a, const Node* b) { return Less(a, b); });
    if (at != sortedEnd && *at == node) found = static_cast<int>(at - nodes.begin());
  }
  if (found < 0) {
    const auto at = std::find(nodes.rbegin(), nodes.rend(), node);
    if (at == nodes.rend()) return -1;
    found = static_cast<int>(nodes.rend() - at) - 1;
  }
  if (node->rows) {
    node->rows->rowInParent = found;
    node->rows->rowGeneration = rows.generation;
  }
  return found;
}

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
  order = ThreeWay(order<0, order> 0);
  return ascending_ ? order : -order;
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
        return QStringLiteral("%1 (%2)")
            .arg(QString::fromStdU16String(std::u16string(LastElement(folder->path))))
            .arg(folder->fileCount);
      }
      return QString::fromStdU16String(std::u16string(LastElement(node.File()->GetPath())));
    }
    case kDate: {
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
  return index.isValid() ? reinterpret_cast<Node*>(index.internalId() & ~kFolderTag) : nullptr;
}

QModelIndex ColumnTreeModel::MakeIndex(int row, int column, const Node* node, bool isFolder) const {
  return createIndex(row, column, reinterpret_cast<quintptr>(node) | (isFolder ? kFolderTag : 0));
}

QModelIndex ColumnTreeModel::IndexOf(const Node* node, int column) const {
  if (node == nullptr || node == &root_ || node->parent == nullptr) return QModelIndex();
  const int row = RowOf(node);
  if (row < 0 || row >= node->parent->Announced()) return QModelIndex();
  return MakeIndex(row, column, node);
}

void ColumnTreeModel::SetHeaderText(int column, const QString& text) {
  if (column < 0 || column >= kColumnCount) return;
  headers_[column] = text;
  emit headerDataChanged(Qt::Horizontal, column, column);
}

QModelIndex ColumnTreeModel::index(int row, int column, const QModelIndex& parent) const {
  const Node* owner = parent.isValid() ? NodeOf(parent) : &root_;
  if (owner == nullptr || row < 0 || row >= owner->Announced() || column < 0 || column >= kColumnCount)
    return QModelIndex();
  // Which rows are folders is known without reading the nodes (the view
  // asks for every shown row when it lays them out): sorted folders come first.
  const Rows& rows = *owner->rows;
  const Node* node = rows.nodes[static_cast<size_t>(row)];
  const bool isFolder = row < rows.sortedFolders || (row >= rows.sortedCount && node->isFolder);
  return MakeIndex(row, column, node, isFolder);
}

QModelIndex ColumnTreeModel::parent(const QModelIndex& child) const {
  const Node* node = NodeOf(child);
  if (node == nullptr || node->parent == nullptr || node->parent == &root_) return QModelIndex();
  return IndexOf(node->parent, 0);
}

int ColumnTreeModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() && parent.column() != 0) return 0;
  const Node* owner = parent.isValid() ? NodeOf(parent) : &root_;
  return owner == nullptr ? 0 : owner->Announced();
}

int ColumnTreeModel::columnCount(const QModelIndex&) const { return kColumnCount; }

bool ColumnTreeModel::hasChildren(const QModelIndex& parent) const {
  if (!parent.isValid()) return root_.Announced() > 0;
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
