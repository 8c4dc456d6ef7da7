#include "service/vault/record_events.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <vector>

#include "service/store/content_reader.h"
#include "service/vault/filter.h"
#include "service/vault/folder_walker.h"

namespace qx::service {
namespace {

void Trace(RecordContext& context, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Trace(RecordContext& context, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (context.console) {
    std::vfprintf(stderr, format, args);
  } else if (context.log != nullptr && context.log->isEnabled(LogLevel::Debug)) {
    context.log->writeFormatted(LogLevel::Debug, format, args);
  }
  va_end(args);
}

uint32_t NowSeconds() { return static_cast<uint32_t>(std::time(nullptr)); }

// The volume-relative path of a full path below the root.
std::string Relative(const VaultVolume& volume, const std::string& full) {
  const std::string& root = volume.root();
  if (root == "/") return full.substr(1);
  return full.size() > root.size() ? full.substr(root.size() + 1) : std::string();
}

bool Protected(RecordContext& context, const std::string& relative, bool isFolder) {
  FilterResult result;
  filterPath__filter(result, context.settings, isFolder, "/" + relative);
  return result.verdict != 0;
}

void ReportFailed(RecordContext& context, const AnalyzerEvent& retry, const std::string& what,
                  const ErrorState& state) {
  if (context.failures != nullptr) context.failures->StoreFailed(retry, what, state);
}

void ReportWritten(RecordContext& context) {
  if (context.failures != nullptr) context.failures->StoreWritten();
}

// A file whose runs cannot be read gets no record, so its deletion could
// not bring it back: that is said (warning, with the cause), unless the file
// is gone already, whose deletion follows.
void NoteRunsUnread(RecordContext& context, const std::string& relative, const ErrorState& state) {
  if (context.log == nullptr) return;
  const std::string full = FullPath(context.volume, relative);
  struct stat st;
  const platform::IoStatus status = context.files.LinkStatus(full, &st);
  if (status.error() == ENOENT || status.error() == ENOTDIR) return;
  writeLine__log(context.log, LogLevel::Warning, kRunsUnreadText, full.c_str());
  context.log->spellCause(LogLevel::Warning, state.cause);
}

// Steps 1 and 2 of an insertion: the record with its runs, put in "live.db".
// *storeFailed tells a failed put from runs that cannot be read.
bool PutRecord(RecordContext& context, const std::string& relative, bool isFolder, int64_t modificationTime,
               bool* wasNew, ErrorState* state, bool* storeFailed) {
  *storeFailed = false;
  LiveRecord record;
  record.kind = isFolder ? kLiveKindFolder : kLiveKindFile;
  record.modification_time = static_cast<uint32_t>(modificationTime);
  if (!isFolder) {
    // Size, time, runs and check all of the one file opened, not of
    // whatever the name held when the event was taken.
    MappedFile mapped;
    if (!MapRecordedFile(context.files, context.extents, FullPath(context.volume, relative),
                         context.volume.layout(), &mapped, state))
      return false;
    record.size = mapped.size;
    record.modification_time = static_cast<uint32_t>(mapped.modification_time);
    record.runs = std::move(mapped.runs);
    record.content_check = mapped.content_check;
  }
  *storeFailed = !context.store.Insert(SplitRecordPath("/" + relative), record, wasNew, state);
  return !*storeFailed;
}

// Files recorded per durable commit during a walk: one commit per file
// made the initial walk of a large folder take as many flushes as files.
constexpr size_t kInsertsPerCommit = 256;

// The walk of a folder new to the store, or of a walk event: files are
// recorded at once, subfolders become events of their own. A store failure
// ends the walk (the batch since the last commit is dropped by the store)
// and reports the folder's walk to be done again.
void WalkFolder(RecordContext& context, const AnalyzerEvent& event) {
  const AnalyzerEvent again{kEventUpdated | kEventItemSlot | kEventWalk, event.path, event.extra};
  const std::string what = "recording the files of /" + event.path;
  FolderWalker walker;
  size_t inserted = 0;
  bool failed = false;
  auto fail = [&](const ErrorState& cause) {
    failed = true;
    ReportFailed(context, again, what, cause);
  };
  ErrorState begun;
  if (!context.store.BeginInserts(&begun)) {
    fail(begun);
    return;
  }
  // A folder that cannot be enumerated is passed over (the callback hears
  // of it and goes on): the walk's own state says nothing of the store.
  ErrorState enumeration;
  (void)walkFolder__fs(
      walker, FullPath(context.volume, event.path),
      [&](const WalkEntry* entry, WalkCall call, bool* skip) {
        if (entry == nullptr) return true;  // a folder that cannot be read: the walk goes on
        const std::string relative = Relative(context.volume, entry->path);
        if (call == WalkCall::kFolderEntered) {
          *skip = true;
          addEvent__analyzer(context.analyzer, {event.flags, relative, event.extra});
        } else if (call == WalkCall::kFile && Protected(context, relative, false)) {
          bool wasNew = false;
          bool storeFailed = false;
          ErrorState put;
          // A file whose runs cannot be read gets no record; the walk goes on.
          if (!PutRecord(context, relative, false, entry->modificationTime, &wasNew, &put, &storeFailed)) {
            if (storeFailed) {
              fail(put);
              return false;
            }
            NoteRunsUnread(context, relative, put);
            return true;
          }
          if (++inserted % kInsertsPerCommit == 0) {
            ErrorState commit;
            if (!context.store.EndInserts(&commit)) {
              fail(commit);
              return false;
            }
            ReportWritten(context);
            if (!context.store.BeginInserts(&commit)) {
              fail(commit);
              return false;
            }
          }
        }
        return true;
      },
      &enumeration);
  ErrorState commit;
  if (!context.store.EndInserts(&commit)) {
    if (!failed) fail(commit);
    return;
  }
  if (!failed && inserted % kInsertsPerCommit != 0) ReportWritten(context);
}

}  // namespace

std::string FullPath(const VaultVolume& volume, const std::string& relative) {
  if (relative.empty()) return volume.root();
  return volume.root() == "/" ? "/" + relative : volume.root() + "/" + relative;
}

bool insertEntry__metadb(RecordContext& context, const AnalyzerEvent& event, const struct stat& st,
                         ErrorState* state) {
  const bool isFolder = S_ISDIR(st.st_mode);
  // The volume's root (a configured folder "/") has no record of its own.
  if (event.path.empty()) {
    if (isFolder) WalkFolder(context, event);
    return true;
  }
  bool wasNew = false;
  bool storeFailed = false;
  ErrorState local;
  ErrorState* put = state != nullptr ? state : &local;
  const bool ok = PutRecord(context, event.path, isFolder, st.st_mtime, &wasNew, put, &storeFailed);
  if (ok) ReportWritten(context);
  if (storeFailed) ReportFailed(context, event, "recording /" + event.path, *put);
  if (!ok && !storeFailed) NoteRunsUnread(context, event.path, *put);
  const bool walkClass = (event.flags & kEventClassMask) == kEventWalk;
  if (!walkClass)
    Trace(context, "insert entry /%s (rs:%d), %d, ana:%d\n", event.path.c_str(), ok ? 1 : 0,
          ok && !wasNew ? 1 : 0, static_cast<int>(event.flags & kEventClassMask));
  if (ok && isFolder && (wasNew || walkClass)) WalkFolder(context, event);
  return ok;
}

bool removeEntry__metadb(RecordContext& context, const AnalyzerEvent& event, ErrorState* state) {
  if (event.path.empty()) return true;  // the root is never recorded
  LiveKey key = SplitRecordPath("/" + event.path);
  ErrorState local;
  ErrorState* removal = state != nullptr ? state : &local;
  const std::string what = "recording the deletion of /" + event.path;
  // vfat matches names ignoring case: "rm readme.txt" deletes the file a
  // walk recorded as "README.TXT", and the event carries the name typed. A
  // lookup that fails must fail the deletion: going on under the typed name
  // would find no record and answer success, and the deletion of the
  // recorded file would be lost for good.
  if (context.volume.kind == VolumeKind::kFat) {
    LiveKey recorded;
    if (!context.store.ResolveIgnoringCase(key, &recorded, removal)) {
      Trace(context, "remove entry /%s (rs:0)\n", event.path.c_str());
      ReportFailed(context, event, what, *removal);
      return false;
    }
    key = std::move(recorded);
  }
  std::vector<std::string> subfolders;
  bool wrote = false;
  const bool ok = context.store.Remove(key, NowSeconds(), &subfolders, removal, &wrote);
  Trace(context, "remove entry /%s (rs:%d)\n", event.path.c_str(), ok ? 1 : 0);
  // The store keeps the live record of a deletion it could not record, so
  // the same event can be handled again later.
  if (!ok) ReportFailed(context, event, what, *removal);
  if (wrote) ReportWritten(context);
  for (const std::string& subfolder : subfolders)
    addEvent__analyzer(context.analyzer, {event.flags, subfolder.substr(1), event.extra});
  return ok;
}

void startInitialWalk__metadb(RecordContext& context) {
  const VolumeSettings* settings = context.settings;
  if (!context.store.is_open() || settings == nullptr || settings->is_active == 0 ||
      settings->is_updated != 0)
    return;
  queueFolderWalks__metadb(context);
}

void queueFolderWalks__metadb(RecordContext& context) {
  if (context.settings == nullptr) return;
  for (std::string folder : context.settings->folders) {
    while (!folder.empty() && folder.front() == '/') folder.erase(0, 1);
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    addEvent__analyzer(context.analyzer, {kEventInitialWalk, folder, 0});
  }
}

size_t SweepVanished(RecordContext& context, ErrorState* state) {
  std::vector<LiveKey> vanished;
  std::vector<BTree::LeafItem> items;
  uint32_t pages = 2;
  bool swapped = false;
  for (uint32_t page = 1; page < pages; ++page) {
    if (!context.store.ReadLeafPage(kLiveDbBit, page, &items, &pages, &swapped, state)) {
      // Flags 0: the sweep itself is to be done again.
      if (state != nullptr) ReportFailed(context, {}, "looking for vanished items in live.db", *state);
      return 0;
    }
    for (const BTree::LeafItem& item : items) {
      LiveKey key;
      ErrorState damaged;
      if (!DecodeLiveKey(item.key, swapped, &key, &damaged)) continue;
      const std::string relative = RecordStore::RecordPath(key).substr(1);
      struct stat st;
      const platform::IoStatus status = context.files.LinkStatus(FullPath(context.volume, relative), &st);
      if (status.error() == ENOENT || status.error() == ENOTDIR) vanished.push_back(std::move(key));
    }
  }
  size_t handled = 0;
  for (const LiveKey& key : vanished) {
    const std::string relative = RecordStore::RecordPath(key).substr(1);
    // A failure is reported (with this deletion to record again) by the
    // removal itself.
    ErrorState removal;
    if (removeEntry__metadb(context, {kEventDeleted | kEventItemSlot | kEventDelayed, relative, 0}, &removal))
      ++handled;
  }
  return handled;
}

bool retrieveLiveHandle__metadb(platform::FileSystem& files, const RecordStore& store,
                                int64_t* modificationTime, ErrorState* state) {
  const std::string path = store.hidden_folder() + "/live.db";
  struct stat st;
  const platform::IoStatus status = files.LinkStatus(path, &st);
  if (!status.ok()) {
    setErrno__cause(state, status.error());
    return false;
  }
  *modificationTime = st.st_mtime;
  return true;
}

}  // namespace qx::service
