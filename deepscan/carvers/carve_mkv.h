// CDeepMKV: reports Matroska, WebM and other EBML documents at once. The
// EBML header is read from the file's first 2048 bytes; its DocType names the
// type ("matroska" mkv, "webm" webm, anything else ebml) and the Segment that
// follows it gives the size: the segment data's offset plus the segment size.
//
// Limits: a file of unknown size (a segment size with all value bits set, as
// a live recording or a file written to a pipe leaves it) is not carved.
#pragma once

#include <cstdint>
#include <optional>

#include "deepscan/deep_abstract.h"

namespace qx {

class CDeepMKV : public CDeepAbstract {
  QX_DECLARE_CARVER(CDeepMKV)
  void Serialize(Archive& archive) override;

  bool allowMkv = false, allowWebm = false, allowEbml = false;
  // The document type of the block last tested.
  bool isMatroska = false, isWebm = false;

 protected:
  void ExtensionFlagsSet() override;
};

// An EBML variable-length number: its length (1-8, from the first byte's
// leading zero bits) and its value with the length marker removed.
struct EbmlVint {
  uint32_t length = 0;
  uint64_t value = 0;
  bool allValueBitsSet = false;  // "unknown size", judged for its own length
};

// The vint at `position` of `bytes[0..limit)`, or nothing when its first byte
// is 0 or it does not end within `limit`.
std::optional<EbmlVint> ReadEbmlVint(const uint8_t* bytes, uint64_t limit, uint64_t position);

}  // namespace qx
