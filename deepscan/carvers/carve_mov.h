// CDeepMOV: carves QuickTime and ISO base-media files (mov, mp4, m4a, m4v,
// m4p, 3gp, 3g2), Camtasia screen recordings (trec), JPEG 2000 pictures (jp2)
// and HEIF pictures (heic). The first atom decides the type (the major brand
// of "ftyp"; "heic" as the second compatible brand at byte 20, which is where
// both heif-enc and ImageMagick write it); the carve then walks the top-level
// atoms by their sizes until it meets a type outside the 30 it knows, and the
// file ends where that atom would start.
//
// A block whose first bytes are the start of an atom of a file being carved
// starts no file of its own.
//
// Limits: a fragmented MP4 ends at its first "moof" (not a known type); a
// carve whose next atom would start past the volume's largest file is dropped
// at once. A JPEG 2000 codestream box of size 0 runs to the first FF D9.
//
// Resume: the saved form holds the header bytes gathered so far and the next
// atom's offset, not the number of atoms walked nor whether a codestream is
// being scanned; RebuildAfterLoad walks the atoms again from the file's first
// byte up to `size` to recover both.
#pragma once

#include <cstdint>

#include "deepscan/carver_kit.h"
#include "deepscan/deep_abstract.h"

namespace qx {

class CDeepMOV : public CDeepAbstract {
  QX_DECLARE_CARVER_WITH_CARVES(CDeepMOV)

  void RebuildAfterLoad() override;

  bool allowMov = false, isMov = false;
  bool allow3gp = false, is3gp = false;
  bool allow3g2 = false, is3g2 = false;
  bool allowMp4 = false, isMp4 = false;
  bool allowM4a = false, isM4a = false;
  bool allowM4v = false, isM4v = false;
  bool allowM4p = false, isM4p = false;
  bool allowTrec = false, isTrec = false;
  bool allowJp2 = false, isJp2 = false;
  bool allowHeic = false, isHeic = false;
  int64_t nextAtomOffset = 0;  // see GatherHeader
  uint8_t atomHeader[16] = {};
  int32_t atomCount = 0;
  bool jp2CodestreamScan = false;

 protected:
  void ExtensionFlagsSet() override;

 private:
  // The atom's whole size from a complete header, or 0 when the header drops
  // the carve. Sets jp2CodestreamScan for a codestream box running to the end.
  uint64_t AtomSize();
  void EndFile();
  void ScanCodestream(const uint8_t* bytes, int64_t length);

  uint8_t codestreamLastByte_ = 0;  // the byte before the next one scanned
  // The last block fed, and whether one of the file's atoms began at its
  // first byte: a header there is that atom (a "skip" or "mdat" of this
  // file, or the next of an endless chain of small atoms), not a new file.
  // Not saved: after a load one such header may start a carve of its own,
  // as before the load.
  uint64_t lastFedBlock_ = UINT64_MAX;
  bool atomAtLastBlockStart_ = false;
};

// Whether `type` (4 bytes) is one of the top-level atom types the carver
// walks over.
bool IsKnownAtomType(const uint8_t* type);

}  // namespace qx
