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
  QX_DECLARE_SERIAL(CDeepFLV)

 public:
  explicit CDeepFLV(CDeepScanner* owner = nullptr, uint64_t startBlock = 0);

  void Serialize(Archive& archive) override;
  void FeedBlock(const uint8_t* bytes, int32_t length, uint64_t block) override;
  bool TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) override;
  void DeclareFirstBytes(FirstBytes& declaration) const override;

  int32_t nextTagOffset = 0;  // see GatherHeader
  // The previous tag's size field and the 11-byte tag header.
  uint8_t tagHeader[15] = {};
};

}  // namespace qx
