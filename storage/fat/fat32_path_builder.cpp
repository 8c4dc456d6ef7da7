#include "storage/fat/fat32_path_builder.h"

#include <set>

#include "storage/fat/fat_errors.h"

namespace qx {
namespace {

constexpr uint32_t kNoCluster = 0xFFFFFFFF;

bool IsFolderCluster(uint32_t cluster) { return cluster != kNoCluster && cluster != 0; }

}  // namespace

Fat32PathBuilder::Fat32PathBuilder(Fat32DataProvider& provider, const Fat32NamingOptions& options)
    : provider_(provider), options_(options) {}

Fat32DirEntry* Fat32PathBuilder::LiveFolder(uint32_t cluster) {
  auto found = live_.find(cluster);
  return found != live_.end() && found->second->directory ? found->second.get() : nullptr;
}

Fat32DirEntry* Fat32PathBuilder::FolderInSet(uint32_t cluster, Pass pass) {
  // A file that starts at a folder's cluster (a deleted file whose cluster a
  // new folder took) does not name that folder.
  if (pass == Pass::kLive) return LiveFolder(cluster);
  auto [begin, end] = deleted_.equal_range(cluster);
  for (auto it = begin; it != end; ++it)
    if (it->second->directory) return it->second.get();
  return nullptr;
}

void Fat32PathBuilder::MoveLiveFoldersUnderDeletedFolders() {
  // A folder stays on the disk after its parent was deleted only in name:
  // it and the folders between it and the deleted one are gone as well.
  // Every ancestor is looked at, one level at a time.
  std::set<uint32_t> toMove;
  for (const auto& [key, start] : live_) {
    if (!start->directory) continue;
    std::vector<uint32_t> remembered;
    const Fat32DirEntry* current = start.get();
    climbed_.clear();
    while (current != nullptr && IsFolderCluster(current->folderCluster) && Visit(current)) {
      remembered.push_back(current->firstCluster);
      if (FolderInSet(current->folderCluster, Pass::kDeleted) != nullptr) {
        toMove.insert(remembered.begin(), remembered.end());
        break;
      }
      current = LiveFolder(current->folderCluster);
    }
  }
  for (uint32_t key : toMove) {
    auto node = live_.extract(key);
    if (node.empty()) continue;
    node.mapped()->deleted = true;
    deleted_.emplace(key, std::move(node.mapped()));
  }
}

void Fat32PathBuilder::MoveLiveFilesInDeletedFolders() {
  for (auto it = live_.begin(); it != live_.end();) {
    Fat32DirEntry& entry = *it->second;
    if (!entry.directory && IsFolderCluster(entry.folderCluster) &&
        FolderInSet(entry.folderCluster, Pass::kDeleted) != nullptr) {
      entry.deleted = true;
      deleted_.emplace(it->first, std::move(it->second));
      it = live_.erase(it);
    } else {
      ++it;
    }
  }
}

bool Fat32PathBuilder::Visit(const Fat32DirEntry* folder) {
  // Chains are short (a results path holds at most 260 characters), so a
  // list searched in order costs less than a set; a chain deeper than any
  // real folder tree counts as a loop.
  if (climbed_.size() >= kDeepestChain) return false;
  for (const Fat32DirEntry* seen : climbed_)
    if (seen == folder) return false;
  climbed_.push_back(folder);
  return true;
}

void Fat32PathBuilder::AppendName(std::string& text, const std::string& name) const {
  text += options_.separator;
  text += SanitizeFatPathComponent(name);
}

void Fat32PathBuilder::AppendLost(PathTexts& texts, const std::string& name) const {
  // The orphan folder goes in front once, when the first lost folder is met,
  // so that folder paths stored from here on are already whole.
  if (!texts.orphaned) {
    const std::string prefix = options_.separator + options_.orphanFolderName;
    texts.shortPath.insert(0, prefix);
    texts.path.insert(0, prefix);
    texts.orphaned = true;
  }
  AppendName(texts.shortPath, name);
  AppendName(texts.path, name);
}

void Fat32PathBuilder::BuildPathOf(Fat32DirEntry& entry, Pass pass, uint32_t& runningNumber) {
  // Climb: the clusters of the folders above the entry, nearest first.
  std::vector<uint32_t>& clusters = clusters_;
  clusters.clear();
  climbed_.clear();
  Fat32DirEntry* current = &entry;
  while (true) {
    if (current->folderCluster == kNoCluster) {
      if (current->path.empty()) clusters.push_back(kNoCluster);
      break;
    }
    if (!Visit(current)) {
      clusters.push_back(kNoCluster);  // the chain loops: the rest is lost
      break;
    }
    clusters.push_back(current->folderCluster);
    ++current->linkCount;
    if (current->parentCluster != current->folderCluster) {
      clusters.push_back(current->parentCluster);
      ++current->linkCount;
    }
    const uint32_t last = clusters.back();
    if (last == 0 || last == kNoCluster || !current->path.empty()) break;
    Fat32DirEntry* next = FolderInSet(last, pass);
    if (next == nullptr) {
      if (pass == Pass::kDeleted) {
        if (Fat32DirEntry* live = LiveFolder(last)) clusters.push_back(live->parentCluster);
      }
      break;
    }
    current = next;
  }

  // Down again: the texts of every folder from the top.
  PathTexts texts;
  for (auto it = clusters.rbegin(); it != clusters.rend(); ++it) {
    const uint32_t cluster = *it;
    if (cluster == 0) continue;
    if (cluster == kNoCluster) {
      AppendLost(texts, options_.lostFolderName + std::to_string(runningNumber++));
      continue;
    }
    Fat32DirEntry* folder = FolderInSet(cluster, pass);
    if (folder == nullptr && pass == Pass::kDeleted) {
      Fat32DirEntry* live = LiveFolder(cluster);
      if (live != nullptr && !live->path.empty()) folder = live;
    }
    if (folder == nullptr) {
      AppendLost(texts, options_.lostFolderName + std::to_string(cluster));
      continue;
    }
    if (!folder->path.empty()) {
      texts.shortPath = folder->shortPath;
      texts.path = folder->path;
      texts.orphaned = orphaned_.count(folder) != 0;
      continue;
    }
    AppendName(texts.shortPath, folder->shortName);
    AppendName(texts.path, folder->longName);
    folder->shortPath = texts.shortPath;
    folder->path = texts.path;
    if (texts.orphaned) orphaned_.insert(folder);
    ++folder->linkCount;
  }
  if (!entry.path.empty()) return;  // a folder of its own chain that loops back to it
  AppendName(texts.shortPath, entry.shortName);
  AppendName(texts.path, entry.longName);
  entry.shortPath = std::move(texts.shortPath);
  entry.path = std::move(texts.path);
  if (texts.orphaned && entry.directory) orphaned_.insert(&entry);
}

void Fat32PathBuilder::BuildPaths() {
  if (!live_.empty()) throw RuntimeError("File path are already built. Reset() before rebuild");
  provider_.SwapLive(live_);
  provider_.SwapDeleted(deleted_);

  MoveLiveFoldersUnderDeletedFolders();
  MoveLiveFilesInDeletedFolders();

  uint32_t runningNumber = 1;
  for (auto& [key, entry] : live_)
    if (entry->path.empty()) BuildPathOf(*entry, Pass::kLive, runningNumber);
  runningNumber = 1;
  for (auto& [key, entry] : deleted_)
    if (entry->path.empty()) BuildPathOf(*entry, Pass::kDeleted, runningNumber);

  for (auto it = live_.begin(); it != live_.end();) {
    if (it->second->linkCount == 0) {
      placed_.try_emplace(it->first, std::move(it->second));
      it = live_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace qx
