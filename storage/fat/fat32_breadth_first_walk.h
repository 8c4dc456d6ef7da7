// The breadth-first folder walk shared by the quick scanner (the live tree
// from the root) and the deleted-folder scanner (the tree below one deleted
// folder): read a folder, queue the sub-folders it accepts, read them in
// order. Every folder start cluster is read at most once, so a folder entry
// pointing back to an ancestor cannot make the walk endless; with a set of
// claimed folder clusters shared by several walks, no folder cluster is read
// twice in the whole scan.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>

#include "storage/fat/fat32_dir_iterator.h"
#include "storage/fat/fat32_file_info.h"
#include "storage/fat/fat32_volume.h"

namespace qx {

class Fat32BreadthFirstWalk : public Fat32FileSystemIteratorBase {
 public:
  bool Next() override;
  bool IsEnd() const override;

  // The entry of the current item; the walk must not be at its end.
  const Fat32DirEntry& CurrentEntry() const { return folder_->Current(); }
  const std::string& CurrentFolderPath() const { return folderPath_; }

 protected:
  // Decides about the current entry of the folder being read (start cluster
  // `folderCluster`): true makes it the current item.
  virtual bool Accept(const Fat32DirEntry& entry, uint32_t folderCluster) = 0;

  // Begins the walk with `first` (whose folder path is `path`) and moves to
  // the first accepted entry. The folders queued later claim their clusters
  // in `readOnce` (null: no claims).
  void BeginWalk(const Fat32Volume& volume, std::unique_ptr<Fat32DirIterator> first, const std::string& path,
                 Fat32ClusterClaims* readOnce = nullptr);
  // Queues a sub-folder unless its start cluster was queued or read before.
  void QueueFolder(const Fat32DirEntry& folder, const std::string& path);
  // path + the entry's long name made safe as a path component.
  std::string ChildPath(const Fat32DirEntry& entry) const;
  // The record of the current entry without pieces.
  void FillRecord(const Fat32DirEntry& entry, Fat32FileInfo& info) const;

  const Fat32Volume* volume_ = nullptr;
  std::unique_ptr<Fat32DirIterator> folder_;
  std::string folderPath_;

 private:
  bool OpenNextFolder();
  void SkipToAccepted();

  struct QueuedFolder {
    Fat32DirEntry entry;
    std::string path;
  };
  std::deque<QueuedFolder> queue_;
  std::set<uint32_t> seenFolders_;
  Fat32ClusterClaims* readOnce_ = nullptr;
};

}  // namespace qx
