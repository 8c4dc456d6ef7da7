#include "storage/fsscan/walked_folders.h"

namespace qx {
namespace {

// Keys of folders known only by their metadata address carry this bit, so
// that they never meet the first blocks of the FAT family.
constexpr uint64_t kAddressKey = uint64_t{1} << 63;

}  // namespace

uint64_t WalkedFolders::KeyOf(TSK_FS_FILE* file) const {
  const uint64_t address = file->meta ? file->meta->addr : file->name ? file->name->meta_addr : 0;
  if (!fs_ || !TSK_FS_TYPE_ISFAT(fs_->ftype)) return address | kAddressKey;
  // On the FAT family the metadata address is the entry's position: two
  // entries naming one folder have two addresses but one first cluster.
  const TSK_FS_ATTR* data = tsk_fs_file_attr_get(file);
  if (data && (data->flags & TSK_FS_ATTR_NONRES))
    for (const TSK_FS_ATTR_RUN* run = data->nrd.run; run; run = run->next)
      if (!(run->flags & (TSK_FS_ATTR_RUN_FLAG_SPARSE | TSK_FS_ATTR_RUN_FLAG_FILLER))) return run->addr;
  tsk_error_reset();
  return address | kAddressKey;
}

bool WalkedFolders::FirstVisit(TSK_FS_FILE* file) {
  if (!file) return false;
  const uint64_t key = KeyOf(file);
  const bool live = file->name && (file->name->flags & TSK_FS_NAME_FLAG_ALLOC);
  const bool first = seen_.insert(key).second;
  if (!live) return first;
  return seenLive_.insert(key).second;
}

bool WalkedFolders::FirstVisit(TSK_INUM_T address) {
  // The root: reached as a live folder.
  uint64_t key = address | kAddressKey;
  if (TSK_FS_FILE* file = fs_ ? tsk_fs_file_open_meta(fs_, nullptr, address) : nullptr) {
    key = KeyOf(file);
    tsk_fs_file_close(file);
  }
  tsk_error_reset();
  seen_.insert(key);
  return seenLive_.insert(key).second;
}

uint64_t MostWalkRows(const TSK_FS_INFO* fs) {
  if (!fs) return 0;
  const uint64_t bytes = static_cast<uint64_t>(fs->block_count) * fs->block_size;
  return bytes / 12 + 1;
}

}  // namespace qx
