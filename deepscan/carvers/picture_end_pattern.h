// Picture and 3-D scene carvers that end at a byte pattern: the header starts
// a carve that adds whole blocks until the pattern that ends the file turns
// up (searched over the block and the look-behind, so a pattern split by a
// block boundary is found). 3DM (end record checked through the volume),
// Blender (32-bit "BLENDER_" files only; 64-bit "BLENDER-" files are not
// recognised), Cinema 4D (the pattern seen twice), Sigma X3F (its directory
// header) and FreeHand 3, 8, 10 and 11.
//
// 3DM, BLEND, C4D and X3F run one carve at a time (a new header cancels the
// one in progress); FreeHand carves may run side by side. A carve is dropped
// past 2 GiB (X3F past 1 GiB); FreeHand reports what it has at 2 GiB.
//
// Decisions: a FreeHand 10/11 header whose byte 35 is neither '0' nor '1' is
// an fh11 and needs allowFh11. A 3DM end record whose length field does not
// match is skipped and the search goes on after it in the same bytes.
//
// Not thread-safe: carvers run on the carving thread.
#pragma once

#include <cstdint>

#include "deepscan/deep_abstract.h"

namespace qx {

class CDeep3DM : public CDeepAbstract {
  QX_DECLARE_CARVER(CDeep3DM)
  void FeedBlock(const uint8_t* bytes, int32_t length, uint64_t block) override;
};

class CDeepBLEND : public CDeepAbstract {
  QX_DECLARE_CARVER(CDeepBLEND)
  void FeedBlock(const uint8_t* bytes, int32_t length, uint64_t block) override;
};

class CDeepC4D : public CDeepAbstract {
  QX_DECLARE_CARVER_WITH_CARVES(CDeepC4D)

  bool endSeenOnce = false;
};

class CDeepX3F : public CDeepAbstract {
  QX_DECLARE_CARVER(CDeepX3F)
  void FeedBlock(const uint8_t* bytes, int32_t length, uint64_t block) override;
};

class CDeepFH : public CDeepAbstract {
  QX_DECLARE_CARVER_WITH_CARVES(CDeepFH)

  bool allowFh3 = false, allowFh8 = false, allowFh10 = false, allowFh11 = false;
  bool isFh3 = false, isFh8 = false, isFh10 = false, isFh11 = false;
  uint32_t declaredSize = 0;

 protected:
  void ExtensionFlagsSet() override;

 private:
  void StartFreeHand(const uint8_t* bytes, int32_t length, uint64_t block, int variant, uint32_t declared);
  void End(uint64_t fileSize);
};

}  // namespace qx
