// A sorted set of closed sector windows {first, last}: the places the
// lost-partition search probes sector by sector. Windows never overlap and
// never touch; inserting one merges it with every window it overlaps or
// touches.
//
// Not thread-safe; owned by one search.
#pragma once

#include <cstdint>
#include <vector>

namespace qx {

struct SectorWindow {
  uint64_t first = 0;
  uint64_t last = 0;
  bool operator==(const SectorWindow&) const = default;
};

class SectorRangeSet {
 public:
  // Sectors on each side of the sector a window is put around.
  static constexpr uint64_t kHalfWindow = 40960;

  struct FindResult {
    bool found;
    uint32_t index;  // the containing window, or where a window starting at the sector would go
  };

  // Binary search for the window that contains `sector`.
  FindResult Find(uint64_t sector) const;
  // Adds [first, last], merging; nothing happens when first > last.
  void Insert(uint64_t first, uint64_t last);
  // Adds the window of 81921 sectors around `sector` (clipped at sector 0).
  void AddWindowAround(uint64_t sector);
  void Clear();

  uint32_t count() const { return static_cast<uint32_t>(windows_.size()); }
  const std::vector<SectorWindow>& Windows() const { return windows_; }

 private:
  std::vector<SectorWindow> windows_;
};

}  // namespace qx
