// Owning handles for The Sleuth Kit's image, volume-system, file-system,
// folder and file records, so that every early return closes what was opened.
#pragma once

#include <tsk/libtsk.h>

#include <memory>

namespace qx {

struct TskImageCloser {
  void operator()(TSK_IMG_INFO* image) const { tsk_img_close(image); }
};
struct TskVolumeSystemCloser {
  void operator()(TSK_VS_INFO* volumeSystem) const { tsk_vs_close(volumeSystem); }
};
struct TskFileSystemCloser {
  void operator()(TSK_FS_INFO* fileSystem) const { tsk_fs_close(fileSystem); }
};
struct TskFolderCloser {
  void operator()(TSK_FS_DIR* folder) const { tsk_fs_dir_close(folder); }
};
struct TskFileCloser {
  void operator()(TSK_FS_FILE* file) const { tsk_fs_file_close(file); }
};

using TskImagePtr = std::unique_ptr<TSK_IMG_INFO, TskImageCloser>;
using TskVolumeSystemPtr = std::unique_ptr<TSK_VS_INFO, TskVolumeSystemCloser>;
using TskFileSystemPtr = std::unique_ptr<TSK_FS_INFO, TskFileSystemCloser>;
using TskFolderPtr = std::unique_ptr<TSK_FS_DIR, TskFolderCloser>;
using TskFilePtr = std::unique_ptr<TSK_FS_FILE, TskFileCloser>;

}  // namespace qx
