// `Fat32DirEntryParser` turns runs of raw 32-byte directory entries into
// `Fat32DirEntry` records: it validates every entry, assembles long names
// (also those of deleted files), tracks the "." and ".." entries of the folder
// being read and reports everything to a `Fat32DirEntryListener`.
//
// The parser keeps its state from one call to the next, so a folder may be fed
// entry by entry or sector by sector. Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "storage/fat/fat_dir_entry.h"
#include "storage/fat/fat_layout.h"
#include "storage/fat/fat_naming.h"

namespace qx {

enum class ParserState : int32_t { Invalid = 0, EntryReady = 1, NeedMore = 2, DirectoryEnd = 3 };

class Fat32DirEntryListener {
 public:
  virtual ~Fat32DirEntryListener() = default;
  virtual void OnDirEntry(uint64_t position, std::unique_ptr<Fat32DirEntry> entry) = 0;
  virtual void OnVolumeLabel(uint64_t position, std::unique_ptr<Fat32DirEntry> entry) = 0;
  virtual void OnDotEntries(uint32_t folderCluster, uint64_t dotPosition, uint32_t parentCluster,
                            uint64_t dotDotPosition) = 0;
  virtual void OnInvalidEntry(uint64_t position, uint32_t folderCluster, uint32_t parentCluster) = 0;
  virtual void OnDirectoryEnd(uint64_t position, uint32_t folderCluster, uint32_t parentCluster) = 0;
};

class Fat32DirEntryParser {
 public:
  static constexpr uint32_t kNoCluster = 0xFFFFFFFF;

  Fat32DirEntryParser(const Fat32LayoutBase& layout, const Fat32NamingOptions& options);

  // Parses length / 32 entries that start at byte `position` of the area.
  ParserState Parse(uint64_t position, const uint8_t* bytes, uint32_t length, Fat32DirEntryListener& listener);
  // Parses one entry; a file, folder or label it yields replaces `slot`.
  ParserState Parse(uint64_t position, const uint8_t* entry, std::unique_ptr<Fat32DirEntry>& slot);

  // Whether 32 bytes of unidentified data look like a directory entry; on
  // failure `reason` names the first check that failed.
  bool validateFat32DirEntry(const uint8_t* entry, std::string& reason) const;

  uint32_t FolderCluster() const { return folderCluster_; }
  uint32_t ParentCluster() const { return parentCluster_; }

 private:
  struct LongNameState {
    bool active = false;
    uint8_t checksum = 0;
    uint32_t nameLength = 0;    // characters
    uint32_t fillPosition = 0;  // characters
    uint8_t expectedSequence = 0;
    std::u16string buffer;
    bool complete = false;
    bool deleted = false;
    uint64_t position = 0;  // the run's first long-name entry
  };

  ParserState ParseOne(uint64_t position, const uint8_t* entry, Fat32DirEntryListener& listener,
                       bool singleEntry);
  bool accumulateLfnEntry(const uint8_t* entry, uint64_t position);
  bool ContinueRun(const uint8_t* entry);
  void StartRun(const uint8_t* entry, uint64_t position);
  void ClearLongName();
  void ResetDotData();

  const Fat32LayoutBase& layout_;
  LongNameState longName_;
  uint32_t folderCluster_ = kNoCluster;
  uint64_t dotPosition_ = 0;
  uint32_t parentCluster_ = kNoCluster;
  uint64_t dotDotPosition_ = 0;
  bool labelSeen_ = false;
  const Fat32NamingOptions& options_;
};

// The name check of the validator over the 11 name bytes; on failure `reason`
// says which rule failed.
bool validateShortName(const uint8_t* entry, std::string& reason);

}  // namespace qx
