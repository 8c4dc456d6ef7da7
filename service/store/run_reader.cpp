/*
 * Turns a file's extents, in bytes, into runs in the volume's units, one for one and in the same
 * order. A unit of 0 is refused before reading, because RunsFromExtents divides by it.
 */
#include "service/store/run_reader.h"

#include <cerrno>

#include "service/store/store_error.h"

namespace qx::service {

bool ReadFileExtents(const std::string& path, std::vector<ByteExtent>* extents, ErrorState* state) {
  const platform::IoStatus status = platform::KernelExtentReader().ReadExtents(path, extents);
  return status.ok() || FailIo(state, status);
}

std::vector<Run> RunsFromExtents(const std::vector<ByteExtent>& extents, uint32_t unit) {
  std::vector<Run> runs;
  runs.reserve(extents.size());
  for (const ByteExtent& e : extents) {
    // Rounds up: with a unit of 4096, a length of 10000 gives 14095 / 4096 = 3. An offset of 8192
    // gives start 2, but a hole's offset is a marker and must stay undivided to be recognised
    // later.
    const uint64_t length = (e.length + unit - 1) / unit;
    runs.push_back(
        {e.volume_offset == platform::kHoleExtent ? platform::kHoleExtent : e.volume_offset / unit, length});
  }
  return runs;
}

bool ReadFileRuns(platform::ExtentReader& reader, const std::string& path, const VolumeLayout& layout,
                  std::vector<Run>* runs, ErrorState* state) {
  // Cleared first, so that a failure leaves no runs of an earlier file.
  runs->clear();
  if (layout.unit() == 0) return FailErrno(state, EINVAL, "the volume's unit is 0");
  std::vector<ByteExtent> extents;
  const platform::IoStatus status = reader.ReadExtents(path, &extents);
  if (!status.ok()) return FailIo(state, status);
  *runs = RunsFromExtents(extents, layout.unit());
  return true;
}

bool ReadFileRuns(const std::string& path, const VolumeLayout& layout, std::vector<Run>* runs,
                  ErrorState* state) {
  return ReadFileRuns(platform::KernelExtentReader(), path, layout, runs, state);
}

}  // namespace qx::service
