// For saved scans that carry no sample of their disk (written by earlier
// versions): whether the files the deep scan carved still start with the
// signature of their kind where they were found. On another disk under the
// same key (an image file replaced by another disk's image of the same
// size) they do not; on the scanned disk they do, but for the few a
// mounted volume may have overwritten since.
//
// Only kinds whose files always start with a fixed signature are looked at
// (JPEG, PNG, GIF, PDF, ZIP and its documents, compound documents, RAR, 7z,
// gzip, SQLite, Matroska, FLAC, Ogg, RIFF, TIFF, Photoshop).
//
// Thread-safety: reads through the file system's image, whose cache lock
// serialises them.
#pragma once

#include <cstdint>
#include <string>

namespace qx {

class CAbstractFileSystem;
class CScannerRezult;

// Carved files looked at.
inline constexpr uint32_t kSignatureSamples = 16;

struct SignatureCheck {
  uint32_t checked = 0;  // carved files of a kind with a signature, read
  uint32_t missing = 0;  // of those, files that do not start with it now
  bool SameDisk() const { return missing * 2 <= checked; }
  // "N of M carved files sampled no longer start with their kind's signature"
  std::string Describe() const;
};

// Up to kSignatureSamples carved files of the result with a known signature,
// spread over its list, read through `fs` (the partition found for it).
SignatureCheck CheckCarvedSignatures(const CAbstractFileSystem& fs, const CScannerRezult& result);

}  // namespace qx
