// AttributeMap: the typed attributes of a found file, CVarObj values keyed by a
// 16-bit number (see FoundFileAttr).
//
// Entries keep the order in which they were first set (and so the order of the
// file they were loaded from), which makes save -> load -> save byte-identical.
//
// Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "storage/model/var_obj.h"

namespace qx {

class AttributeMap {
 public:
  using Entry = std::pair<int16_t, CVarObj>;

  AttributeMap() = default;
  AttributeMap(const AttributeMap& other) : entries_(other.entries_) {}
  AttributeMap& operator=(const AttributeMap& other) {
    entries_ = other.entries_;
    index_.reset();
    return *this;
  }

  // Sets the value of `key`, replacing an earlier one in place.
  void Set(int16_t key, CVarObj value);
  // The value of `key`, or null.
  const CVarObj* Find(int16_t key) const;
  bool Remove(int16_t key);
  void Clear() {
    entries_.clear();
    index_.reset();
  }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }
  bool operator==(const AttributeMap& other) const { return entries_ == other.entries_; }

 private:
  size_t IndexOf(int16_t key) const;  // entries_.size() when absent

  std::vector<Entry> entries_;
  // Key -> position, built once a map grows past a few entries so that loading
  // a hostile file with many entries stays linear.
  mutable std::unique_ptr<std::unordered_map<int16_t, uint32_t>> index_;
};

}  // namespace qx
