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
};

// The full path of a volume-relative path ("" is the root).
std::string FullPath(const VaultVolume& volume, const std::string& relative);

// Records an updated item whose attributes are `st` (from lstat). A file
// whose runs cannot be read gets no record (false, with the cause).
bool insertEntry__metadb(RecordContext& context, const AnalyzerEvent& event, const struct stat& st,
                         ErrorState* state);
// Records the deletion of the event's path (nothing for a path never
// recorded).
bool removeEntry__metadb(RecordContext& context, const AnalyzerEvent& event, ErrorState* state);
// One walk event per configured folder, when the settings ask for protection
// and the walk has not finished before ("isUpdated" 0).
void startInitialWalk__metadb(RecordContext& context);
// One walk event per configured folder, unconditionally (the rescan).
void queueFolderWalks__metadb(RecordContext& context);

// After lost events: every live record whose item no longer exists is
// handled as deleted (files move to "dead.db" with their runs). Answers how
// many records were handled.
size_t SweepVanished(RecordContext& context, ErrorState* state);

// The last-write time of "live.db" in Unix seconds, read by a no-follow stat
// of the file (the store may have closed its files while idle).
bool retrieveLiveHandle__metadb(platform::FileSystem& files, const RecordStore& store,
                                int64_t* modificationTime, ErrorState* state);

}  // namespace qx::service
