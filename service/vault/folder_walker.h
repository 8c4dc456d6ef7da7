// FolderWalker: walks a folder tree depth first and tells a callback about
// every file and folder. Used by the record store's walks of protected
// folders. It never follows a symbolic link and never leaves the file
// system it started on; entries other than regular files and folders (links,
// devices, FIFOs, sockets) are not reported.
//
// Not thread-safe; one walk at a time per walker.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "common/error/error_state.h"

namespace qx::service {

inline constexpr uint32_t kWalkEntryFile = 0x64;
inline constexpr uint32_t kWalkEntryFolder = 0x65;

// Call types of the callback.
enum class WalkCall { kFile = 0, kEnumerationFailed = 1, kFolderEntered = 2, kFolderLeft = 3 };

struct WalkEntry {
  uint32_t kind = kWalkEntryFile;
  std::string path;  // full path
  uint64_t size = 0;
  int64_t modificationTime = 0;  // Unix seconds
};

class FolderWalker {
 public:
  // Answers false to stop the walk; setting *skip on kFolderEntered keeps the
  // walker out of that folder. The entry is null for kEnumerationFailed
  // (lastError() then holds the errno).
  using Callback = std::function<bool(const WalkEntry* entry, WalkCall call, bool* skip)>;

  friend bool walkFolder__fs(FolderWalker& walker, const std::string& base, Callback callback,
                             ErrorState* state);
  friend bool walkFrom__fs(FolderWalker& walker, Callback callback, ErrorState* state);

  int lastError() const { return lastError_; }
  const std::string& base() const { return base_; }

 private:
  bool EnumFolder(int folderFd, ErrorState* state);

  std::string base_;
  std::string path_;
  Callback callback_;
  dev_t device_ = 0;
  int lastError_ = 0;
  int depth_ = 0;
};

// Walks `base` (one trailing '/' dropped). False when the callback stopped
// it, or when a folder could not be enumerated and the callback answered
// false ("Enumeration of %s folder failed.").
bool walkFolder__fs(FolderWalker& walker, const std::string& base, FolderWalker::Callback callback,
                    ErrorState* state);
// Walks the current base again with another callback.
bool walkFrom__fs(FolderWalker& walker, FolderWalker::Callback callback, ErrorState* state);

}  // namespace qx::service
