/*
 * Walks folders first in, first out, and stops at one accepted entry at a time. The derived
 * class's Accept judges the entries and can call QueueFolder, which fills the queue that
 * OpenNextFolder drains when the current folder ends. BeginWalk has to run before CurrentEntry or
 * FillRecord, since both dereference pointers it sets.
 */
#include "storage/fat/fat32_breadth_first_walk.h"

#include <cstdio>

namespace qx {

uint64_t Fat32FileSystemIteratorBase::Size() const {
  std::fputs("Size() is unsupported\n", stderr);
  return 0;
}

void Fat32BreadthFirstWalk::BeginWalk(const Fat32Volume& volume, std::unique_ptr<Fat32DirIterator> first,
                                      const std::string& path, Fat32ClusterClaims* readOnce) {
  volume_ = &volume;
  readOnce_ = readOnce;
  folder_ = std::move(first);
  folderPath_ = path;
  queue_.clear();
  seenFolders_.clear();
  // Must precede the first Accept, so that an entry naming the starting folder's own cluster is
  // refused by QueueFolder.
  seenFolders_.insert(folder_->StartCluster());
  SkipToAccepted();
}

void Fat32BreadthFirstWalk::SkipToAccepted() {
  for (;;) {
    while (folder_->IsEnd()) {
      // With nothing queued, the ended folder stays in place, which makes IsEnd true.
      if (!OpenNextFolder()) return;
    }
    if (Accept(folder_->Current(), folder_->StartCluster())) return;
    folder_->Next();
  }
}

bool Fat32BreadthFirstWalk::OpenNextFolder() {
  if (queue_.empty()) return false;
  QueuedFolder next = std::move(queue_.front());
  queue_.pop_front();
  // Uses the path before the next statement moves it away.
  folder_ = std::make_unique<Fat32DirIterator>(*volume_, next.entry.firstCluster, nullptr, next.path, readOnce_);
  folderPath_ = std::move(next.path);
  return true;
}

bool Fat32BreadthFirstWalk::Next() {
  if (!folder_) return false;
  if (folder_->IsEnd() && queue_.empty()) return false;
  folder_->Next();
  SkipToAccepted();
  return !IsEnd();
}

bool Fat32BreadthFirstWalk::IsEnd() const { return !folder_ || folder_->IsEnd(); }

void Fat32BreadthFirstWalk::QueueFolder(const Fat32DirEntry& folder, const std::string& path) {
  if (folder.firstCluster < 2) {
    std::fprintf(stderr, "Folder %s has no cluster\n", path.c_str());
    return;
  }
  if (!seenFolders_.insert(folder.firstCluster).second) {
    std::fprintf(stderr, "Folder cluster %u is read already\n", folder.firstCluster);
    return;
  }
  queue_.push_back(QueuedFolder{folder, path});
}

std::string Fat32BreadthFirstWalk::ChildPath(const Fat32DirEntry& entry) const {
  // Nothing is put between the two, so a folder path must bring its own trailing separator.
  return folderPath_ + SanitizeFatPathComponent(entry.longName);
}

void Fat32BreadthFirstWalk::FillRecord(const Fat32DirEntry& e, Fat32FileInfo& info) const {
  info = Fat32FileInfoOf(e, ChildPath(e), volume_->Layout());
}

}  // namespace qx
