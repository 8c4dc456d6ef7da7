// How analyzer events become record-store operations: an updated file or
// folder gets its live record (a folder new to the store is walked: its
// files recorded at once, its subfolders queued as events), a deletion moves
// the live record with its runs to "dead.db" (a folder's subfolders queued as
// deletions in turn), and the initial walk queues one walk event per
// configured folder.
//
// Every item found by a walk passes the volume's filter as event paths do;
// walks never follow links or leave the volume.
//
// Runs on the vault's queue, one call at a time.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "common/error/error_state.h"
#include "common/error/log_sink.h"
#include "platform/extents/extent_reader.h"
#include "platform/file/file.h"
#include "service/settings/volume_settings.h"
#include "service/store/record_store.h"
#include "service/vault/analyzer.h"
#include "service/vault/volume_geometry.h"

namespace qx::service {

inline constexpr const char* kRunsUnreadText =
    "The blocks of %s cannot be read; it is not recorded, and its deletion could not bring it back.";

// Where the record operations report the store's writes: a failed one with
// the event to record again later (the store kept its state from before the
// write), and each one that succeeded.
class StoreFailureSink {
 public:
  virtual ~StoreFailureSink() = default;
  // `what` says which write ("recording the deletion of /a"), `state` why.
  virtual void StoreFailed(const AnalyzerEvent& retry, const std::string& what, const ErrorState& state) = 0;
  virtual void StoreWritten() = 0;
};

// What the record operations need of their vault.
struct RecordContext {
  RecordStore& store;
  const VaultVolume& volume;
  const VolumeSettings* settings;
  AnalyzerQueue& analyzer;
  LogSink* log;
  // Console mode writes the trace lines ("insert entry ...", "remove
  // entry ...") to standard error; service mode logs them at debug.
  bool console;
  platform::FileSystem& files;
  platform::ExtentReader& extents;
  // Told of every store write; null: nobody listens (tests of the
  // operations alone).
  StoreFailureSink* failures = nullptr;
};

// The full path of a volume-relative path ("" is the root).
std::string FullPath(const VaultVolume& volume, const std::string& relative);

// Records an updated item whose attributes are `st` (from lstat). A file
// whose runs cannot be read gets no record (false, with the cause). A store
// write that fails is also reported to the context's sink.
[[nodiscard]] bool insertEntry__metadb(RecordContext& context, const AnalyzerEvent& event,
                                       const struct stat& st, ErrorState* state);
// Records the deletion of the event's path (nothing for a path never
// recorded). A failure is the store's and is reported to the sink too.
[[nodiscard]] bool removeEntry__metadb(RecordContext& context, const AnalyzerEvent& event, ErrorState* state);
// One walk event per configured folder, when the settings ask for protection
// and the walk has not finished before ("isUpdated" 0).
void startInitialWalk__metadb(RecordContext& context);
// One walk event per configured folder, unconditionally (the rescan).
void queueFolderWalks__metadb(RecordContext& context);

// After lost events: every live record whose item no longer exists is
// handled as deleted (files move to "dead.db" with their runs). Answers how
// many records were handled; a store that cannot be read fails the sweep
// (state set, reported to the sink).
size_t SweepVanished(RecordContext& context, ErrorState* state);

// The last-write time of "live.db" in Unix seconds, read by a no-follow stat
// of the file (the store may have closed its files while idle).
[[nodiscard]] bool retrieveLiveHandle__metadb(platform::FileSystem& files, const RecordStore& store,
                                              int64_t* modificationTime, ErrorState* state);

}  // namespace qx::service
