// What the end-to-end protection test holds the service's records against:
// where a file's bytes really lie, seen without the service's own extent
// reader (filefrag's FIEMAP on ext4; The Sleuth Kit reading the image for
// NTFS: filefrag reports no runs over ntfs-3g, and FIBMAP there is the very
// call the service makes), and whether the clusters a deleted file held still
// hold its bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/block_runs.h"

namespace qx::test {

// Adjacent runs merged.
std::vector<BlockRun> MergedRuns(const std::vector<BlockRun>& runs);
bool SameBlocks(const std::vector<BlockRun>& a, const std::vector<BlockRun>& b);
bool Intersect(const std::vector<BlockRun>& a, const std::vector<BlockRun>& b);

// The Sleuth Kit's view of a file-system image. The image must not change
// while the view is open; on a mounted volume only files closed and
// flushed (sync) are read right.
class TskView {
 public:
  static std::unique_ptr<TskView> Open(const std::string& image, std::string* error);
  virtual ~TskView() = default;
  // The clusters of the file's data stream (the unnamed $DATA on NTFS)
  // that hold its first `size` bytes, holes left out; none for a file
  // stored inside its record or one that cannot be found.
  virtual std::vector<BlockRun> Runs(const std::string& path, uint64_t size) = 0;
  // Every cluster the volume's allocation map marks as used: live files,
  // folders and the file system's own metadata.
  virtual std::vector<BlockRun> AllocatedRuns() = 0;
  // The path of an allocated file or folder (the file system's own
  // metadata files included) one of whose streams holds any of `runs`;
  // empty when none does.
  virtual std::string OwnerOf(const std::vector<BlockRun>& runs) = 0;
};

// The MD5 of `size` bytes read from `image` at `runs` of `clusterSize`.
std::string Md5AtRuns(const std::string& image, const std::vector<BlockRun>& runs, uint32_t clusterSize,
                      uint64_t size);

}  // namespace qx::test
