/*
 * Turns found files into byte offsets on the disk, both to choose the places of a sample and to
 * pick out of given offsets those where deleted files start. Both go through FirstByteOnDisk, so
 * offsets can be matched by plain equality. Without file system information both lists come back
 * empty.
 */
#include "scancontrol/session/disk_sample_places.h"

#include <algorithm>

#include "storage/fsscan/abstract_file_system.h"
#include "storage/model/abstract_file.h"
#include "storage/model/scanner_rezult.h"

namespace qx {
namespace {

// Up to `most` of `files` spread evenly over them, by their first bytes,
// added to `offsets` when not there yet.
void AddSpread(const CAbstractFileSystem& fs, const std::vector<const CAbstractFile*>& files, size_t most,
               std::vector<uint64_t>& offsets) {
  if (files.empty() || most == 0) return;
  // Evenly over the whole list: pick k of `most` is file k * n / most.
  const size_t picks = std::min(most, files.size());
  for (size_t k = 0; k < picks; ++k) {
    // With 40 files and 16 picks, k = 1 gives file 2 and k = 15 gives file 37; with 5 files each
    // is taken once. As k stays below picks, i stays inside the list.
    const size_t i = static_cast<size_t>(k * uint64_t{files.size()} / picks);
    const std::optional<uint64_t> at = FirstByteOnDisk(fs, *files[i]);
    // A pick without a place or with a known offset is not replaced, so fewer than `most` may be
    // added.
    if (at && std::find(offsets.begin(), offsets.end(), *at) == offsets.end()) offsets.push_back(*at);
  }
}

}  // namespace

std::optional<uint64_t> FirstByteOnDisk(const CAbstractFileSystem& fs, const CAbstractFile& file) {
  if (!fs.FsInfo() || !file.place || file.place->extents.empty()) return std::nullopt;
  // The first extent alone: a load runs this over every deleted file.
  CAbstractFilePlace first;
  first.unit = file.place->unit;
  first.extents.push_back(file.place->extents.front());
  // The conversion changes its argument, so it works on the local copy and the file keeps its own
  // units.
  if (!fs.ConvertToDeviceSectors(first)) return std::nullopt;
  const FileExtent& extent = first.extents.front();
  // The division tests beforehand that the product below fits in 64 bits.
  if (HasNoPlace(extent) || extent.start > UINT64_MAX / fs.SectorSize()) return std::nullopt;
  return extent.start * fs.SectorSize();
}

std::vector<uint64_t> SampledFileOffsets(const CAbstractFileSystem& fs, const CScannerRezult& result) {
  std::vector<uint64_t> offsets;
  if (!fs.FsInfo()) return offsets;
  const std::vector<CAbstractFile*> snapshot = result.SnapshotFiles();
  std::vector<const CAbstractFile*> all, deleted;
  for (const CAbstractFile* file : snapshot) {
    if (!file) continue;
    all.push_back(file);
    if (file->deleted) deleted.push_back(file);
  }
  AddSpread(fs, all, kFingerprintFileSamples, offsets);
  // Runs second, so a deleted file already picked above adds nothing here.
  AddSpread(fs, deleted, kFingerprintDeletedFileSamples, offsets);
  return offsets;
}

std::vector<uint64_t> DeletedFilePlaces(const CAbstractFileSystem& fs, const CScannerRezult& result,
                                        const std::vector<uint64_t>& offsets) {
  std::vector<uint64_t> places;
  if (offsets.empty() || !fs.FsInfo()) return places;
  std::vector<uint64_t> sorted = offsets;
  std::sort(sorted.begin(), sorted.end());
  for (const CAbstractFile* file : result.SnapshotFiles()) {
    if (!file || !file->deleted) continue;
    const std::optional<uint64_t> at = FirstByteOnDisk(fs, *file);
    // Binary search needs the sorted copy; the caller's order is left alone.
    if (!at || !std::binary_search(sorted.begin(), sorted.end(), *at)) continue;
    if (std::find(places.begin(), places.end(), *at) == places.end()) places.push_back(*at);
  }
  return places;
}

}  // namespace qx
