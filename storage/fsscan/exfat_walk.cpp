// The program's own recursive walk, used for exFAT: folder by folder through
// The Sleuth Kit's folder records, bounded in depth and path length, with the
// folders on the way down remembered so that a loop of folders ends.
#include <algorithm>

#include "common/error/log_sink.h"
#include "platform/text/text_codec.h"
#include "session/walk_state.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/fsscan/found_file_builder.h"
#include "storage/fsscan/walked_folders.h"
#include "storage/image/folder_guard.h"
#include "storage/image/tsk_error.h"
#include "storage/text/path_helpers.h"

namespace qx {

namespace {

constexpr int32_t kMaxWalkDepth = 255;
constexpr size_t kMaxWalkPathLength = 2000;
// A folder claiming more than this is damaged; walking it would read
// garbage for a long time.
constexpr uint64_t kMaxFolderBytes = 0x8000000;

struct DepthGuard {
  explicit DepthGuard(int32_t& depth) : depth_(depth) { ++depth_; }
  ~DepthGuard() { --depth_; }
  int32_t& depth_;
};

struct FolderCloser {
  void operator()(TSK_FS_DIR* folder) const { tsk_fs_dir_close(folder); }
};
struct FileCloser {
  void operator()(TSK_FS_FILE* file) const { tsk_fs_file_close(file); }
};

}  // namespace

std::unique_ptr<WalkBatch> CAbstractFileSystem::WalkFolder(const std::u16string& folderPath,
                                                           std::vector<TSK_INUM_T>& visited,
                                                           TSK_INUM_T folderAddress) {
  const int32_t depthBefore = walkDepth;
  DepthGuard depth(walkDepth);
  if (depthBefore == 0 && fsInfo) {
    walkRows_ = 0;
    walkedFolders_ = std::make_unique<WalkedFolders>(fsInfo);
    walkedFolders_->FirstVisit(folderAddress);
  }
  if (depthBefore >= kMaxWalkDepth || folderPath.size() > kMaxWalkPathLength) {
    writeProgramRecord__log(stderr, "Possible infinite loop, break folder search...");
    return nullptr;
  }
  if (WalkStopRequested().load()) {
    writeProgramRecord__log(stderr, "Stopped by user");
    return nullptr;
  }
  if (!fsInfo) return nullptr;
  if (!FolderCanBeOpened(fsInfo, folderAddress)) {
    fprintf(stderr, "Error opening directory: %llu\nnot a folder of the file system's tree\n",
            static_cast<unsigned long long>(folderAddress));
    return nullptr;
  }

  std::unique_ptr<TSK_FS_DIR, FolderCloser> folder(tsk_fs_dir_open_meta(fsInfo, folderAddress));
  if (!folder) {
    fprintf(stderr, "Error opening directory: %llu\n%s\n", static_cast<unsigned long long>(folderAddress),
            TskErrorText());
    tsk_error_reset();
    return nullptr;
  }
  auto found = std::make_unique<WalkBatch>();
  const size_t entries = tsk_fs_dir_getsize(folder.get());
  if (entries == 0) return nullptr;
  if (folderPath.empty()) return found;

  const std::string folderText = Utf16ToUtf8(folderPath);
  for (size_t index = 0; index < entries; ++index) {
    if (WalkStopRequested().load()) {
      writeProgramRecord__log(stderr, "Stopped by user");
      return found;
    }
    std::unique_ptr<TSK_FS_FILE, FileCloser> entry(tsk_fs_dir_get(folder.get(), index));
    if (!entry) {
      // One unreadable entry must not hide the folder's other files.
      fprintf(stderr, "Error getting directory entry %zu in directory %llu\n%s\n", index,
              static_cast<unsigned long long>(folderAddress), TskErrorText());
      tsk_error_reset();
      continue;
    }
    TSK_FS_FILE* file = entry.get();
    if (!file->meta || !file->name || !file->name->name) continue;
    // The per-entry trace goes to the log, not to standard output, which
    // belongs to whatever drives the engine.
    if (traceWalk) fprintf(stderr, "Processing %s/%s\n", folderText.c_str(), file->name->name);
    std::u16string name = Utf8ToUtf16(file->name->name);
    if (name.empty()) continue;
    // exFAT keeps no "." or ".." entries: a file or folder of that name is
    // a real one (crafted or damaged) and is shown as "_" or "__", not as
    // its folder's own path.
    const bool dotName = DiskNameAsComponent(name) != name;
    name = DiskNameAsComponent(name);

    if (IsRegularFileEntry(file)) {
      if (IsFileSystemOwnFile(fsInfo, file, folderPath)) continue;
      bool deleted = IsDeletedEntry(file);
      if (!KeepEntry(*this, deleted)) continue;
      // Bounded by the volume whatever its metadata says.
      ++foundCount;
      const uint64_t count = ++walkRows_;
      if (count > MostWalkRows(fsInfo)) {
        if (count == MostWalkRows(fsInfo) + 1)
          writeProgramRecord__log(stderr, "The walk found more files than the volume can name; no more are listed");
        continue;
      }
      std::unique_ptr<CAbstractFile> made = MakeFoundFile(*this, file, name, folderPath, deleted);
      if (HasReadableData(*made)) {
        ConvertToDeviceSectors(*made->place);
        found->files.push_back(std::move(made));
      }
      continue;
    }
    if (!IsFolderEntry(file)) continue;
    if (file->meta->addr == fsInfo->last_inum) continue;  // the library's orphan-files folder
    // A link to this folder or one above it (the library's own "." and "..",
    // or a damaged entry) is not a folder of its own.
    if (dotName && (file->meta->addr == folderAddress || file->meta->addr == fsInfo->root_inum)) continue;
    // A damaged folder entry: skip that folder only, not its siblings.
    if (file->meta->size > 0 && static_cast<uint64_t>(file->meta->size) > kMaxFolderBytes) continue;
    TSK_INUM_T address = file->meta->addr;
    if (std::find(visited.begin(), visited.end(), address) != visited.end()) continue;
    // Entries naming a folder walked already (on exFAT: its first cluster)
    // add nothing but the same files again.
    if (walkedFolders_ && !walkedFolders_->FirstVisit(file)) {
      fprintf(stderr, "Folder %s%s%s is walked already\n", folderText.c_str(), folderText == "\\" ? "" : "\\",
              file->name->name);
      continue;
    }
    visited.push_back(address);
    std::unique_ptr<WalkBatch> below = WalkFolder(JoinPath(name, folderPath), visited, address);
    visited.pop_back();
    if (below)
      for (auto& child : below->files) found->files.push_back(std::move(child));
  }
  return found;
}

}  // namespace qx
