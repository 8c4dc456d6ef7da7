// TakenRuns: the blocks of a protected volume that something holds now or
// held after a deletion: the recorded runs of every live file, the runs of
// the service's own files in the hidden folder (the record store lives on
// the volume it protects, and when it grows it can take the blocks of files
// just deleted), and the runs of files deleted later than a given one. A
// dead record whose runs meet them no longer holds its file's bytes there:
// record enumeration sends it marked overwritten, so that it is never
// restored as if whole.
//
// Two files never hold a block at once, so of two dead records on one block
// the one deleted later was written after the other's deletion, into its
// blocks: the earlier one is overwritten. Deleted in the same second, which
// came first is unknown, and neither is marked.
//
// A live file that holds exactly the dead record's runs, with its size, and
// was last written no later than the deletion is the same data under
// another name (a rename, a second hard link, an editor's save that renamed
// its temporary file): the data is intact, and that overlap does not count;
// nor does a dead record with exactly the same runs and size (a file renamed
// twice, the record itself).
//
// Built and read on the vault's queue; no lock of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error/error_state.h"
#include "platform/extents/extent_reader.h"
#include "platform/file/file.h"
#include "service/store/record_store.h"
#include "service/store/records.h"
#include "service/store/run_reader.h"

namespace qx::service {

class TakenRuns {
 public:
  // Room for about this many records with one run each, so that the tables
  // are not grown (and copied) record by record.
  void Reserve(size_t records);
  // The runs of a live file as its record keeps them.
  void AddLive(const LiveRecord& record);
  // The runs of one of the service's own files.
  void AddServiceFile(const std::vector<Run>& runs);
  // The runs of a deleted file as its record keeps them.
  void AddDead(const DeadRecord& record);
  // Sorts what was added; call once before Overwrites.
  void Finish();
  // Whether any data run of `record` meets a run something else holds now.
  bool Overwrites(const DeadRecord& record) const;
  size_t size() const { return intervals_.size(); }
  // The bytes the tables hold (what an enumeration adds to the service).
  size_t bytes() const;

 private:
  // The tables are held for a whole enumeration of a volume's records, one
  // entry per record and one per run: they are kept small (16 bytes each).
  enum class Kind : uint8_t { kLive, kDead, kService };
  struct Owner {
    uint64_t sameness = 0;  // the runs and the size, hashed: equal for the same data
    uint32_t time = 0;      // live: last written; dead: deleted
    Kind kind = Kind::kLive;
  };
  // A run longer than 2^32 units is held as several pieces.
  struct Interval {
    uint64_t start = 0;
    uint32_t length = 0;
    uint32_t owner = 0;
    uint64_t end() const { return start + length; }
  };
  static_assert(sizeof(Owner) == 16 && sizeof(Interval) == 16);
  // The intervals are sorted by start; for each group of kGroup of them the
  // largest end among that group and all before it, which tells where a walk
  // back from a run's end can stop (at most a group's worth of intervals is
  // looked at in vain).
  static constexpr size_t kGroup = 16;
  void AddRuns(const std::vector<Run>& runs, uint32_t owner);

  std::vector<Owner> owners_;
  std::vector<Interval> intervals_;
  std::vector<uint64_t> groupMaxEnd_;
};

// Fills `taken` from the store's live and dead records (page by page) and
// from the runs of the regular files in the store's hidden folder. A page
// that cannot be read fails the whole (false with the cause: the caller
// cannot tell overwritten records then); a record that does not decode, or
// a service file whose runs cannot be read, is left out.
bool CollectTakenRuns(RecordStore& store, platform::FileSystem& files, platform::ExtentReader& extents,
                      const VolumeLayout& layout, TakenRuns* taken, ErrorState* state);

}  // namespace qx::service
