// The quick scan: The Sleuth Kit's directory walk with the walk callback, or
// the program's own walk for exFAT.
#include <cinttypes>
#include <cstring>

#include "common/error/log_sink.h"
#include "platform/text/text_codec.h"
#include "session/ui_bridge.h"
#include "session/walk_state.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/fsscan/found_file_builder.h"
#include "storage/fsscan/ui_callbacks.h"
#include "storage/fsscan/walked_folders.h"
#include "storage/image/folder_guard.h"
#include "storage/image/tsk_error.h"

namespace qx {

namespace {

// What the walk callback works with: what the worker handed the walk, and
// the walk's own bookkeeping.
struct WalkContext {
  CAbstractFileSystem* fs;
  WalkBatch* pending;
  UiBridge* bridge;
  uint64_t sizeLimit;  // files not smaller than this are not reported
  WalkedFolders* walked;
  uint64_t mostRows;          // see MostWalkRows
  uint64_t rows = 0;          // files this walk counted
  uint64_t foldersSkipped = 0;  // entries of folders walked already
  // The results folder of the last parent path: the library reports every
  // entry of a folder with the same parent path, so it is converted once.
  std::string lastParentPath;
  std::u16string lastFolder;
};

const std::u16string& FolderFor(WalkContext& walk, const char* parentPath) {
  const char* path = parentPath ? parentPath : "";
  if (walk.lastFolder.empty() || walk.lastParentPath != path) {
    walk.lastParentPath = path;
    walk.lastFolder = ResultsFolderOf(path);
  }
  return walk.lastFolder;
}

void PostPending(WalkContext& walk, int32_t count) {
  if (!walk.bridge) return;  // headless: everything stays in the pending batch
  walk.bridge->Post(UiShowWalkCount(static_cast<uint64_t>(count)));
  if (walk.pending->empty()) return;
  // The batch's storage comes back to this thread once the user-interface
  // thread has moved its files into the result; the walk goes on in a block
  // that came back earlier.
  std::shared_ptr<WalkBatch> batch = TakeWalkBatch();
  batch->files.swap(walk.pending->files);
  // A failed post destroys the callback and with it the batch and its files.
  walk.bridge->Post(UiAppendFoundBatch(std::move(batch)));
}

// The library descends into an entry after this callback when the entry's
// metadata says folder; the file record is this entry's own and is freed right
// after. A folder larger than the whole file system is damage, and opening it
// would keep the library busy beyond the reach of any stop request, so its
// type is cleared and the walk goes past it.
void KeepOutOfOversizedFolder(WalkContext& walk, TSK_FS_FILE* file, const char* parentPath) {
  if (FolderSizeIsPlausible(walk.fs->FsInfo(), file->meta)) return;
  writeProgramRecord__log(stderr,
                          "Quick scan: folder \"%s%s\" skipped: it claims %" PRId64
                          " bytes, more than the whole file system\n",
                          parentPath ? parentPath : "", file->name->name ? file->name->name : "",
                          static_cast<int64_t>(file->meta->size));
  file->meta->type = TSK_FS_META_TYPE_UNDEF;
}

// The library finds orphan files (for its "$OrphanFiles" folder, walked
// last) by the unallocated inodes that no name points to, and learns the
// named ones with a walk of the whole tree of its own, which reads a folder
// as often as entries reach it: on folders linked into a graph that second
// walk is exponential. This walk sees every name, so it hands the library
// that list and the library's own walk never runs.
void NoteNamedInode(WalkContext& walk, TSK_FS_FILE* file) {
  if (!file->meta || !(file->meta->flags & TSK_FS_META_FLAG_UNALLOC) || file->name->meta_addr == 0) return;
  tsk_list_add(&walk.fs->FsInfo()->list_inum_named, file->name->meta_addr);
}

// Each folder is walked once per scan (see WalkedFolders): an entry naming
// one walked already gets its type cleared like an oversized one, so the
// library does not descend into it again.
void KeepOutOfWalkedFolder(WalkContext& walk, TSK_FS_FILE* file) {
  if (!TSK_FS_IS_DIR_META(file->meta->type) || !file->name->name) return;
  if (std::strcmp(file->name->name, ".") == 0 || std::strcmp(file->name->name, "..") == 0) return;
  // The library never descends through a deleted name into a folder that
  // is allocated (its inode was reused): such an entry walks nothing.
  if (!(file->name->flags & TSK_FS_NAME_FLAG_ALLOC) && !(file->meta->flags & TSK_FS_META_FLAG_UNALLOC)) return;
  if (walk.walked->FirstVisit(file)) return;
  ++walk.foldersSkipped;
  file->meta->type = TSK_FS_META_TYPE_UNDEF;
}

TSK_WALK_RET_ENUM QuickScanWalkCallback(TSK_FS_FILE* file, const char* parentPath, void* context) {
  auto& walk = *static_cast<WalkContext*>(context);
  if (WalkStopRequested().load()) return TSK_WALK_STOP;
  if (!file || !file->meta || !file->name) return TSK_WALK_CONT;
  NoteNamedInode(walk, file);
  if (TSK_FS_IS_DIR_META(file->meta->type)) {
    KeepOutOfOversizedFolder(walk, file, parentPath);
    KeepOutOfWalkedFolder(walk, file);
    return TSK_WALK_CONT;
  }
  if (!IsRegularFileEntry(file)) return TSK_WALK_CONT;
  std::u16string name = Utf8ToUtf16(file->name->name ? file->name->name : "");
  if (name.empty()) return TSK_WALK_CONT;
  const std::u16string& folder = FolderFor(walk, parentPath);
  if (IsFileSystemOwnFile(walk.fs->FsInfo(), file, folder)) return TSK_WALK_CONT;
  bool deleted = IsDeletedEntry(file);
  CAbstractFileSystem& fs = *walk.fs;
  if (!KeepEntry(fs, deleted)) return TSK_WALK_CONT;

  int32_t count = ++fs.foundCount;
  if (++walk.rows > walk.mostRows) {
    writeProgramRecord__log(stderr, "Quick scan: more files than the volume can name; the walk stops here");
    return TSK_WALK_STOP;
  }
  if (WalkPostsAt(count)) PostPending(walk, count);

  std::unique_ptr<CAbstractFile> found = MakeFoundFile(fs, file, name, folder, deleted);
  if (HasReadableData(*found) && found->size < walk.sizeLimit) {
    fs.ConvertToDeviceSectors(*found->place);
    walk.pending->files.push_back(std::move(found));
  }
  return TSK_WALK_CONT;
}

}  // namespace

std::unique_ptr<WalkBatch> CAbstractFileSystem::QuickScan(const WalkReporting& reporting) {
  if (WalkStopRequested().load() || !fsInfo) return nullptr;
  if (fsInfo->ftype == TSK_FS_TYPE_EXFAT) {
    walkDepth = 0;
    std::vector<TSK_INUM_T> visited;
    return WalkFolder(u"\\", visited, fsInfo->root_inum);
  }

  uint64_t limit = reporting.sizeLimit;
  // No partition chosen (a headless scan of an image): the file system's own
  // size bounds what a real file can be.
  if (limit == 0) limit = static_cast<uint64_t>(fsInfo->block_count) * fsInfo->block_size;
  auto pending = std::make_unique<WalkBatch>();
  WalkedFolders walked(fsInfo);
  walked.FirstVisit(fsInfo->root_inum);
  WalkContext walk{this, pending.get(), reporting.bridge, limit, &walked, MostWalkRows(fsInfo), 0, 0, {}, {}};

  if (!FolderCanBeOpened(fsInfo, fsInfo->root_inum)) {
    writeProgramRecord__log(stderr, "Quick scan: the file system has no folder tree to walk");
    return pending;
  }
  int64_t rootSize = 0;
  if (!RootFolderSizeIsPlausible(fsInfo, &rootSize)) {
    // The same damage as KeepOutOfOversizedFolder's, at the top of the tree.
    writeProgramRecord__log(stderr,
                            "Quick scan: the root folder claims %" PRId64
                            " bytes, more than the whole file system; it is not walked\n",
                            rootSize);
    return pending;
  }

  // Made now, so that the library takes the list this walk fills as the
  // complete one (inode 0 names no file).
  if (fsInfo->list_inum_named == nullptr) tsk_list_add(&fsInfo->list_inum_named, 0);
  WalkRunning() = 1;
  CurrentWalkFileSystem() = this;
  // Allocated and unallocated names, recursively; HFS+ without its orphan
  // folder. (Bit 0x10 has no meaning to the library and is not passed.)
  int flags =
      TSK_FS_TYPE_ISHFS(fsInfo->ftype)
          ? (TSK_FS_DIR_WALK_FLAG_ALLOC | TSK_FS_DIR_WALK_FLAG_RECURSE | TSK_FS_DIR_WALK_FLAG_NOORPHAN)
          : (TSK_FS_DIR_WALK_FLAG_ALLOC | TSK_FS_DIR_WALK_FLAG_UNALLOC | TSK_FS_DIR_WALK_FLAG_RECURSE);
  if (tsk_fs_dir_walk(fsInfo, fsInfo->root_inum, static_cast<TSK_FS_DIR_WALK_FLAG_ENUM>(flags),
                      QuickScanWalkCallback, &walk) != 0 &&
      !WalkStopRequested().load())
    writeProgramRecord__log(stderr, "Quick scan walk ended early: %s", TskErrorText());
  tsk_error_reset();
  if (WalkStopRequested().load()) {
    // A walk cut short saw only some names: the library must not take them
    // for all of them later.
    tsk_list_free(fsInfo->list_inum_named);
    fsInfo->list_inum_named = nullptr;
  }
  WalkRunning() = 0;
  if (walk.foldersSkipped > 0)
    writeProgramRecord__log(stderr,
                            "Quick scan: %llu folder entries name folders walked already; they were not walked again",
                            static_cast<unsigned long long>(walk.foldersSkipped));
  return pending;
}

}  // namespace qx
