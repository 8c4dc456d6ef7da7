/*
 * Turns the extent table printed by filefrag into a list of block runs, joining runs that follow
 * on from each other on disk.
 */
#include "tests/support/block_runs.h"

#include <cstdio>
#include <sstream>

#include "tests/support/command.h"

namespace qx::test {

void AppendRun(std::vector<BlockRun>* runs, uint64_t start, uint64_t length) {
  if (length == 0) return;
  if (!runs->empty() && runs->back().start + runs->back().length == start)
    runs->back().length += length;
  else
    runs->push_back({start, length});
}

std::vector<BlockRun> FilefragRuns(const std::string& path) {
  const CommandResult result = RunCommand({"filefrag", "-v", path});
  std::vector<BlockRun> runs;
  std::istringstream lines(result.out);
  std::string line;
  while (std::getline(lines, line)) {
    // "   0:        0..       4:      34816..     34820:      5:   last,eof"
    unsigned long long logicalStart, logicalEnd, physicalStart, physicalEnd, length;
    // Header and summary lines do not yield five numbers and are skipped; the extent index is read
    // but not counted. The sample line gives start 34816, length 5.
    if (std::sscanf(line.c_str(), " %*u: %llu.. %llu: %llu.. %llu: %llu:", &logicalStart, &logicalEnd,
                    &physicalStart, &physicalEnd, &length) == 5)
      AppendRun(&runs, physicalStart, length);
  }
  return runs;
}

}  // namespace qx::test
