// The file-system images that the scan and recovery tests share: made once
// per test program (CachedFixture), each with files deleted afterwards, and
// the original contents to compare with.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace qx::test {

// ---- FAT12/16/32 (mkfs.vfat, mtools) ----
struct FatSample {
  std::string path;
  size_t size;
  uint64_t seed;
};
// "DOCS/report.bin" and "gone.txt" are deleted, and the folder DOCS/SUB
// with its two files; keep.bin and DOCS/stay.bin stay.
const std::vector<FatSample>& FatSamples();
std::string ContentOf(const FatSample& sample);
bool FatSampleDeleted(const FatSample& sample);

struct FatCase {
  int bits;
  uint64_t size;
  int sectorSize;
};
void PrintTo(const FatCase& c, std::ostream* out);
// The image of the case; empty when it could not be made.
std::string FatImage(const FatCase& c);

// ---- ext4 (mkfs.ext4 -d, debugfs) with 1024-byte blocks ----
// The first three are deleted; keep/stay.bin stays.
const std::vector<ImageFile>& Ext4Files();
std::string Ext4Image();

// ---- NTFS (mkntfs, ntfs-3g: needs root and FUSE) ----
std::string NtfsBigContent();
std::string NtfsStreamOwnerContent();
// 64 KiB of data, a 1 MiB hole, 64 KiB of data.
std::string NtfsSparseContent();
// Docs/big.bin, Docs/small.txt (resident), owner.bin (with a named stream)
// and sparse.bin are deleted; keep.bin stays.
FixtureStatus NtfsImage(std::string& image);

// Text that NTFS compression shrinks well (200000 bytes).
std::string NtfsCompressibleContent();
// NTFS with a folder marked compressed (the Windows attribute 0x800, which
// ntfs-3g takes as an extended attribute), mounted with compression:
// Packed/squeezed.txt (NtfsCompressibleContent) and Packed/kept.txt (its
// first 150000 bytes) are stored compressed; note.txt ("a note kept inside
// its file record\n" x 8) and gone.txt (NtfsResidentGoneContent) are kept
// inside their file records. squeezed.txt and gone.txt are deleted.
FixtureStatus NtfsCompressedImage(std::string& image);
std::string NtfsResidentNoteContent();
std::string NtfsResidentGoneContent();

// An NTFS image of `size` bytes cached as `name` (its path in `image`):
// mkntfs, then `fill` writes through an ntfs-3g mount with `mountOptions`,
// then `afterUnmount` (if any) works on the unmounted image.
FixtureStatus MountFilledNtfsImage(const std::string& name, uint64_t size,
                                   const std::vector<std::string>& mountOptions,
                                   const std::function<FixtureStatus(const std::string& mountPoint)>& fill,
                                   const std::function<FixtureStatus(const std::string& image)>& afterUnmount,
                                   std::string& image);

}  // namespace qx::test
