/*
 * Keeps attributes in a vector in first-set order and finds them by key. Small maps are scanned;
 * larger ones get a hash index on their first lookup, which Set extends and Remove drops.
 */
#include "storage/model/attribute_map.h"

namespace qx {
namespace {
constexpr size_t kLinearSearchLimit = 16;
}

size_t AttributeMap::IndexOf(int16_t key) const {
  if (entries_.size() <= kLinearSearchLimit) {
    for (size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].first == key) return i;
    return entries_.size();
  }
  if (!index_) {
    index_ = std::make_unique<std::unordered_map<int16_t, uint32_t>>();
    for (size_t i = 0; i < entries_.size(); ++i) index_->emplace(entries_[i].first, static_cast<uint32_t>(i));
  }
  auto it = index_->find(key);
  return it == index_->end() ? entries_.size() : it->second;
}

void AttributeMap::Set(int16_t key, CVarObj value) {
  size_t i = IndexOf(key);
  if (i < entries_.size()) {
    entries_[i].second = std::move(value);
    return;
  }
  entries_.emplace_back(key, std::move(value));
  // The 17th entry is added without an index, because its lookup still saw 16 entries; the next
  // lookup builds one.
  if (index_) index_->emplace(key, static_cast<uint32_t>(entries_.size() - 1));
}

const CVarObj* AttributeMap::Find(int16_t key) const {
  size_t i = IndexOf(key);
  return i < entries_.size() ? &entries_[i].second : nullptr;
}

bool AttributeMap::Remove(int16_t key) {
  size_t i = IndexOf(key);
  if (i == entries_.size()) return false;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
  // Erasing shifts every later entry down by one, so the stored positions would be wrong.
  index_.reset();
  return true;
}

}  // namespace qx
