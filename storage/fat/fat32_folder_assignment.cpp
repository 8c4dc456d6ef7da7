// AssignFolders: walks the catalog in position order and gives every entry
// the folder whose "." it follows. Folders are taken to occupy consecutive
// clusters: an entry belongs to the folder started last, in the same cluster
// or the ones directly after it, until an end-of-folder entry.
#include <vector>

#include "storage/fat/fat32_scanner.h"

namespace qx {
namespace {

constexpr uint32_t kNoCluster = Fat32DirEntryParser::kNoCluster;

struct FolderContext {
  uint32_t folder = kNoCluster;
  uint32_t parent = kNoCluster;
  uint64_t position = 0;
  bool pending = false;
};

}  // namespace

std::map<uint64_t, Fat32CatalogRecord>::const_iterator Fat32Scanner::SkipCluster(
    std::map<uint64_t, Fat32CatalogRecord>::const_iterator from, uint64_t cluster, bool stopAtEntry) const {
  while (from != catalog_.end() && layout_.OffsetToCluster(from->first) == cluster) {
    if (stopAtEntry && from->second.kind == kCatalogEntry) break;
    ++from;
  }
  return from;
}

Fat32DirEntry* Fat32Scanner::EntryAt(uint64_t position, uint32_t firstCluster, bool deleted) {
  // First clusters are shared (every empty file has 0, a reused cluster has
  // a deleted and a live owner): the entry is the one read at this position.
  if (deleted) {
    auto [begin, end] = deleted_.equal_range(firstCluster);
    for (auto it = begin; it != end; ++it)
      if (it->second->position == position) return it->second.get();
    return nullptr;
  }
  auto found = live_.find(firstCluster);
  if (found == live_.end() || found->second->position != position) return nullptr;
  return found->second.get();
}

void Fat32Scanner::AssignEntry(uint64_t position, const Fat32CatalogRecord& record, uint32_t folder,
                               uint32_t parent) {
  if (Fat32DirEntry* entry = EntryAt(position, record.cluster, record.secondFlag != 0)) {
    entry->folderCluster = folder;
    entry->parentCluster = parent;
  }
}

bool Fat32Scanner::AssignFolders() {
  std::vector<FolderContext> stack(1);
  auto it = catalog_.cbegin();
  uint64_t previousCluster = 0;

  // The first entry or label read is taken to lie in the root folder, unless
  // a folder start comes first.
  for (; it != catalog_.end(); ++it) {
    const Fat32CatalogRecord& record = it->second;
    if (record.kind == kCatalogEntry || record.kind == kCatalogLabel) {
      stack[0] = {0, 0, it->first, false};
      previousCluster = layout_.OffsetToCluster(it->first);
      if (record.kind == kCatalogLabel) ++it;
      break;
    }
    if (record.kind == kCatalogFolderStart && OnClusterBoundary(it->first)) {
      stack[0] = {0, 0, 0, false};
      stack.push_back({record.folderCluster, record.parentCluster, it->first, false});
      previousCluster = layout_.OffsetToCluster(it->first);
      ++it;
      break;
    }
  }

  while (it != catalog_.end()) {
    const uint64_t position = it->first;
    const Fat32CatalogRecord& record = it->second;
    const uint64_t cluster = layout_.OffsetToCluster(position);
    const bool boundary = OnClusterBoundary(position);
    const bool adjacent = cluster == previousCluster || cluster == previousCluster + 1;
    if (!adjacent && !boundary) {
      // Entries in the middle of a cluster that does not follow the folder
      // being read cannot be placed.
      it = SkipCluster(it, cluster, false);
      continue;
    }
    previousCluster = cluster;
    if (record.kind == kCatalogEntry) {
      AssignEntry(position, record, stack.back().folder, stack.back().parent);
      ++it;
      continue;
    }
    if (record.kind == kCatalogFolderStart && boundary) {
      if (stack.size() >= 2 && stack.back().pending) stack.pop_back();
      stack.push_back({record.folderCluster, record.parentCluster, position, false});
      ++it;
      continue;
    }
    if (boundary) {
      it = SkipCluster(it, cluster, false);
      continue;
    }
    if (record.kind == kCatalogFolderEnd) {
      if (stack.size() == 2 && stack[0].pending) {
        stack.back().pending = true;
      } else if (stack.size() > 1) {
        stack.pop_back();
      } else {
        stack[0] = {kNoCluster, kNoCluster, 0, true};
      }
      ++it;
      continue;
    }
    // A label, a break, or a folder start in the middle of a cluster: what
    // follows in this cluster is unrelated until the next entry.
    it = SkipCluster(std::next(it), cluster, true);
  }
  return true;
}

}  // namespace qx
