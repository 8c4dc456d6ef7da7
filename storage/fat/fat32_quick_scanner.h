// The quick scan of a healthy FAT32 volume with the program's own FAT code:
// `Fat32QuickScanner` walks the live folder tree breadth-first from the root
// and yields the live files; on its way it collects every deleted entry with
// its full path and remembers which folder holds each live first cluster, for
// the `Fat32DeletedFilesScanner` it owns, which yields the deleted files
// afterwards.
//
// One scan reads every folder cluster at most once (the first folder to
// reach a cluster lists it; a deleted folder naming a cluster read before
// yields nothing more) and gives every data cluster to at most one live
// file: a chain that runs into another live file's first cluster or into
// clusters already given out is cut there. Files cross-linked at their
// first cluster share the chain from it on, the later ones taking the
// clusters the first one's walk claimed, up to as many shared clusters in
// all as the volume has. So the work and the records of a scan are bounded
// by the volume's clusters, whatever the entries claim.
//
// Not thread-safe; everything lives on the quick-scan thread. The quick
// scanner must outlive its deleted-files scanner's walk.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage/fat/fat32_breadth_first_walk.h"
#include "storage/fat/fat32_cluster_claims.h"
#include "storage/fat/fat32_cluster_iterator.h"
#include "storage/fat/fat32_free_clusters.h"
#include "storage/fat/fat32_volume.h"

namespace qx {

class Fat32DeletedDirectoryScanner;

class Fat32DeletedFilesScanner : public Fat32FileSystemIteratorBase {
 public:
  // `readOnce`: the folder clusters the scan has read (null: none kept).
  explicit Fat32DeletedFilesScanner(const Fat32Volume& volume, Fat32ClusterClaims* readOnce = nullptr);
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

  // Off: records come without pieces (the caller finds their runs itself).
  void SetPiecesWanted(bool wanted) { piecesWanted_ = wanted; }

  // The clusters the FAT marks free, read as the walk needs them; one map
  // for the scan (the deleted folders' clusters and the files' runs).
  Fat32FreeClusters& FreeClusters();
  const Fat32Volume& Volume() const { return volume_; }

 private:
  void SkipFolders();
  void AddChildren(const Fat32DirEntry& entry, Fat32FileInfo& info);
  void AddFreePieces(const Fat32DirEntry& entry, Fat32FileInfo& info);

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
  Fat32ClusterClaims* readOnce_;
  std::unique_ptr<Fat32FreeClusters> free_;
  bool started_ = false;
  bool piecesWanted_ = true;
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
  // Why the root folder cannot be read (its cluster lies outside the
  // volume's clusters); empty when it can. The walk then finds nothing.
  const std::string& RootProblem() const { return rootProblem_; }

  // On: GetCurrent yields no pieces; the caller adds them with AddLiveChain
  // once the walk has ended, when every live file's first cluster is known,
  // so that a chain is cut where it runs into any other file, not only into
  // those met before it.
  void SetChainsAfterWalk(bool after) { chainsAfterWalk_ = after; }
  // The pieces of a live record: its FAT chain up to another live file's
  // first cluster or a cluster given out before. Each record once.
  void AddLiveChain(Fat32FileInfo& info);
  const Fat32Volume* Volume() const { return ownedVolume_.get(); }
  // The folder clusters the walks have read (null before Start).
  const Fat32ClusterClaims* FolderClusters() const { return folderClusters_.get(); }

 protected:
  bool Accept(const Fat32DirEntry& entry, uint32_t folderCluster) override;

 private:
  DiskReader& reader_;
  const Fat32NamingOptions& options_;
  bool collectDeleted_;
  bool chainsAfterWalk_ = false;
  std::unique_ptr<Fat32Volume> ownedVolume_;
  std::unique_ptr<Fat32ClusterClaims> folderClusters_;
  std::unique_ptr<Fat32ClusterClaims> dataClusters_;
  std::unique_ptr<Fat32DeletedFilesScanner> deletedScanner_;
  std::string rootProblem_;
  // GetCurrent may be asked twice about one entry: its chain is claimed
  // once and kept for the same entry (by its byte position).
  uint64_t chainPosition_ = UINT64_MAX;
  std::deque<Fat32Piece> chainPieces_;
  // The clusters each live chain's walk took, by its first cluster.
  std::unordered_map<uint32_t, uint32_t> walkedStarts_;
  uint64_t sharedClustersLeft_ = 0;

  // The pieces of a file whose first cluster another live file's walk
  // started at: the `count` clusters that walk took.
  void AddSharedChain(Fat32FileInfo& info, uint32_t count);
};

// Walks the old clusters of one deleted folder (since its chain is gone: its
// first cluster and the next ones the FAT marks free) and the deleted
// sub-folders in it, and yields every file entry found there, deleted or
// not. Folders are not items.
class Fat32DeletedDirectoryScanner : public Fat32BreadthFirstWalk {
 public:
  // `free`: the volume's free clusters (null: the clusters that follow each
  // other up to a live file's first cluster).
  Fat32DeletedDirectoryScanner(const Fat32Volume& volume, const Fat32OwnerMap& owners, uint32_t startCluster,
                               std::string path, Fat32ClusterClaims* readOnce = nullptr,
                               Fat32FreeClusters* free = nullptr);

  void Start() override;
  void GetCurrent(Fat32FileInfo& info) override;

 protected:
  bool Accept(const Fat32DirEntry& entry, uint32_t folderCluster) override;

 private:
  const Fat32Volume& folderVolume_;
  const Fat32OwnerMap& owners_;
  uint32_t startCluster_;
  std::string path_;
  Fat32ClusterClaims* readOnce_;
  Fat32FreeClusters* free_;
};

}  // namespace qx
