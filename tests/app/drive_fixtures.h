// Disk images the main window's tests attach, made once per build of the
// test program (CachedFixture); the folders are read-only to the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fixture_status.h"

namespace qx::test {

// MBR disk images for the disk filter:
//  - kFilter451: a 300 MiB FAT32 partition (label "DATA", with "a.txt"), a
//    100 MiB one and a 50 MiB NTFS one labelled "System Reserved", the first
//    at sector 2048 (the 1 MiB gap before it is listed as unallocated space);
//  - kFilterSmallOnly: only a 100 MiB partition and the "System Reserved"
//    one, the first at sector 63 (a gap of fewer than 100 sectors is not
//    listed).
struct FilterLayout {
  const char* key;
  uint64_t firstSector;
  std::vector<uint64_t> fatMiB;  // FAT partitions in order, then the NTFS one
};
extern const FilterLayout kFilter451;
extern const FilterLayout kFilterSmallOnly;
FixtureStatus FilterDiskImage(const FilterLayout& layout, std::string& path);

// A 40 MiB FAT32 volume without a partition table (label "SAMPLES"): two
// JPEG pictures and two texts in folders, one picture and one text deleted.
FixtureStatus ScanSampleImage(std::string& path);

}  // namespace qx::test
