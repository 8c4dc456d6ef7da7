// ChangeWatcher: tells a protected volume's vault which items changed below
// the folders it protects. The inotify implementation watches each folder of
// those subtrees (a configured folder that does not exist yet through its
// nearest existing ancestor) and keeps the watches right as folders are made,
// moved and removed; fanotify could stand behind the same interface.
//
// Records name items relative to the watcher's root, '/' separated, without a
// leading '/'. The five actions are those of the vault's event filter:
// added, removed, modified, old name and new name of a rename (a move out of
// the watched folders is a removal, a move in an addition).
//
// The handler runs on the watcher's own thread, one batch at a time, and
// should hand the batch on (post it to the vault's queue). Close() returns
// only when no handler call runs or will run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file/io_status.h"

namespace qx::platform {

enum class ChangeAction : uint32_t {
  kAdded = 1,
  kRemoved = 2,
  kModified = 3,
  kRenamedOld = 4,
  kRenamedNew = 5,
};

struct ChangeRecord {
  ChangeAction action = ChangeAction::kModified;
  std::string path;
  bool isFolder = false;
  bool operator==(const ChangeRecord&) const = default;
};

struct ChangeBatch {
  std::vector<ChangeRecord> records;
  // Events were lost (the kernel's queue overflowed): the owner rescans.
  bool overflow = false;
  // The watcher ended (its file system was unmounted, or reading failed with
  // `error`); no further batch follows.
  bool ended = false;
  int error = 0;
  // Folders that could not be watched (the watch limit); they stay
  // unmonitored until the next opening.
  std::vector<std::string> unwatched;
};

class ChangeWatcher {
 public:
  using Handler = std::function<void(ChangeBatch&& batch)>;
  virtual ~ChangeWatcher() = default;
  // Starts watching `scopes` (folders relative to `root`; "" is the root
  // itself). The first batch may already report unwatched folders.
  virtual IoStatus Open(const std::string& root, const std::vector<std::string>& scopes, Handler handler) = 0;
  // Stops; no handler call runs after it returned. Open may follow again.
  virtual void Close() = 0;
};

std::unique_ptr<ChangeWatcher> MakeInotifyWatcher();

// What makes the watchers of the vaults (tests hand in fakes).
using ChangeWatcherFactory = std::function<std::unique_ptr<ChangeWatcher>()>;

}  // namespace qx::platform
