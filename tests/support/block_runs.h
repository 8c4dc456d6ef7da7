// Runs of file-system blocks (or clusters) and what the system tools say a
// file's runs are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qx::test {

// `length` blocks from block `start` of the volume.
struct BlockRun {
  uint64_t start = 0, length = 0;
};

// Appends a run, merged with the last one when it continues it.
void AppendRun(std::vector<BlockRun>* runs, uint64_t start, uint64_t length);

// The file's runs as `filefrag -v` reports them, adjacent ones merged
// (FIEMAP: exact on ext4; none where filefrag falls back to FIBMAP, as over
// ntfs-3g).
std::vector<BlockRun> FilefragRuns(const std::string& path);

}  // namespace qx::test
