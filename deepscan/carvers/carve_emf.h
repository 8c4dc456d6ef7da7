// CDeepEMF: Windows enhanced metafiles. The carve walks the records by their
// 8-byte headers (type, size; gathered across blocks) to the end-of-file
// record (type 14). Several carves may run.
//
// Decision: a record above 1 MiB (an embedded bitmap, say) is kept while the
// carve stays within the file size the header declares (u32 at 48); a record
// size below 8 or not a multiple of 4 drops the carve.
//
// Resume: the saved form holds nothing beyond the base. The next record
// starts `size` bytes after the file's first byte, so the first block fed
// after a load finds it from there; a record header that straddled the save
// is read again through the volume.
#pragma once

#include <cstdint>

#include "deepscan/deep_abstract.h"

namespace qx {

class CDeepEMF : public CDeepAbstract {
  QX_DECLARE_CARVER_WITH_CARVES(CDeepEMF)

  uint8_t recordHeader[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int32_t nextRecordOffset = 0;  // see GatherHeader

 private:
  // Set by a load: the next record's offset follows from `size` at the first
  // block fed after it.
  bool offsetFromSize_ = false;
};

}  // namespace qx
