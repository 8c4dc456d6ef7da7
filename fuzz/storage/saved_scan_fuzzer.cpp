// libFuzzer target: the saved-scan loader (trailer, schema, every form of the
// scan result). A scan that loads must save and load again to the same bytes,
// and the resume-field check must hold for what the deep-scan worker then
// does with a scan it calls resumable (index the area, count from the
// position, convert the byte count). A scan resumed on a volume (its size
// taken from the scan's own fsSize and from a few fixed sizes, so that
// areas past the disk are met) is resumable only when every area extent
// lies within that volume: the worker then never reads past its end.
//
// Seeds: saved_scan_seeds/, among them area_past_disk.qxwscan, a stopped
// deep scan of a 4 MiB raw image whose area length was changed to 2^40 +
// 8192 blocks, and two_files_disk_sample.qxwscan, whose scan is followed by
// a sample of its disk (disk_fingerprint.h), which the round trip keeps, and
// two_files_disk_sample_checks.qxwscan, the same with a first-block check of
// its second file (first_block_check.h).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "storage/model/resume_check.h"
#include "storage/model/saved_scan.h"

namespace {

void ResumeOnVolume(const qx::CScannerRezult& result, uint64_t volumeBlocks) {
  if (!qx::IsResumable(result, volumeBlocks)) return;
  for (const qx::FileExtent& extent : result.area->extents)
    if (extent.start > volumeBlocks || extent.length > volumeBlocks - extent.start) std::abort();
}

void UseResumeFields(const qx::CScannerRezult& result) {
  qx::ResumeFieldsProblem(result);
  for (uint64_t volumeBlocks : {result.fsSize / 512, result.fsSize / 4096, uint64_t{1}, uint64_t{8192}})
    if (volumeBlocks != 0) ResumeOnVolume(result, volumeBlocks);
  if (!qx::IsResumable(result)) return;
  const qx::FileExtent& extent = result.area->extents.at(result.resumeExtent);
  if (result.resumeOffset > extent.length) std::abort();
  volatile uint64_t left = extent.length - result.resumeOffset;
  volatile uint64_t scanned = static_cast<uint64_t>(result.bytesScanned);
  volatile double started = 1e9 - result.elapsedSeconds;
  (void)left, (void)scanned, (void)started;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::SavedScanLoad load = qx::LoadSavedScanFromBytes(std::span(data, size));
  if (!load.result) {
    if (load.error.empty()) std::abort();
    return 0;
  }
  UseResumeFields(*load.result);
  std::vector<uint8_t> first = qx::SaveObjectToBytes(*load.result);
  qx::SavedScanLoad again = qx::LoadSavedScanFromBytes(first);
  if (!again.result || qx::SaveObjectToBytes(*again.result) != first) std::abort();
  return 0;
}
