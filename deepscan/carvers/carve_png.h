// CDeepPNG: PNG pictures. The carve walks the chunks by their length fields
// (gathered across blocks when one straddles a boundary) to the IEND chunk.
// One carve at a time: a new signature cancels the carve in progress.
//
// Decision: a chunk of length 0 ends the file only when its type is "IEND";
// any other empty chunk (a legal empty IDAT, say) is stepped over.
//
// Resume: the saved form holds the gathered length bytes and the next
// chunk's offset, so a loaded carve goes on exactly where it stopped.
#pragma once

#include <cstdint>

#include "deepscan/deep_abstract.h"

namespace qx {

class CDeepPNG : public CDeepAbstract {
  QX_DECLARE_CARVER_WITH_CARVES(CDeepPNG)

  uint8_t lengthBytes[4] = {0, 0, 0, 0};
  int32_t nextChunkOffset = 0;  // see GatherHeader
};

}  // namespace qx
