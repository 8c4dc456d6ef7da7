/*
 * Keeps the windows sorted and disjoint in one vector, so a binary search yields either the
 * containing window or the place to insert. AddWindowAround turns a sector into a range, and
 * Insert merges that range with its neighbours through two Find calls. An index from Find holds
 * only until the next change.
 */
#include "storage/partsearch/sector_range_set.h"

namespace qx {

SectorRangeSet::FindResult SectorRangeSet::Find(uint64_t sector) const {
  uint32_t lo = 0;
  uint32_t hi = count();
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (sector < windows_[mid].first)
      hi = mid;
    else if (sector <= windows_[mid].last)
      return {true, mid};
    else
      lo = mid + 1;
  }
  return {false, lo};
}

void SectorRangeSet::Insert(uint64_t first, uint64_t last) {
  if (first > last) return;
  FindResult left = Find(first);
  uint32_t i = left.index;
  uint64_t newFirst = first;
  if (left.found) {
    newFirst = windows_[i].first;
  } else if (i > 0 && windows_[i - 1].last + 1 == first) {
    --i;
    newFirst = windows_[i].first;
  }
  FindResult right = Find(last);
  uint32_t j = right.index;
  uint64_t newLast = last;
  if (right.found) {
    newLast = windows_[j].last;
    ++j;
  } else if (j < count() && last != UINT64_MAX && last + 1 == windows_[j].first) {
    newLast = windows_[j].last;
    ++j;
  }
  // Windows i up to but not including j are absorbed. With {10,20} and {30,40}, inserting 21..29
  // gives i = 0 and j = 2, leaving {10,40}.
  if (i == j) {
    windows_.insert(windows_.begin() + i, SectorWindow{newFirst, newLast});
    return;
  }
  windows_[i] = SectorWindow{newFirst, newLast};
  windows_.erase(windows_.begin() + i + 1, windows_.begin() + j);
}

void SectorRangeSet::AddWindowAround(uint64_t sector) {
  uint64_t first = sector >= kHalfWindow ? sector - kHalfWindow : 0;
  // Counted from the clipped start, so sector 63 still gets the full length, 0..81920.
  uint64_t last = first > UINT64_MAX - 2 * kHalfWindow ? UINT64_MAX : first + 2 * kHalfWindow;
  Insert(first, last);
}

void SectorRangeSet::Clear() {
  windows_.clear();
  windows_.shrink_to_fit();
}

}  // namespace qx
