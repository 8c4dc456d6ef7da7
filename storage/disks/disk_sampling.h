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
// nothing is proved either way. A disk taken by its sample alone (an image
// at another path than the scanned one) must hold every sampled place as it
// was. Any place that holds other bytes, one blank at the save included,
// tells that the disk changed since the scan: its found files may lie under
// new data.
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
//
// Two tallies of one comparison. Whether the disk is the scanned one is told
// by the places that held data (a disk wiped and one never written look the
// same at blank places), or by the blank ones when none did: `compared` and
// `differing`. Whether it changed since the scan is told by every place read
// back, blank ones included: the free space a scan's deleted files lie in is
// blank or theirs at the save, and it is where new files go: `placesCompared`
// and `placesDiffering`.
struct FingerprintComparison {
  uint32_t compared = 0;   // samples read back (those with data, or all blank ones when none had data)
  uint32_t differing = 0;  // of those, samples that hold other bytes now
  uint32_t placesCompared = 0;   // every sample read back
  uint32_t placesDiffering = 0;  // of those, samples that hold other bytes now
  // The places read back, by which a caller that knows more of them (where
  // the deleted files lie) tallies again (SetAsideFromIdentity).
  struct Place {
    uint64_t offset = 0;
    bool blank = false;  // blank at the save
    bool differs = false;
  };
  std::vector<Place> places;
  UnreadPlaces unread;     // samples that could not be read back
  // Nothing was compared: the disk may be the scanned one or not.
  bool CannotTell() const { return compared == 0; }
  // Most samples compared hold what they held.
  bool SameDisk() const { return compared > 0 && differing * 2 <= compared; }
  // Something was compared and every place read back holds what it held: the
  // proof a disk needs that is taken by its sample alone (an image found at
  // another path than the scanned one's).
  bool Unchanged() const { return !CannotTell() && placesDiffering == 0; }
  // "N of M sampled places hold other bytes", and what could not be read.
  std::string Describe() const;
  // "N of M sampled places hold other bytes", over every place read back.
  std::string DescribePlaces() const;
  // The same with " since the scan": the line a load of a disk that changed
  // gives.
  std::string ChangedText() const;
  // Tallies `compared` and `differing` again without the places with data at
  // `offsets` (the found deleted files' first bytes: free space, which a disk
  // in use overwrites, says nothing of which disk it is), unless no place
  // with data would be left. `placesCompared` and `placesDiffering` keep them.
  void SetAsideFromIdentity(const std::vector<uint64_t>& offsets);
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
