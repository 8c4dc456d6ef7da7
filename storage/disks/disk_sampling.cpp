#include "storage/disks/disk_sampling.h"

#include <algorithm>
#include <vector>

#include "storage/disks/disk.h"

namespace qx {
namespace {

constexpr uint64_t kWindowBytes = 32 * 1024;

bool IsBlank(const uint8_t* data, size_t size) {
  return std::all_of(data, data + size, [first = data[0]](uint8_t b) { return b == first; });
}

// Reads exactly `size` bytes at `offset`; false on a short or failed read.
bool ReadDisk(const CDisk& disk, uint64_t offset, uint8_t* data, size_t size) {
  TSK_IMG_INFO* image = disk.image.get();
  if (!image || offset > static_cast<uint64_t>(image->size) || size > static_cast<uint64_t>(image->size) - offset)
    return false;
  const ssize_t got = tsk_img_read(image, static_cast<TSK_OFF_T>(offset), reinterpret_cast<char*>(data), size);
  return got == static_cast<ssize_t>(size);
}

}  // namespace

DiskFingerprint TakeDiskFingerprint(const CDisk& disk, uint64_t offset, uint64_t size,
                                    const std::vector<uint64_t>& dataOffsets) {
  DiskFingerprint fingerprint;
  const TSK_IMG_INFO* image = disk.image.get();
  if (!image || image->size <= 0) return fingerprint;
  const uint64_t diskSize = static_cast<uint64_t>(image->size);
  if (offset >= diskSize) return fingerprint;
  if (size == 0 || size > diskSize - offset) size = diskSize - offset;
  const uint64_t sampleBytes = kFingerprintSampleBytes;
  std::vector<uint8_t> window(kWindowBytes);
  uint64_t lastStart = UINT64_MAX;
  for (uint32_t i = 0; size >= sampleBytes && i < kFingerprintSampleCount; ++i) {
    // Evenly spread, on sample-size steps from the range's start.
    const uint64_t at = offset + (size / kFingerprintSampleCount * i) / sampleBytes * sampleBytes;
    if (at == lastStart) continue;
    lastStart = at;
    const uint64_t length = std::min<uint64_t>(kWindowBytes, offset + size - at) / sampleBytes * sampleBytes;
    if (length == 0 || !ReadDisk(disk, at, window.data(), length)) continue;
    uint64_t chosen = 0;
    while (chosen < length && IsBlank(window.data() + chosen, sampleBytes)) chosen += sampleBytes;
    DiskFingerprint::Sample sample;
    sample.blank = chosen == length;
    if (sample.blank) chosen = 0;
    sample.offset = at + chosen;
    sample.hash = FnvHash(window.data() + chosen, sampleBytes);
    fingerprint.samples.push_back(sample);
  }
  for (uint64_t at : dataOffsets) {
    if (fingerprint.samples.size() >= kMaxFingerprintSamples) break;
    if (!ReadDisk(disk, at, window.data(), sampleBytes) || IsBlank(window.data(), sampleBytes)) continue;
    fingerprint.samples.push_back({at, false, FnvHash(window.data(), sampleBytes)});
  }
  return fingerprint;
}

std::string FingerprintComparison::Describe() const {
  return std::to_string(differing) + " of " + std::to_string(compared) + " sampled places hold other bytes";
}

FingerprintComparison CompareWithDisk(const CDisk& disk, const DiskFingerprint& fingerprint) {
  FingerprintComparison comparison;
  if (fingerprint.sampleBytes == 0 || fingerprint.sampleBytes > 65536) return comparison;
  // Blank samples count only when no sample had data: a disk wiped and one
  // never written look the same there.
  const bool anyData = std::any_of(fingerprint.samples.begin(), fingerprint.samples.end(),
                                   [](const DiskFingerprint::Sample& s) { return !s.blank; });
  std::vector<uint8_t> bytes(fingerprint.sampleBytes);
  for (const DiskFingerprint::Sample& sample : fingerprint.samples) {
    if (anyData && sample.blank) continue;
    // An unreadable place (a bad sector) says nothing either way.
    if (!ReadDisk(disk, sample.offset, bytes.data(), bytes.size())) continue;
    ++comparison.compared;
    if (FnvHash(bytes.data(), bytes.size()) != sample.hash) ++comparison.differing;
  }
  return comparison;
}

}  // namespace qx
