/*
 * Writes and reads the disk sample that goes with a saved scan, and supplies the FNV hash also
 * used for first-block checks. Storing begins with the magic, while loading starts after it, at
 * the version. The loader checks the sizes and the count before it makes room for samples, and
 * throws on the first value out of range.
 */
#include "storage/model/disk_fingerprint.h"

#include "storage/archive/archive.h"
#include "storage/archive/archive_error.h"

namespace qx {
namespace {

constexpr uint32_t kFormVersion = 1;
// Offset, blank flag and hash are written one by one without padding, so a sample takes 17 bytes
// whatever the struct's size in memory.
constexpr uint64_t kSampleFormBytes = 8 + 1 + 8;

}  // namespace

uint64_t FnvHash(const uint8_t* data, size_t size, uint64_t hash) {
  // Passing one call's result as the next call's hash gives the same value as hashing both pieces
  // at once.
  for (size_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

void StoreDiskFingerprint(Archive& ar, const DiskFingerprint& fingerprint) {
  // Not even the magic is written, which fits the loader's refusal of a zero count.
  if (fingerprint.Empty()) return;
  ar.WriteBlock(kDiskFingerprintMagic, sizeof kDiskFingerprintMagic);
  ar.WriteU32(kFormVersion);
  ar.WriteU32(fingerprint.sampleBytes);
  ar.WriteU32(static_cast<uint32_t>(fingerprint.samples.size()));
  for (const DiskFingerprint::Sample& sample : fingerprint.samples) {
    ar.WriteU64(sample.offset);
    ar.WriteU8(sample.blank ? 1 : 0);
    ar.WriteU64(sample.hash);
  }
}

DiskFingerprint LoadDiskFingerprint(Archive& ar) {
  // Version, sample size and count take 4 bytes each.
  if (ar.BytesLeft() < 12) throw ArchiveError("the disk sample after the scan is cut short");
  const uint32_t version = ar.ReadU32();
  if (version != kFormVersion)
    throw ArchiveError("the disk sample after the scan has an unknown form " + std::to_string(version));
  DiskFingerprint fingerprint;
  fingerprint.sampleBytes = ar.ReadU32();
  const uint32_t count = ar.ReadU32();
  if (fingerprint.sampleBytes == 0 || fingerprint.sampleBytes > 65536)
    throw ArchiveError("the disk sample has samples of " + std::to_string(fingerprint.sampleBytes) + " bytes");
  if (count == 0 || count > kMaxFingerprintSamples)
    throw ArchiveError("the disk sample has " + std::to_string(count) + " samples");
  // The count is at most 256 here, so this asks for no more than 4352 bytes.
  if (ar.BytesLeft() < count * kSampleFormBytes)
    throw ArchiveError("the disk sample's " + std::to_string(count) + " samples do not fit the " +
                       std::to_string(ar.BytesLeft()) + " bytes after it");
  fingerprint.samples.resize(count);
  for (DiskFingerprint::Sample& sample : fingerprint.samples) {
    sample.offset = ar.ReadU64();
    const uint8_t blank = ar.ReadU8();
    if (blank > 1) throw ArchiveError("a disk sample's blank flag is " + std::to_string(blank));
    sample.blank = blank == 1;
    sample.hash = ar.ReadU64();
  }
  return fingerprint;
}

}  // namespace qx
