/*
 * Judges saved resume state and puts what is wrong into words, an empty string meaning no problem.
 * IsResumable tests the scan-level fields first and then asks ResumeFieldsProblem, which stops at
 * the first problem it meets. BlockSizeProblem stands apart: IsResumable does not consult it.
 */
#include "storage/model/resume_check.h"

#include <cmath>

#include "storage/model/scanner_rezult.h"

namespace qx {
namespace {

// 2^64: the first double that a conversion to uint64_t cannot hold.
constexpr double kTwoTo64 = 18446744073709551616.0;

}  // namespace

std::string ResumeFieldsProblem(const CScannerRezult& result, uint64_t volumeBlocks) {
  if (!result.area) return "the saved scan has no deep-scan area";
  const std::vector<FileExtent>& extents = result.area->extents;
  if (volumeBlocks != 0) {
    for (size_t i = 0; i < extents.size(); ++i) {
      const FileExtent& extent = extents[i];
      // Subtracting after the start test avoids the wrap that start + length could have. In a
      // volume of 1000 blocks, an extent at 990 of length 20 fails because 20 > 10.
      if (extent.start > volumeBlocks || extent.length > volumeBlocks - extent.start)
        return "area extent " + std::to_string(i) + " (blocks " + std::to_string(extent.start) + " +" +
               std::to_string(extent.length) + ") does not lie within the volume's " +
               std::to_string(volumeBlocks) + " blocks";
    }
  }
  // Also catches an area with no extents, since 0 >= 0, and must come before the indexing below.
  if (result.resumeExtent >= extents.size())
    return "resume extent " + std::to_string(result.resumeExtent) + " is not one of the area's " +
           std::to_string(extents.size()) + " extents";
  const FileExtent& extent = extents[result.resumeExtent];
  // An offset equal to the length passes: it is the position just after the extent's last block.
  if (result.resumeOffset > extent.length)
    return "resume offset " + std::to_string(result.resumeOffset) + " lies beyond its extent of " +
           std::to_string(extent.length) + " blocks";
  // NaN would pass both range comparisons, so finiteness is tested on its own.
  if (!std::isfinite(result.bytesScanned) || result.bytesScanned < 0 || result.bytesScanned >= kTwoTo64)
    return "the count of bytes scanned is not a byte count";
  if (!std::isfinite(result.elapsedSeconds) || result.elapsedSeconds < 0)
    return "the elapsed time is not a duration";
  return {};
}

std::string BlockSizeProblem(int64_t savedBlockSize, uint64_t volumeBlockSize) {
  // The sign test keeps a negative size from becoming a huge unsigned one in the cast.
  if (savedBlockSize > 0 && static_cast<uint64_t>(savedBlockSize) == volumeBlockSize) return {};
  return "the saved scan counts blocks of " + std::to_string(savedBlockSize) + " bytes but the volume's blocks are " +
         std::to_string(volumeBlockSize) +
         " bytes (the partition was formatted again or the saved scan is damaged); its positions would name other "
         "bytes";
}

bool IsResumable(const CScannerRezult& result, uint64_t volumeBlocks) {
  if (result.completed != 0) return false;
  if (result.kind != ScanKindDeep && result.kind != ScanKindAllMethods) return false;
  // The worker continues the saved carves; without the scanner there is
  // nothing to continue, and starting it anyway would end the session.
  if (!result.GetDeepScanner()) return false;
  return ResumeFieldsProblem(result, volumeBlocks).empty();
}

}  // namespace qx
