// CDeepGIF: GIF pictures (87a and 89a). The carve walks the stream element by
// element: extensions, image descriptors with their colour tables, the
// sub-block chains of both, up to the trailer ';'. An element that begins in
// the last 16 bytes of a block is read in the next call from a negative
// offset, which reaches back into the look-behind the engine keeps.
//
// Resume: the saved form holds the next element's offset and the sub-block
// flag, so a loaded carve goes on exactly where it stopped.
#pragma once

#include <cstdint>

#include "deepscan/deep_abstract.h"

namespace qx {

class CDeepGIF : public CDeepAbstract {
  QX_DECLARE_CARVER_WITH_CARVES(CDeepGIF)

  // Where the next element starts, counted from the next bytes fed.
  int32_t nextOffset = 0;
  int32_t inSubBlocks = 0;  // used as a bool

 private:
  void End();
};

}  // namespace qx
