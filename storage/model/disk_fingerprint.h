// DiskFingerprint: a sample of the scanned disk's bytes kept with a saved
// scan, by which a load tells the disk scanned from another one under the
// same key. A key is a disk's id and size (an image's is its path's hash),
// so an image file replaced by another disk's image of the same size, or a
// disk whose serial another one shares, has it too; found files' places
// would then name other bytes, and a recovery would write those.
//
// In the saved-scan file the sample follows the result's last field, before
// the found files' checks (first_block_check.h) and the trailer (reader that stops after the last field, as earlier versions
// of the form describe, never looks at it):
//   8 bytes "QXDISKFP", u32 form version 1, u32 bytes per sample,
//   u32 count (at most kMaxFingerprintSamples), then per sample
//   u64 byte offset on the disk, u8 1 when the bytes were one value
//   repeated, u64 FNV-1a hash of the bytes.
//
// Thread-safe: plain values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qx {

class Archive;

inline constexpr uint32_t kMaxFingerprintSamples = 256;
inline constexpr uint32_t kFingerprintSampleBytes = 512;

struct DiskFingerprint {
  struct Sample {
    uint64_t offset = 0;  // byte offset on the disk
    bool blank = false;   // one byte value repeated: says little about a disk
    uint64_t hash = 0;    // FnvHash of kFingerprintSampleBytes bytes there
    bool operator==(const Sample&) const = default;
  };
  uint32_t sampleBytes = kFingerprintSampleBytes;
  std::vector<Sample> samples;

  bool Empty() const { return samples.empty(); }
  bool operator==(const DiskFingerprint&) const = default;
};

inline constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;

// FNV-1a over `size` bytes: a name for a sector's content, not a guard
// against someone crafting one. `hash` continues a hash of the bytes before.
uint64_t FnvHash(const uint8_t* data, size_t size, uint64_t hash = kFnvOffsetBasis);

// Writes the fingerprint's form (nothing for an empty one).
void StoreDiskFingerprint(Archive& ar, const DiskFingerprint& fingerprint);
inline constexpr char kDiskFingerprintMagic[8] = {'Q', 'X', 'D', 'I', 'S', 'K', 'F', 'P'};

// Reads the form after its magic (already read); throws ArchiveError when
// the bytes left cannot hold it.
DiskFingerprint LoadDiskFingerprint(Archive& ar);

}  // namespace qx
