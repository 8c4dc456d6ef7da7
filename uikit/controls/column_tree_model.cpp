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

ColumnTreeModel::ColumnTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

// Objects are not touched here: the scan result may be gone already. Its
// owner empties the tree (DeleteAllItems) while the objects still live.
ColumnTreeModel::~ColumnTreeModel() = default;

ColumnTreeModel::Node* ColumnTreeModel::AddFoundItem(Node* parent, CAbstract* object) {
  Node* owner = parent != nullptr ? parent : &root_;
  const bool isFolder = dynamic_cast<CAbstractFolder*>(object) != nullptr;
  if (!isFolder && dynamic_cast<CAbstractFile*>(object) == nullptr) return nullptr;
  auto node = std::make_unique<Node>();
  node->object = object;
  node->isFolder = isFolder;
  node->parent = owner;
  node->row = static_cast<int>(owner->children.size());
  node->sequence = nextSequence_++;
  Node* added = node.get();
  owner->children.push_back(std::move(node));
  SetTreeItem(object, isFolder, added);
  ++nodeCount_;
  if (!owner->pending) {
    owner->pending = true;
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
    node->pending = false;
    const int count = static_cast<int>(node->children.size());
    if (count <= node->announced) continue;
    if (node != &root_ && node->row >= node->parent->announced) continue;  // announced with its parent
    beginInsertRows(IndexOf(node), node->announced, count - 1);
    node->announced = count;
    endInsertRows();
  }
}

void ColumnTreeModel::MarkForSort(Node* parent) {
  needsSort_ = true;
  unsorted_.insert(parent);
}

void ColumnTreeModel::UpdateFolderItem(CAbstractFolder* folder) {
  if (folder == nullptr || folder->treeItem == nullptr) return;
  Node* node = static_cast<Node*>(folder->treeItem);
  if (node->overrides) {
    node->overrides->erase(kName);
    node->overrides->erase(kSize);
  }
  const QModelIndex first = IndexOf(node, 0);
  if (first.isValid()) emit dataChanged(first, IndexOf(node, kSize), {Qt::DisplayRole});
  // Its size (or text) moved: its place among its siblings is to be found again.
  if (sortColumn_ == kSize || sortColumn_ == kName) {
    node->parent->sortedCount = 0;
    MarkForSort(node->parent);
  }
}

void ColumnTreeModel::DetachObjects(Node* node) {
  std::vector<Node*> stack{node};
  while (!stack.empty()) {
    Node* current = stack.back();
    stack.pop_back();
    for (auto& child : current->children) {
      SetTreeItem(child->object, child->isFolder, nullptr);
      unsorted_.erase(child.get());
      stack.push_back(child.get());
    }
  }
}

void ColumnTreeModel::RemoveChildren(Node* node) {
  if (node == nullptr || node->children.empty()) return;
  const int announced = node->announced;
  if (announced > 0) beginRemoveRows(IndexOf(node), 0, announced - 1);
  DetachObjects(node);
  size_t removed = 0;
  std::vector<Node*> stack{node};
  while (!stack.empty()) {
    Node* current = stack.back();
    stack.pop_back();
    for (auto& child : current->children) {
      ++removed;
      stack.push_back(child.get());
    }
  }
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                [node](Node* pendingNode) {
                                  for (Node* n = pendingNode; n != nullptr; n = n->parent)
                                    if (n->parent == node) return true;
                                  return false;
                                }),
                 pending_.end());
  node->children.clear();
  node->announced = 0;
  node->sortedCount = 0;
  node->pending = false;
  nodeCount_ -= removed;
  if (announced > 0) endRemoveRows();
}

void ColumnTreeModel::DeleteAllItems() {
  beginResetModel();
  DetachObjects(&root_);
  root_.children.clear();
  root_.announced = root_.sortedCount = 0;
  root_.pending = false;
  pending_.clear();
  unsorted_.clear();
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
      if (node->children.empty()) continue;
      SortChildren(node, true);
      for (auto& child : node->children)
        if (!child->children.empty()) stack.push_back(child.get());
    }
  } else {
    for (Node* node : unsorted_) SortChildren(node, false);
  }
  unsorted_.clear();
  needsSort_ = resortAll_ = false;
}

void ColumnTreeModel::SortChildren(Node* node, bool whole) {
  auto& children = node->children;
  const size_t count = children.size();
  size_t sorted = whole ? 0 : std::min<size_t>(static_cast<size_t>(node->sortedCount), count);
  if (sorted == count && !whole) return;
  const QModelIndex parentIndex = node == &root_ ? QModelIndex() : IndexOf(node);
  emit layoutAboutToBeChanged({QPersistentModelIndex(parentIndex)}, QAbstractItemModel::VerticalSortHint);
  QModelIndexList moved;
  for (const QModelIndex& index : persistentIndexList())
    if (index.isValid() && static_cast<Node*>(index.internalPointer())->parent == node)
      moved.push_back(index);
  std::vector<Node*> movedNodes;
  movedNodes.reserve(static_cast<size_t>(moved.size()));
  for (const QModelIndex& index : moved) movedNodes.push_back(static_cast<Node*>(index.internalPointer()));

  // A total order: equal rows keep their insertion order, so sorting the
  // new rows and merging them gives what one stable sort of all would.
  auto less = [this](const std::unique_ptr<Node>& a, const std::unique_ptr<Node>& b) {
    const int order = CompareRows(*a, *b);
    return order < 0 || (order == 0 && a->sequence < b->sequence);
  };
  std::sort(children.begin() + static_cast<ptrdiff_t>(sorted), children.end(), less);
  std::inplace_merge(children.begin(), children.begin() + static_cast<ptrdiff_t>(sorted), children.end(),
                     less);
  for (size_t i = 0; i < count; ++i) children[i]->row = static_cast<int>(i);
  node->sortedCount = static_cast<int>(count);

  QModelIndexList to;
  to.reserve(moved.size());
  for (qsizetype i = 0; i < moved.size(); ++i)
    to.push_back(createIndex(movedNodes[static_cast<size_t>(i)]->row, moved[i].column(),
                             movedNodes[static_cast<size_t>(i)]));
  changePersistentIndexList(moved, to);
  emit layoutChanged({QPersistentModelIndex(parentIndex)}, QAbstractItemModel::VerticalSortHint);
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
  const bool plainNames = sortColumn_ == kName && !a.isFolder && !b.overrides && !a.overrides;
  if (plainNames) {
    const std::u16string_view na = LastElement(a.File()->GetPath()), nb = LastElement(b.File()->GetPath());
    order = nb.compare(na);
  } else if (sortColumn_ == kKind && !a.overrides && !b.overrides) {
    order = QString::compare(TypeOf(b).name, TypeOf(a).name, Qt::CaseSensitive);
  } else {
    order = QString::compare(ColumnText(b, sortColumn_), ColumnText(a, sortColumn_), Qt::CaseSensitive);
  }
  order = ThreeWay(order<0, order> 0);
  return ascending_ ? order : -order;
}

QString ColumnTreeModel::ColumnText(const Node& node, int column) const {
  if (node.overrides) {
    const auto found = node.overrides->find(column);
    if (found != node.overrides->end()) return found->second;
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
  if (!node->overrides) node->overrides = std::make_unique<std::map<int, QString>>();
  (*node->overrides)[column] = text;
  const QModelIndex index = IndexOf(node, column);
  if (index.isValid()) emit dataChanged(index, index, {Qt::DisplayRole});
  if (column == sortColumn_) {
    node->parent->sortedCount = 0;
    MarkForSort(node->parent);
  }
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
  return index.isValid() ? static_cast<Node*>(index.internalPointer()) : nullptr;
}

QModelIndex ColumnTreeModel::IndexOf(const Node* node, int column) const {
  if (node == nullptr || node == &root_ || node->parent == nullptr) return QModelIndex();
  if (node->row >= node->parent->announced) return QModelIndex();
  return createIndex(node->row, column, const_cast<Node*>(node));
}

void ColumnTreeModel::SetHeaderText(int column, const QString& text) {
  if (column < 0 || column >= kColumnCount) return;
  headers_[column] = text;
  emit headerDataChanged(Qt::Horizontal, column, column);
}

QModelIndex ColumnTreeModel::index(int row, int column, const QModelIndex& parent) const {
  const Node* owner = parent.isValid() ? NodeOf(parent) : &root_;
  if (owner == nullptr || row < 0 || row >= owner->announced || column < 0 || column >= kColumnCount)
    return QModelIndex();
  return createIndex(row, column, owner->children[static_cast<size_t>(row)].get());
}

QModelIndex ColumnTreeModel::parent(const QModelIndex& child) const {
  const Node* node = NodeOf(child);
  if (node == nullptr || node->parent == nullptr || node->parent == &root_) return QModelIndex();
  return IndexOf(node->parent, 0);
}

int ColumnTreeModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() && parent.column() != 0) return 0;
  const Node* owner = parent.isValid() ? NodeOf(parent) : &root_;
  return owner == nullptr ? 0 : owner->announced;
}

int ColumnTreeModel::columnCount(const QModelIndex&) const { return kColumnCount; }

bool ColumnTreeModel::hasChildren(const QModelIndex& parent) const {
  if (!parent.isValid()) return root_.announced > 0;
  const Node* node = NodeOf(parent);
  // A folder shows its expand button before its children are added.
  return parent.column() == 0 && node != nullptr && (node->isFolder || node->announced > 0);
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

QVariant ColumnTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumnCount)
    return QVariant();
  return headers_[section];
}

}  // namespace qx
