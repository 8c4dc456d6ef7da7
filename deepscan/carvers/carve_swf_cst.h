// Two carvers that report at once from a size field of their header:
//
// CDeepSWF: Flash movies ("FWS", or "CWS" compressed), version 15 or older,
// at most 512 MiB. Limits: newer versions are rejected; a CWS file's header
// holds its uncompressed length, so it comes back with that much slack.
//
// CDeepCST: Director movies and casts ("XFIR"): "dir" and "dxr" movies,
// "cst" and "cxt" casts, told apart by bytes 48, 49 and 28.
#pragma once

#include <cstdint>

#include "deepscan/deep_abstract.h"

namespace qx {

class CDeepSWF : public CDeepAbstract {
  QX_DECLARE_CARVER(CDeepSWF)
};

class CDeepCST : public CDeepAbstract {
  QX_DECLARE_CARVER(CDeepCST)
  void Serialize(Archive& archive) override;

  bool allowCst = false, allowCxt = false, allowDir = false, allowDxr = false;

 protected:
  void ExtensionFlagsSet() override;
};

}  // namespace qx
