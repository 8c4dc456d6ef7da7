// A guard for opening folders through The Sleuth Kit on damaged file systems.
#pragma once

#include <tsk/libtsk.h>

#include <cstdint>

namespace qx {

// False for the library's virtual orphan-files folder of `fs`, and for any
// folder of a file system whose root is that same address (a damaged ISO 9660
// image can claim no inodes at all, so root and orphan folder coincide).
// Opening the orphan folder makes the library search for orphans, which walks
// the tree from the root; when the root is the orphan folder the search
// re-enters itself and waits forever on its own lock.
inline bool FolderCanBeOpened(const TSK_FS_INFO* fs, TSK_INUM_T address) {
  if (!fs || fs->root_inum == TSK_FS_ORPHANDIR_INUM(fs)) return false;
  return address != TSK_FS_ORPHANDIR_INUM(fs);
}

// The bytes `fs` spans. No folder of a sound file system holds more.
inline uint64_t FileSystemBytes(const TSK_FS_INFO* fs) {
  return static_cast<uint64_t>(fs->block_count) * fs->block_size;
}

// False for a folder whose recorded size is larger than its whole file system
// (only damage does that). The library builds such a folder's block list and
// reads its content in one go while opening it, for minutes on a fuzzed ext2
// inode, and neither the walk callback nor a stop request reaches it there;
// so such a folder is never handed to the library to open.
inline bool FolderSizeIsPlausible(const TSK_FS_INFO* fs, const TSK_FS_META* meta) {
  if (!fs || !meta) return true;
  return meta->size >= 0 && static_cast<uint64_t>(meta->size) <= FileSystemBytes(fs);
}

// FolderSizeIsPlausible for the root folder of `fs`, whose recorded size goes
// to `claimed` when given. A root whose metadata cannot be read passes: the
// library's own folder open then fails quickly and says why.
inline bool RootFolderSizeIsPlausible(TSK_FS_INFO* fs, int64_t* claimed = nullptr) {
  if (!fs) return true;
  TSK_FS_FILE* root = tsk_fs_file_open_meta(fs, nullptr, fs->root_inum);
  if (!root) {
    tsk_error_reset();
    return true;
  }
  bool plausible = FolderSizeIsPlausible(fs, root->meta);
  if (claimed && root->meta) *claimed = root->meta->size;
  tsk_fs_file_close(root);
  return plausible;
}

}  // namespace qx
