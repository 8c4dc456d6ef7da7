// The folders one quick scan has walked, so that each is walked once
// however many entries reach it: folders linked into a graph (ext4 hard
// links to folders, 22 levels of two links each reach the bottom 4 million
// times) or folder entries that name their own folder (exFAT, FAT12/16,
// where every entry is an inode of its own and only the first cluster
// tells that two entries are one folder) would otherwise cost time and rows
// that grow exponentially or factorially with a few crafted entries.
//
// A folder is known by its first data block on the FAT family and by its
// metadata address elsewhere. A folder reached again is not walked (it is
// listed where it was reached first), with one exception: a folder reached
// first through a deleted entry (an old name, or an entry whose clusters a
// live folder took since) is walked once more when a live entry reaches it,
// so that live files are always listed under their live folder. Each folder
// is thus walked at most twice.
//
// Not thread-safe; lives with one walk on the scan thread.
#pragma once

#include <tsk/libtsk.h>

#include <cstdint>
#include <unordered_set>

namespace qx {

class WalkedFolders {
 public:
  explicit WalkedFolders(TSK_FS_INFO* fs) : fs_(fs) {}

  // True the first time the folder of `file` is met (for a live entry: the
  // first time through a live entry); false when it was walked already.
  bool FirstVisit(TSK_FS_FILE* file);
  // The same for a folder known only by its metadata address (the root).
  bool FirstVisit(TSK_INUM_T address);

 private:
  uint64_t KeyOf(TSK_FS_FILE* file) const;
  TSK_FS_INFO* fs_;
  std::unordered_set<uint64_t> seen_;      // through any entry
  std::unordered_set<uint64_t> seenLive_;  // through a live entry
};

// The most rows a walk of `fs` may give: no file system keeps a name in
// fewer than 12 bytes of folder, so more rows than the volume has such
// pieces can only come from metadata read more than once.
uint64_t MostWalkRows(const TSK_FS_INFO* fs);

}  // namespace qx
