// CDeepTIFF: TIFF pictures and the camera raw formats built on TIFF (nef,
// nrw, cr2, dng, rw2, arw, srw, kdc, pef, orf, fff, 3fr) and Fuji's raf.
// Everything happens in TestBlock on the registered carver: a block that
// starts with a TIFF header has its directories walked through the volume
// (they may lie anywhere in the file), the raw format is told from the
// evidence the directories give (compression codes, the make, the DNG
// version tag, the header's magic), and the file is reported at once with
// the size of the furthest structure or data block they point to.
//
// Bounds: every offset + length is a 64-bit sum from the file's first byte;
// the main chain is at most 25 directories deep; pointer recursion goes only
// forward, enters each directory once, at most kMaxNesting levels deep and at
// most kMaxDirectories directories per file; texts are read up to 256 bytes,
// bits-per-sample and pointer arrays up to 4 KiB (a longer entry is skipped)
// and strip or tile arrays up to 1 MiB.
//
// Size: the furthest directory or out-of-line value (the walk's maxima), and
// never less than the furthest strip or tile end that the offset and
// byte-count arrays give. The raw-data estimate (bits x width x height / 8,
// added when the structures look too small for the pixels) is only used when
// no directory gives strip or tile byte counts: for a compressed picture the
// counts are exact and the estimate would pad it by megabytes.
//
// Decisions:
// - RAF ("FUJIFILMCCD-RAW "): reported as "raf" under allowRaf, with size =
//   the big-endian raw-data offset at 100 + its length at 104, in 64 bits.
// - IIQ (a make of "phase one"): stays unreported; the exclusion list has no
//   key for it, so allowIiq is never set.
// - Every chosen extension's flag is checked before the report, so an
//   excluded "tiff", "rw2", "orf", "nrw" or "raf" is honoured; the rejects of
//   the walk stay as they are.
// - allow3fr is not in the saved form: a load takes it from allowFff (both
//   are Hasselblad files), so a resumed scan still finds 3FR files.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "deepscan/carver_kit.h"
#include "deepscan/deep_abstract.h"

namespace qx {

class CDeepTIFF : public CDeepAbstract {
  QX_DECLARE_CARVER(CDeepTIFF)
  void Serialize(Archive& archive) override;

  // Reads the directory at `offset` (from the file's first byte) and the
  // directories it leads to; `chain` follows the next-directory link.
  void WalkIfd(uint32_t offset, bool chain);

  static constexpr uint32_t kMaxDirectories = 512;
  static constexpr uint32_t kMaxNesting = 64;

  bool allowTiff = false, allowNef = false, allowCr2 = false, allowDng = false, allowRw2 = false,
       allowArw = false, allowSrw = false, allowKdc = false;
  bool allowReserved = false;  // never set; stored
  bool allowPef = false, allowOrf = false, allowFff = false, allow3fr = false, allowRaf = false,
       allowNrw = false;
  bool allowIiq = false;  // nothing sets it
  int32_t chainDepth = 0;
  uint32_t pixelWidth = 0;
  uint32_t pixelHeight = 0;
  uint16_t bitsPerSample = 0;
  uint32_t maxDataOffset = 0;
  uint32_t maxDataLength = 0;
  uint32_t maxIfdOffset = 0;
  uint32_t maxIfdSize = 0;
  uint32_t compression = 0;
  bool bigEndian = false;
  bool foundNef = false, foundCr2 = false, foundDng = false, foundRw2 = false, foundArw = false,
       foundSrw = false, foundKdc = false, foundKodak = false, foundPef = false, foundOrf = false,
       foundFff = false, found3fr = false, foundNrw = false, foundIiq = false;

 protected:
  void ExtensionFlagsSet() override;

 private:
  // Per-file working state (not saved; reset by every header).
  struct ImageExtent {
    bool byteCountsGiven = false;  // some directory gave strip or tile byte counts
    uint64_t furthestEnd = 0;      // the furthest strip or tile end they give
  };

  void ResetFile(uint64_t block);
  bool TestRaf(const uint8_t* bytes, int32_t length, uint64_t block);
  // One entry of a directory at `offset`; false when the entry rejects the file.
  bool TakeEntry(const uint8_t* entry, uint32_t offset, uint32_t& stripOffset, uint32_t& stripLength);
  bool TakeMake(uint32_t valueOffset, uint32_t dataLength, const uint8_t* field);
  void TakeName(uint16_t tag, uint32_t valueOffset, uint32_t dataLength, const uint8_t* field);
  void TakeBitsPerSample(uint32_t raw, uint32_t valueOffset, uint32_t dataLength);
  void FollowPointers(uint32_t offset, uint32_t value, uint32_t dataLength);
  void WalkChild(uint32_t offset);
  void NoteImageArrays(const uint8_t* entries, uint32_t count);
  // The bytes of an entry's data: inside the entry when they fit, else read
  // at `valueOffset` (at most `cap` bytes; nothing when longer).
  std::vector<uint8_t> EntryData(uint32_t valueOffset, uint32_t dataLength, const uint8_t* field,
                                 uint32_t cap) const;
  uint64_t FileSize() const;
  const char16_t* ChooseExtension() const;
  bool ExtensionFlag(const char16_t* extension) const;

  std::unique_ptr<BoundedWalk> walk_;
  ImageExtent image_;
};

}  // namespace qx
