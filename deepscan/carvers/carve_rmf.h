// CDeepRMF: carves RealMedia files (".RMF": "rm", or "ra" when the first
// media description names RealAudio) by walking their chunks (four-character
// id, big-endian size) until an id it does not know; a file of two chunks or
// fewer is dropped. When the walk ends after a DATA chunk, the file ends
// where that chunk's packets end, if that is before the chunk's declared end.
// A bare RealAudio 4 file (".ra" FD, version 4) is reported
// at once from the size at byte 11 plus 40: the offsets of that header are
// taken as they stand, unchecked against a real file, since no Debian tool
// writes one.
//
// Resume: the saved form holds neither the next chunk's offset nor the
// number of chunks walked. RebuildAfterLoad counts the chunks again from the
// file's first byte up to `size`; the offset follows from `size` at the first
// block fed after the load. A chunk header that straddles two blocks is read
// from the end of the block before, which the engine keeps valid.
#pragma once

#include <cstdint>

#include "deepscan/deep_abstract.h"

namespace qx {

class CDeepRMF : public CDeepAbstract {
  QX_DECLARE_CARVER_WITH_CARVES(CDeepRMF)
  void RebuildAfterLoad() override;

  bool allowRa = false, allowRm = false;
  bool isAudio = false;
  // Not saved; 64-bit so that no chunk size can overflow them.
  int64_t nextChunkOffset = 0;  // from the next bytes fed; -7..-1 reach back into the block before
  int64_t chunkCount = 0;

 protected:
  void ExtensionFlagsSet() override;

 private:
  void TrimDataChunk();

  bool chunkOffsetFromSize_ = false;
  // Where the last chunk walked starts in the file, and whether it is a DATA
  // chunk (not saved: the walk again after a load sets them).
  uint64_t lastChunkStart_ = 0;
  bool lastChunkIsData_ = false;
};

// Whether the 8-byte chunk header names a chunk the walk goes over.
bool IsKnownRealMediaChunk(const uint8_t* header);

}  // namespace qx
