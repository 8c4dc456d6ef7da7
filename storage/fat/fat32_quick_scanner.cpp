#include "storage/fat/fat32_quick_scanner.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace qx {
namespace {

// A deleted volume label is not a file.
bool IsLabelOnly(const Fat32DirEntry& entry) { return entry.label && !entry.directory; }

// True when `sector` starts like a root folder: entries up to the end mark
// that are all well formed (long-name pieces, or short names of printable
// characters with no reserved attribute bits), at least one of them, and no
// "." entry (a subfolder starts with one; the root never does).
bool LooksLikeRootFolder(const uint8_t* sector, size_t bytes) {
  int entries = 0;
  for (size_t at = 0; at + 32 <= bytes; at += 32) {
    const uint8_t* e = sector + at;
    if (e[0] == 0x00) break;
    const uint8_t attributes = e[11];
    if (attributes == 0x0F) {
      if ((e[0] & 0x3F) == 0 || (e[0] & 0x3F) > 20) return false;
    } else {
      if (attributes & 0xC0) return false;
      if (at == 0 && e[0] == '.') return false;
      for (size_t i = e[0] == 0xE5 || e[0] == 0x05 ? 1 : 0; i < 11; ++i)
        if (e[i] < 0x20 || std::strchr("\"*+,./:;<=>?[\\]|", e[i]) != nullptr) return false;
    }
    ++entries;
  }
  return entries > 0;
}

}  // namespace

// ---- quick scanner ----

Fat32QuickScanner::Fat32QuickScanner(DiskReader& reader, const Fat32NamingOptions& options,
                                     bool collectDeleted)
    : reader_(reader), options_(options), collectDeleted_(collectDeleted) {}

Fat32QuickScanner::~Fat32QuickScanner() = default;

void Fat32QuickScanner::Start() {
  std::array<uint8_t, kBootSectorSize> sector{};
  int32_t type = kNotFat;
  if (reader_.Read(0, sector.data(), kBootSectorSize) != static_cast<int32_t>(kBootSectorSize) ||
      !detectFatType(sector.data(), type)) {
    const char* name = type == kFat12 ? "FAT12" : type == kFat16 ? "FAT16" : "Unknown FS";
    std::fprintf(stderr, "Unsupported volume %s\n", name);
    return;
  }
  ownedVolume_ = std::make_unique<Fat32Volume>(reader_, options_);
  const uint32_t maxCluster = ownedVolume_->clusterCount() + 1;
  folderClusters_ = std::make_unique<Fat32ClusterClaims>(maxCluster);
  dataClusters_ = std::make_unique<Fat32ClusterClaims>(maxCluster);
  sharedClustersLeft_ = maxCluster;
  deletedScanner_ = std::make_unique<Fat32DeletedFilesScanner>(*ownedVolume_, folderClusters_.get());
  const uint32_t rootCluster = ownedVolume_->rootCluster();
  if (rootCluster < 2 || rootCluster > maxCluster) {
    // A damaged boot sector: the walk would read nothing and say nothing,
    // and the user would take an empty list for an empty volume. Formatting
    // tools put the root at cluster 2: it is walked as the root when it
    // starts like one.
    rootProblem_ = "the boot sector names cluster " + std::to_string(rootCluster) +
                   " for it, outside the volume's clusters 2 to " + std::to_string(maxCluster);
    std::array<uint8_t, kBootSectorSize> first{};
    const uint64_t at = ownedVolume_->Layout().ClusterToOffset(2);
    if (reader_.Read(at, first.data(), kBootSectorSize) == static_cast<int32_t>(kBootSectorSize) &&
        LooksLikeRootFolder(first.data(), first.size())) {
      rootProblem_ += "; cluster 2, which holds a root folder, was read in its place";
      ownedVolume_->SetRootCluster(2);
    }
    std::fprintf(stderr, "The root folder cannot be read: %s\n", rootProblem_.c_str());
  }
  auto root = std::make_unique<Fat32DirIterator>(*ownedVolume_, ownedVolume_->rootCluster(), nullptr,
                                                 options_.separator, folderClusters_.get());
  BeginWalk(*ownedVolume_, std::move(root), options_.separator, folderClusters_.get());
}

bool Fat32QuickScanner::Accept(const Fat32DirEntry& e, uint32_t folderCluster) {
  if (collectDeleted_ && !e.deleted && e.firstCluster >= 2) {
    // Empty files all start at cluster 0: only real clusters can be reused.
    deletedScanner_->Owners()[e.firstCluster] = folderCluster;
    deletedScanner_->FolderPaths()[folderCluster] = folderPath_;
  }
  if (!e.deleted) {
    if (!e.directory) return true;
    QueueFolder(e, ChildPath(e) + options_.separator);
    return false;
  }
  if (collectDeleted_ && !IsLabelOnly(e)) {
    Fat32DirEntry copy = e;
    copy.path = ChildPath(e);
    deletedScanner_->DeletedEntries().push_back(std::move(copy));
  }
  return false;
}

void Fat32QuickScanner::GetCurrent(Fat32FileInfo& info) {
  info = Fat32FileInfo{};
  if (!folder_) return;
  if (folder_->IsEnd()) {
    std::fputs("No more files\n", stderr);
    return;
  }
  const Fat32DirEntry& e = folder_->Current();
  FillRecord(e, info);
  if (chainsAfterWalk_ || !(e.size != 0 || e.directory)) return;
  if (e.position != chainPosition_) {
    chainPieces_.clear();
    Fat32FileInfo chain = info;
    AddLiveChain(chain);
    chainPieces_ = std::move(chain.pieces);
    chainPosition_ = e.position;
  }
  info.pieces = chainPieces_;
}

void Fat32QuickScanner::AddLiveChain(Fat32FileInfo& info) {
  if (!ownedVolume_ || !(info.size != 0 || info.directory)) return;
  if (auto walked = walkedStarts_.find(info.firstCluster); walked != walkedStarts_.end()) {
    AddSharedChain(info, walked->second);
    return;
  }
  const Fat32OwnerMap& owners = deletedScanner_->Owners();
  uint32_t* walkedCount = nullptr;
  for (Fat32ClusterIterator chain(*ownedVolume_, info.firstCluster); !chain.IsEnd(); chain.Next()) {
    const uint32_t cluster = chain.GetCluster();
    // A healthy chain never passes another file's first cluster nor a
    // cluster some chain took before: past that point the FAT is
    // cross-linked, and following it would give this file another's data
    // (and, for files whose chains merge, cost every file the whole chain).
    if (cluster != info.firstCluster && owners.count(cluster)) {
      std::fprintf(stderr, "Chain of %s cut at cluster %u: another file starts there\n", info.path.c_str(),
                   cluster);
      return;
    }
    if (!dataClusters_->Claim(cluster) || folderClusters_->IsClaimed(cluster)) {
      std::fprintf(stderr, "Chain of %s cut at cluster %u: it belongs to another file\n", info.path.c_str(),
                   cluster);
      return;
    }
    info.pieces.push_back({cluster, ownedVolume_->Layout().ClusterToOffset(cluster)});
    // Files cross-linked at their first cluster share the chain from it on:
    // the later ones take what this walk claims (AddSharedChain).
    if (walkedCount == nullptr) walkedCount = &walkedStarts_[info.firstCluster];
    ++*walkedCount;
  }
}

void Fat32QuickScanner::AddSharedChain(Fat32FileInfo& info, uint32_t count) {
  // Every file that starts at the cluster reads the same clusters, so the
  // FAT gives each of them those bytes. Their records are bounded like the
  // claims: in all, at most as many shared clusters as the volume has.
  const uint64_t taken = std::min<uint64_t>(count, sharedClustersLeft_);
  sharedClustersLeft_ -= taken;
  Fat32ClusterIterator chain(*ownedVolume_, info.firstCluster);
  for (uint64_t i = 0; i < taken && !chain.IsEnd(); ++i, chain.Next()) {
    const uint32_t cluster = chain.GetCluster();
    info.pieces.push_back({cluster, ownedVolume_->Layout().ClusterToOffset(cluster)});
  }
  if (taken < count)
    std::fprintf(stderr, "Chain of %s cut after %llu clusters: too many files share its first cluster\n",
                 info.path.c_str(), static_cast<unsigned long long>(taken));
}

// ---- deleted-folder scanner ----

Fat32DeletedDirectoryScanner::Fat32DeletedDirectoryScanner(const Fat32Volume& volume,
                                                           const Fat32OwnerMap& owners, uint32_t startCluster,
                                                           std::string path, Fat32ClusterClaims* readOnce,
                                                           Fat32FreeClusters* free)
    : folderVolume_(volume),
      owners_(owners),
      startCluster_(startCluster),
      path_(std::move(path)),
      readOnce_(readOnce),
      free_(free) {}

void Fat32DeletedDirectoryScanner::Start() {
  const uint32_t maxCluster = folderVolume_.clusterCount() + 1;
  auto clusters = std::make_unique<Fat32DeletedFileClusterIterator>(owners_, startCluster_, maxCluster, free_);
  const std::string folderPath = path_ + folderVolume_.Options().separator;
  auto folder = std::make_unique<Fat32DirIterator>(folderVolume_, startCluster_, std::move(clusters),
                                                   folderPath, readOnce_);
  BeginWalk(folderVolume_, std::move(folder), folderPath, readOnce_);
}

bool Fat32DeletedDirectoryScanner::Accept(const Fat32DirEntry& e, uint32_t) {
  if (IsLabelOnly(e)) return false;
  if (!e.directory) return true;
  if (owners_.find(e.firstCluster) == owners_.end())
    QueueFolder(e, ChildPath(e) + folderVolume_.Options().separator);
  return false;
}

void Fat32DeletedDirectoryScanner::GetCurrent(Fat32FileInfo& info) {
  info = Fat32FileInfo{};
  if (IsEnd()) return;
  FillRecord(folder_->Current(), info);
}

// ---- deleted-files scanner ----

Fat32DeletedFilesScanner::Fat32DeletedFilesScanner(const Fat32Volume& volume, Fat32ClusterClaims* readOnce)
    : volume_(volume), readOnce_(readOnce) {
  current_ = deleted_.end();
}

Fat32DeletedFilesScanner::~Fat32DeletedFilesScanner() = default;

void Fat32DeletedFilesScanner::Start() {
  started_ = true;
  subScanner_.reset();
  current_ = deleted_.begin();
  SkipFolders();
}

void Fat32DeletedFilesScanner::SkipFolders() {
  while (current_ != deleted_.end() && current_->directory) {
    try {
      auto sub = std::make_unique<Fat32DeletedDirectoryScanner>(volume_, owners_, current_->firstCluster,
                                                                current_->path, readOnce_, &FreeClusters());
      sub->Start();
      if (!sub->IsEnd()) {
        subScanner_ = std::move(sub);
        return;
      }
    } catch (const std::runtime_error& error) {
      std::fprintf(stderr, "Deleted folder %s skipped: %s\n", current_->path.c_str(), error.what());
    }
    subScanner_.reset();
    ++current_;
  }
}

bool Fat32DeletedFilesScanner::Next() {
  if (!started_ || IsEnd()) return false;
  if (subScanner_) {
    if (!subScanner_->IsEnd()) subScanner_->Next();
    if (!subScanner_->IsEnd()) return true;
    subScanner_.reset();
  }
  ++current_;
  SkipFolders();
  return !IsEnd();
}

bool Fat32DeletedFilesScanner::IsEnd() const { return !started_ || current_ == deleted_.end(); }

void Fat32DeletedFilesScanner::GetCurrent(Fat32FileInfo& info) {
  info = Fat32FileInfo{};
  if (IsEnd()) return;
  if (subScanner_) {
    subScanner_->GetCurrent(info);
    const Fat32DirEntry& e = subScanner_->CurrentEntry();
    if (e.size != 0 || e.directory) {
      AddChildren(e, info);
      if (piecesWanted_) AddFreePieces(e, info);
    }
    return;
  }
  const Fat32DirEntry& e = *current_;
  info = Fat32FileInfoOf(e, e.path.empty() ? SanitizeFatPathComponent(e.longName) : e.path, volume_.Layout());
  AddChildren(e, info);
  if (piecesWanted_ && (e.size != 0 || e.directory)) AddFreePieces(e, info);
}

void Fat32DeletedFilesScanner::AddChildren(const Fat32DirEntry& entry, Fat32FileInfo& info) {
  auto owner = owners_.find(entry.firstCluster);
  if (owner == owners_.end()) return;
  auto folderPath = folderPaths_.find(owner->second);
  if (folderPath == folderPaths_.end()) return;
  for (const Fat32DirEntry& live : LiveEntriesOf(owner->second)) {
    if (live.firstCluster != entry.firstCluster || live.longName == entry.longName) continue;
    Fat32FileInfo child =
        Fat32FileInfoOf(live, folderPath->second + SanitizeFatPathComponent(live.longName), volume_.Layout());
    if (live.size != 0 || live.directory)
      child.pieces.push_back({live.firstCluster, child.firstClusterOffset});
    info.children.push_back(std::move(child));
  }
}

const std::vector<Fat32DirEntry>& Fat32DeletedFilesScanner::LiveEntriesOf(uint32_t folderCluster) {
  auto known = liveEntriesByFolder_.find(folderCluster);
  if (known != liveEntriesByFolder_.end()) return known->second;
  std::vector<Fat32DirEntry>& entries = liveEntriesByFolder_[folderCluster];
  // Read the same way the live walk read it: bounded by its chain; its
  // damaged entries were reported then.
  for (Fat32DirIterator folder(volume_, folderCluster); !folder.IsEnd(); folder.Next())
    entries.push_back(folder.Current());
  return entries;
}

Fat32FreeClusters& Fat32DeletedFilesScanner::FreeClusters() {
  if (!free_) free_ = std::make_unique<Fat32FreeClusters>(volume_);
  return *free_;
}

void Fat32DeletedFilesScanner::AddFreePieces(const Fat32DirEntry& entry, Fat32FileInfo& info) {
  // Each record alone, as The Sleuth Kit's recovery reads one file: the
  // first cluster, then the next ones the FAT marks free. (The quick scan
  // itself also keeps deleted files from sharing clusters:
  // CollectDeletedFat32Files.)
  const uint64_t clusterSize = volume_.Layout().GetClusterSize();
  if (clusterSize == 0 || entry.firstCluster < 2) return;
  Fat32FreeClusters& free = FreeClusters();
  if (!free.IsFree(entry.firstCluster)) return;
  const uint64_t count = (static_cast<uint64_t>(entry.size) + clusterSize - 1) / clusterSize;
  uint64_t cluster = entry.firstCluster;
  for (uint64_t i = 0; i < count && cluster <= free.MaxCluster(); ++i, cluster = free.NextFree(cluster + 1))
    info.pieces.push_back({static_cast<uint32_t>(cluster), volume_.Layout().ClusterToOffset(cluster)});
}

}  // namespace qx
