// Sampling a disk's bytes into a DiskFingerprint when a scan is saved, and
// telling at a load whether a disk still holds them (disk_fingerprint.h).
//
// The samples are spread evenly over the scanned byte range; each is the
// first 512 bytes in a 32 KiB window there that are not one value repeated
// (blank), so that a mostly empty disk is still told apart by what it does
// hold. The first bytes of found files, given by the caller, are sampled
// too: they are data by definition, and the bytes a recovery would write. A
// disk in use changes a little between a save and a load (a mounted volume
// writes its journal), so a disk is the scanned one when most of the samples
// that held data still do, not all of them; when none could be compared,
// nothing is proved either way.
//
// The program exists for failing disks, where one read may take minutes
// while the kernel retries: every read of a sampling runs on a reader thread
// of its own, and the sampling waits for each at most SampleReadLimits'
// perRead and for all of them at most its whole. A read that does not
// answer in time ends the sampling (the places left count as unreadable);
// its thread is left to end on its own, holding the disk (DiskHold), so
// nothing it touches is freed under it. Places that cannot be read are
// counted, and named in the log.
//
// Threads: any thread, off the user-interface one (the save's and the
// load's workers); the hold must have been taken as DiskHold says. Reads go
// through the disk's image, whose cache lock serialises them, or through a
// file of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "session/disk_hold.h"
#include "storage/model/disk_fingerprint.h"

namespace qx {

// Samples taken over one scanned range.
inline constexpr uint32_t kFingerprintSampleCount = 32;

// How long a sampling waits for the disk.
struct SampleReadLimits {
  std::chrono::milliseconds perRead{2000};
  std::chrono::milliseconds whole{5000};
};

// The places a sampling could not read.
struct UnreadPlaces {
  uint32_t count = 0;
  std::vector<uint64_t> offsets;  // the first kNamedPlaces of them, byte offsets on the disk
  bool timedOut = false;          // the disk did not answer within the limits
  static constexpr size_t kNamedPlaces = 8;
  void Add(uint64_t offset);
  // "3 places could not be read (at bytes 0, 1048576, 2097152)", with
  // ", the disk did not answer in time" when it did not.
  std::string Describe() const;
};

// The fingerprint of [offset, offset + size) of the held disk (the whole
// disk when size is 0), with the 512 bytes at each of `dataOffsets` (byte
// offsets on the disk; blank or unreadable ones are left out). Samples that
// cannot be read are left out (counted in `unread` when given); empty when
// none could be read.
DiskFingerprint TakeDiskFingerprint(const DiskHold& disk, uint64_t offset, uint64_t size,
                                    const std::vector<uint64_t>& dataOffsets = {}, UnreadPlaces* unread = nullptr,
                                    const SampleReadLimits& limits = {});

// What the disk holds at the fingerprint's samples, compared.
struct FingerprintComparison {
  uint32_t compared = 0;   // samples read back (those with data, or all blank ones when none had data)
  uint32_t differing = 0;  // of those, samples that hold other bytes now
  UnreadPlaces unread;     // samples that could not be read back
  // Nothing was compared: the disk may be the scanned one or not.
  bool CannotTell() const { return compared == 0; }
  // Most samples compared hold what they held.
  bool SameDisk() const { return compared > 0 && differing * 2 <= compared; }
  // "N of M sampled places hold other bytes", and what could not be read.
  std::string Describe() const;
};
FingerprintComparison CompareWithDisk(const DiskHold& disk, const DiskFingerprint& fingerprint,
                                      const SampleReadLimits& limits = {});
// The same for a disk-image file that is not attached, read as it lies
// (offsets on the disk are offsets in the file). A file that cannot be
// opened compares nothing (logged).
FingerprintComparison CompareWithImageFile(const std::string& path, const DiskFingerprint& fingerprint,
                                           const SampleReadLimits& limits = {});

// Whether a sample holds a place with data: one of blank places only fits
// any disk that was never written, and proves nothing without a key.
bool HasDataSamples(const DiskFingerprint& fingerprint);

}  // namespace qx
