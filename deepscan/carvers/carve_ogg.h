// CDeepOGG: carves Ogg streams from a page that begins a stream: Theora
// video first gives "ogm", anything else "ogg". The carve walks the pages by
// their lengths (27 header bytes, the segment table, the lacing values' sum)
// and ends where the next page does not start with "OggS"; the end-of-stream
// flag is not consulted. Several carves may run at once.
#pragma once

#include <cstdint>

#include "deepscan/deep_abstract.h"

namespace qx {

class CDeepOGG : public CDeepAbstract {
  QX_DECLARE_CARVER_WITH_CARVES(CDeepOGG)
  // 27 header bytes and the largest segment table.
  static constexpr size_t kPageHeaderBytes = 282;

  bool isAudio = false, isTheora = false;
  bool allowOgg = false, allowOgm = false;
  uint8_t pageHeader[kPageHeaderBytes] = {};
  int32_t nextPageOffset = 0;  // see GatherHeader

 protected:
  void ExtensionFlagsSet() override;
};

}  // namespace qx
