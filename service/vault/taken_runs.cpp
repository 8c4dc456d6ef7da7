/*
 * Works out whether the blocks of a deleted file have since been taken by something else.
 * CollectTakenRuns gathers the runs of live, dead and service files into one table and sorts it;
 * Overwrites then searches that table for one dead record at a time. Each interval points by index
 * to an owner, which holds what decides whether an overlap counts: the kind, a time and a hash of
 * the runs and size. Nothing may be added between Finish and Overwrites, since the order and the
 * group ends would be stale.
 */
#include "service/vault/taken_runs.h"

#include <algorithm>
#include <memory>

#include "platform/file/directory.h"

namespace qx::service {
namespace {

// The same data under another name has the same runs and the same size.
uint64_t Sameness(const std::vector<Run>& runs, uint64_t size) {
  // Bytes are taken from the low end by shifting, so the value does not depend on the machine's
  // byte order.
  uint64_t hash = 1469598103934665603ull;
  auto mix = [&hash](uint64_t value) {
    for (int i = 0; i < 8; ++i) {
      hash ^= (value >> (8 * i)) & 0xFF;
      hash *= 1099511628211ull;
    }
  };
  mix(runs.size());
  for (const Run& run : runs) {
    mix(run.start);
    mix(run.length);
  }
  mix(size);
  return hash;
}

// Past a run's last unit, at most the end of the 64-bit range.
uint64_t EndOf(const Run& run) {
  // Tested by subtraction because the sum could wrap: start UINT64_MAX - 1 with length 5 gives
  // UINT64_MAX, not 3.
  return run.start > UINT64_MAX - run.length ? UINT64_MAX : run.start + run.length;
}

}  // namespace

void TakenRuns::Reserve(size_t records) {
  owners_.reserve(records);
  intervals_.reserve(records);
}

size_t TakenRuns::bytes() const {
  return owners_.capacity() * sizeof(Owner) + intervals_.capacity() * sizeof(Interval) +
         groupMaxEnd_.capacity() * sizeof(uint64_t);
}

void TakenRuns::AddRuns(const std::vector<Run>& runs, uint32_t owner) {
  for (const Run& run : runs) {
    if (run.is_hole() || run.length == 0) continue;
    const uint64_t end = EndOf(run);
    for (uint64_t start = run.start; start < end;) {
      // With start 100 and length 2^32 + 5, the first piece has length 4294967295 and the second
      // starts at 4294967395 with length 6. Both carry the same owner.
      const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(end - start, UINT32_MAX));
      intervals_.push_back({start, length, owner});
      start += length;
    }
  }
}

void TakenRuns::AddLive(const LiveRecord& record) {
  if (record.kind != kLiveKindFile || record.runs.empty()) return;
  owners_.push_back({Sameness(record.runs, record.size), record.modification_time, Kind::kLive});
  AddRuns(record.runs, static_cast<uint32_t>(owners_.size() - 1));
}

void TakenRuns::AddServiceFile(const std::vector<Run>& runs) {
  Owner owner;
  owner.kind = Kind::kService;
  owners_.push_back(owner);
  AddRuns(runs, static_cast<uint32_t>(owners_.size() - 1));
}

void TakenRuns::AddDead(const DeadRecord& record) {
  if (record.runs.empty()) return;
  owners_.push_back({Sameness(record.runs, record.size), record.deletion_time, Kind::kDead});
  AddRuns(record.runs, static_cast<uint32_t>(owners_.size() - 1));
}

void TakenRuns::Finish() {
  std::sort(intervals_.begin(), intervals_.end(),
            [](const Interval& a, const Interval& b) { return a.start < b.start; });
  groupMaxEnd_.assign((intervals_.size() + kGroup - 1) / kGroup, 0);
  uint64_t largest = 0;
  for (size_t i = 0; i < intervals_.size(); ++i) {
    // The maximum carries over from group to group, so the group ends never decrease, and one at
    // or below a position rules out the earlier intervals too.
    largest = std::max(largest, intervals_[i].end());
    groupMaxEnd_[i / kGroup] = largest;
  }
}

bool TakenRuns::Overwrites(const DeadRecord& record) const {
  bool hashed = false;
  uint64_t sameness = 0;
  for (const Run& run : record.runs) {
    if (run.is_hole() || run.length == 0) continue;
    const uint64_t end = EndOf(run);
    // The intervals that begin before the run's end, walked back while one
    // of them (or one before them) may still reach past the run's start.
    size_t i = static_cast<size_t>(
        std::lower_bound(intervals_.begin(), intervals_.end(), end,
                         [](const Interval& interval, uint64_t value) { return interval.start < value; }) -
        intervals_.begin());
    // For a run covering 100 to 109 the search finds the first start of 110 or more, and the walk
    // goes down from there until a group end is 100 or less. An interval that ends too early is
    // skipped without ending the walk, because a longer one that starts before it may still
    // overlap.
    while (i > 0 && groupMaxEnd_[(i - 1) / kGroup] > run.start) {
      const Interval& interval = intervals_[--i];
      if (interval.end() <= run.start) continue;
      const Owner& owner = owners_[interval.owner];
      if (owner.kind == Kind::kService) return true;
      if (!hashed) {
        sameness = Sameness(record.runs, record.size);
        hashed = true;
      }
      const bool sameRuns = owner.sameness == sameness;
      // With a deletion at time 500, a live file with the same runs and size last written at 400
      // is passed over, while one written at 600, or one with other runs, marks the record
      // overwritten.
      if (owner.kind == Kind::kLive && !(sameRuns && owner.time <= record.deletion_time)) return true;
      if (owner.kind == Kind::kDead && !sameRuns && owner.time > record.deletion_time) return true;
    }
  }
  return false;
}

bool CollectTakenRuns(RecordStore& store, platform::FileSystem& files, platform::ExtentReader& extents,
                      const VolumeLayout& layout, TakenRuns* taken, ErrorState* state) {
  // Every record has a run or few; the service's files add a handful.
  taken->Reserve(static_cast<size_t>(store.live_files()) + store.dead_records() + 16);
  std::vector<BTree::LeafItem> items;
  uint32_t pages = 2;
  bool swapped = false;
  // The starting bound of 2 gets page 1 read; the read is given the bound to update, and page 0 is
  // never asked for.
  for (uint32_t page = 1; page < pages; ++page) {
    if (!store.ReadLeafPage(kLiveDbBit, page, &items, &pages, &swapped, state)) return false;
    for (const BTree::LeafItem& item : items) {
      LiveRecord record;
      ErrorState damaged;
      // A record that does not decode holds nothing we could compare.
      if (DecodeLiveRecord(item.value, swapped, &record, &damaged)) taken->AddLive(record);
    }
  }
  pages = 2;
  for (uint32_t page = 1; page < pages; ++page) {
    if (!store.ReadLeafPage(kDeadDbBit, page, &items, &pages, &swapped, state)) return false;
    for (const BTree::LeafItem& item : items) {
      DeadRecord record;
      ErrorState damaged;
      if (DecodeDeadRecord(item.key, item.value, swapped, &record, &damaged)) taken->AddDead(record);
    }
  }
  const std::string folder = store.hidden_folder();
  std::unique_ptr<platform::Directory> directory;
  std::vector<std::string> names;
  if (files.OpenDirectory(folder, &directory).ok() && directory->List(&names).ok()) {
    for (const std::string& name : names) {
      std::vector<Run> runs;
      ErrorState unread;
      // Not a regular file (refused by the reader), or gone meanwhile.
      if (ReadFileRuns(extents, folder + "/" + name, layout, &runs, &unread)) taken->AddServiceFile(runs);
    }
  }
  taken->Finish();
  return true;
}

}  // namespace qx::service
