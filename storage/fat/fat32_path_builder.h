// The path builder of the FAT32 catalog rebuild: takes the entries out of a
// Fat32DataProvider whose folders were assigned and gives every entry its
// results path, made of the long names of its folders (and a second one of
// their short names). Folders whose entry was not found become
// "\Orphan\Lost<cluster>", entries whose folder is unknown
// "\Orphan\Lost<running number>"; a path holds at most one "\Orphan", at its
// start, and every file of one folder gets the same folder path.
//
// Climbs up the folder chains are bounded by the folders already visited, so
// folders whose parent clusters loop end as lost folders.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "storage/fat/fat32_data_provider.h"
#include "storage/fat/fat_naming.h"

namespace qx {

class Fat32PathBuilder {
 public:
  explicit Fat32PathBuilder(Fat32DataProvider& provider,
                            const Fat32NamingOptions& options = DefaultFat32NamingOptions());

  // Throws RuntimeError when the paths were built already.
  void BuildPaths();

  Fat32LiveMap& LiveSet() { return live_; }
  Fat32DeletedMap& DeletedSet() { return deleted_; }
  // Live entries no folder chain went through: those whose folder is unknown.
  Fat32LiveMap& PlacedSet() { return placed_; }

 private:
  enum class Pass { kLive, kDeleted };
  struct PathTexts {
    std::string shortPath;
    std::string path;
    bool orphaned = false;
  };

  void MoveLiveFoldersUnderDeletedFolders();
  void MoveLiveFilesInDeletedFolders();
  void BuildPathOf(Fat32DirEntry& entry, Pass pass, uint32_t& runningNumber);
  // The folder entry (never a file) of `cluster` in the pass's own set, the
  // first one found when several deleted folders share it; null when none.
  Fat32DirEntry* FolderInSet(uint32_t cluster, Pass pass);
  Fat32DirEntry* LiveFolder(uint32_t cluster);
  // False when `folder` was climbed through already (the chain loops).
  bool Visit(const Fat32DirEntry* folder);
  void AppendLost(PathTexts& texts, const std::string& name) const;
  void AppendName(std::string& text, const std::string& name) const;

  Fat32DataProvider& provider_;
  const Fat32NamingOptions& options_;
  Fat32LiveMap live_;
  Fat32DeletedMap deleted_;
  Fat32LiveMap placed_;
  // Folders whose stored paths begin with the orphan folder.
  std::unordered_set<const Fat32DirEntry*> orphaned_;
  // The climb in progress: the entries passed and the folder clusters met.
  std::vector<const Fat32DirEntry*> climbed_;
  std::vector<uint32_t> clusters_;
  static constexpr size_t kDeepestChain = 4096;
};

}  // namespace qx
