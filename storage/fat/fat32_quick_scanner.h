// The quick scan of a healthy FAT32 volume with the program's own FAT code:
// `Fat32QuickScanner` walks the live folder tree breadth-first from the root
// and yields the live files; on its way it collects every deleted entry with
// its full path and remembers which folder holds each live first cluster, for
// the `Fat32DeletedFilesScanner` it owns, which yields the deleted files
// afterwards.
//
// Not thread-safe; everything lives on the quick-scan thread. The quick
// scanner must outlive its deleted-files scanner's walk.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "storage/fat/fat32_breadth_first_walk.h"
#include "storage/fat/fat32_cluster_iterator.h"
#include "storage/fat/fat32_volume.h"

namespace qx {

class Fat32DeletedDirectoryScanner;

class Fat32DeletedFilesScanner : public Fat32FileSystemIteratorBase {
 public:
  explicit Fat32DeletedFilesScanner(const Fat32Volume& volume);
  ~Fat32DeletedFilesScanner() override;

  // Call after the quick scanner's walk has ended.
  void Start() override;
  bool Next() override;
  bool IsEnd() const override;
  void GetCurrent(Fat32FileInfo& info) override;

  // Filled by the quick scanner while it walks.
  std::list<Fat32DirEntry>& DeletedEntries() { return deleted_; }
  std::map<uint32_t, std::string>& FolderPaths() { return folderPaths_; }
  Fat32OwnerMap& Owners() { return owners_; }

 private:
  void SkipFolders();
  void AddChildren(const Fat32DirEntry& entry, Fat32FileInfo& info);
  void AddContiguousPieces(const Fat32DirEntry& entry, Fat32FileInfo& info) const;

  // The live entries of a folder that holds a reused first cluster, read once
  // and kept: many deleted files of one folder may ask about the same folder.
  const std::vector<Fat32DirEntry>& LiveEntriesOf(uint32_t folderCluster);

  std::list<Fat32DirEntry> deleted_;
  std::map<uint32_t, std::string> folderPaths_;
  std::map<uint32_t, std::vector<Fat32DirEntry>> liveEntriesByFolder_;
  Fat32OwnerMap owners_;
  std::list<Fat32DirEntry>::iterator current_;
  std::unique_ptr<Fat32DeletedDirectoryScanner> subScanner_;
  const Fat32Volume& volume_;
  bool started_ = false;
};

class Fat32QuickScanner : public Fat32BreadthFirstWalk {
 public:
  Fat32QuickScanner(DiskReader& reader, const Fat32NamingOptions& options, bool collectDeleted);
  ~Fat32QuickScanner() override;

  // Reads the boot sector; anything but FAT32 is refused with a line on
  // standard error and leaves the scanner at its end.
  void Start() override;
  void GetCurrent(Fat32FileInfo& info) override;

  // Made by Start for a FAT32 volume; null when the volume was refused.
  Fat32DeletedFilesScanner* DeletedFilesScanner() const { return deletedScanner_.get(); }
  const Fat32Volume* Volume() const { return ownedVolume_.get(); }

 protected:
  bool Accept(const Fat32DirEntry& entry, uint32_t folderCluster) override;

 private:
  DiskReader& reader_;
  const Fat32NamingOptions& options_;
  bool collectDeleted_;
  std::unique_ptr<Fat32Volume> ownedVolume_;
  std::unique_ptr<Fat32DeletedFilesScanner> deletedScanner_;
};

// Walks the old clusters of one deleted folder (consecutive from its first
// cluster, since its chain is gone) and the deleted sub-folders in it, and
// yields every file entry found there, deleted or not. Folders are not items.
class Fat32DeletedDirectoryScanner : public Fat32BreadthFirstWalk {
 public:
  Fat32DeletedDirectoryScanner(const Fat32Volume& volume, const Fat32OwnerMap& owners, uint32_t startCluster,
                               std::string path);

  void Start() override;
  void GetCurrent(Fat32FileInfo& info) override;

 protected:
  bool Accept(const Fat32DirEntry& entry, uint32_t folderCluster) override;

 private:
  const Fat32Volume& folderVolume_;
  const Fat32OwnerMap& owners_;
  uint32_t startCluster_;
  std::string path_;
};

}  // namespace qx
