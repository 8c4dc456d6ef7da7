// CDeepPSD: Photoshop documents (PSD, and PSB for large documents). The carve
// reads the lengths of the colour-mode, image-resource and layer sections
// (gathered across blocks) and ends the file at the image data section, whose
// size it computes from the compression there: raw pixels, or the RLE row
// table and the sum of its counts (read through the volume, up to 16 MiB);
// other compressions keep the estimate of the header's pixel count rounded
// past a 512-byte step. Several carves may run.
//
// Decisions: a header whose channels (1-56), depth (1, 8, 16, 32) or size
// (1-30000 pixels a side, 300000 in a PSB) are out of range is no document.
// A PSB's layer section length is 8 bytes: its high half is read as a length
// step of its own (sectionIndex counts it), and a high half other than 0
// (a section of 4 GiB or more) ends the file like any section above 1 GiB,
// under the carve's own type.
//
// Resume: the saved form holds the gathered length bytes, the next section's
// offset and the section count, so a loaded carve goes on where it stopped.
#pragma once

#include <cstdint>

#include "deepscan/deep_abstract.h"

namespace qx {

class CDeepPSD : public CDeepAbstract {
  QX_DECLARE_CARVER_WITH_CARVES(CDeepPSD)

  void SetExtensionFlags(const std::vector<std::u16string>& extensions,
                         const std::vector<std::u16string>* exclusions) override;

  bool isPsb = false;
  bool allowPsb = false;
  bool allowPsd = false;
  uint8_t lengthBytes[4] = {0, 0, 0, 0};
  int32_t nextSectionOffset = 0;  // see GatherHeader
  int32_t sectionIndex = 0;

 private:
  void EndAtImageData();
  void End();
};

}  // namespace qx
