// Sampling a disk's bytes into a DiskFingerprint when a scan is saved, and
// telling at a load whether a disk still holds them (disk_fingerprint.h).
//
// The samples are spread evenly over the scanned byte range; each is the
// first 512 bytes in a 32 KiB window there that are not one value repeated
// (blank), so that a mostly empty disk is still told apart by what it does
// hold. The first bytes of found files, given by the caller, are sampled
// too: they are data by definition, and the bytes a recovery would write. A disk in use changes a little between a save and a load (a mounted
// volume writes its journal), so a disk is the scanned one when most of the
// samples that held data still do, not all of them.
//
// Thread-safety: reads go through the disk's image, whose cache lock
// serialises them; call while the disk is open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/model/disk_fingerprint.h"

namespace qx {

class CDisk;

// Samples taken over one scanned range.
inline constexpr uint32_t kFingerprintSampleCount = 32;

// The fingerprint of [offset, offset + size) of `disk` (the whole disk when
// size is 0), with the 512 bytes at each of `dataOffsets` (byte offsets on
// the disk; blank or unreadable ones are left out). Samples that cannot be
// read are left out; empty when none could be read.
DiskFingerprint TakeDiskFingerprint(const CDisk& disk, uint64_t offset, uint64_t size,
                                    const std::vector<uint64_t>& dataOffsets = {});

// What the disk holds at the fingerprint's samples, compared.
struct FingerprintComparison {
  uint32_t compared = 0;   // samples read back (those with data, or all blank ones when none had data)
  uint32_t differing = 0;  // of those, samples that hold other bytes now
  bool SameDisk() const { return differing * 2 <= compared; }
  // "N of M sampled places hold other bytes"
  std::string Describe() const;
};
FingerprintComparison CompareWithDisk(const CDisk& disk, const DiskFingerprint& fingerprint);

}  // namespace qx
