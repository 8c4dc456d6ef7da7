// CDeepFLV: carves Flash video by walking its tags (audio, video, script
// data) from the end of the header; the file ends, with its last 4-byte
// previous-tag-size field, at the first tag of another type or with no data.
// A header longer than 256 bytes is not taken for an FLV. Several carves may
// run at once.
#pragma once

#include <cstdint>

#include "deepscan/deep_abstract.h"

namespace qx {

class CDeepFLV : public CDeepAbstract {
  QX_DECLARE_CARVER_WITH_CARVES(CDeepFLV)

  int32_t nextTagOffset = 0;  // see GatherHeader
  // The previous tag's size field and the 11-byte tag header.
  uint8_t tagHeader[15] = {};
};

}  // namespace qx
