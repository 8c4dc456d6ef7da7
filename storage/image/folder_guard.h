// A guard for opening folders through The Sleuth Kit on damaged file systems.
#pragma once

#include <tsk/libtsk.h>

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

}  // namespace qx
