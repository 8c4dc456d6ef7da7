// The column tree's sorting: each parent's new rows keyed, sorted and merged
// into the rows waiting to be announced, shown rows whose key changed put in
// place again, and the announcement of waiting rows with one layout change.
#include <QPersistentModelIndex>
#include <algorithm>
#include <climits>

#include "scancontrol/ui/column_tree_model.h"
#include "scancontrol/ui/column_tree_sort_key.h"
#include "storage/model/abstract_file.h"
#include "storage/model/abstract_folder.h"

namespace qx {
namespace {

int ThreeWay(bool less, bool greater) { return less ? -1 : (greater ? 1 : 0); }

// What the size and date columns sort by (a folder has no date: it sorts as
// the latest), one rule for the keys and the whole comparison.
uint64_t SizeOf(const ColumnTreeModel::Node& node) {
  return node.isFolder ? node.Folder()->totalSize : node.File()->size;
}
int64_t TimeOf(const ColumnTreeModel::Node& node) { return node.isFolder ? INT64_MAX : node.File()->time; }

}  // namespace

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
    const uint64_t key = SizeSortKey(SizeOf(node));
    return ascending_ ? key : ~key;
  }
  if (sortColumn_ == kDate) {
    const uint64_t key = DateSortKey(TimeOf(node));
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

bool ColumnTreeModel::TieLess(const Rows& rows, const Row& a, const Row& b) const {
  // Sizes and dates are whole in their keys; texts only begin there.
  if (sortColumn_ != kSize && sortColumn_ != kDate) {
    const int order = CompareRows(*NodeAt(rows, a), *NodeAt(rows, b));
    if (order != 0) return order < 0;
  }
  // Equal rows keep their arrival order.
  return a.Arrival() < b.Arrival();
}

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
    rows.sortedCount = 0;
    rows.waitingEnd = rows.announced;
  } else if (!rows.moved.empty()) {
    std::vector<size_t> shownPlaces;
    for (Node* changed : rows.moved) {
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
  if (newFirst < count) RenumberFolders(rows);

  const size_t shown = static_cast<size_t>(rows.announced);
  const bool announceNow = announce && shown < count && RowShown(node);
  const bool reorder = whole || !outOfPlace.empty() || static_cast<size_t>(rows.sortedCount) < shown;
  if (!announceNow && shown < count) MarkPending(node);
  if (!announceNow && !reorder) return;
  const QModelIndex parentIndex = IndexOf(node);
  if (announceNow) AnnounceRows(node, parentIndex);
  const size_t visible = static_cast<size_t>(rows.announced);

  // The views learn of the change before any row moves: they read the rows
  // they keep (selection ranges) in the old order.
  emit layoutAboutToBeChanged({QPersistentModelIndex(parentIndex)}, QAbstractItemModel::VerticalSortHint);
  QModelIndexList moved;
  for (const QModelIndex& index : persistentIndexList())
    if (index.isValid() && ParentOf(NodeOf(index)) == node) moved.push_back(index);

  UnsortShownRows(rows, outOfPlace, shown);
  const size_t sorted = static_cast<size_t>(rows.sortedCount);
  // The shown unsorted rows (announced before any sort) are keyed here.
  if (!whole)
    for (size_t i = sorted; i < shown; ++i) order[i].SetKey(SortKey(*NodeAt(rows, order[i])));
  SortRun(rows, sorted, shown);
  MergeRuns(rows, sorted, shown, visible);
  MergeRuns(rows, 0, sorted, visible);
  rows.sortedCount = static_cast<int>(visible);
  RenumberFolders(rows);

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

int ColumnTreeModel::CompareRows(const Node& a, const Node& b) const {
  if (!a.isFolder && b.isFolder) return 1;
  if (a.isFolder && !b.isFolder) return -1;
  const int direction = ascending_ ? 1 : -1;
  if (sortColumn_ == kSize) {
    const uint64_t sa = SizeOf(a), sb = SizeOf(b);
    return direction * ThreeWay(sa<sb, sa> sb);
  }
  if (sortColumn_ == kDate) {
    const int64_t ta = TimeOf(a), tb = TimeOf(b);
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

}  // namespace qx
