// CDeepRIFF: reports RIFF files at once with the size their header gives:
// WAVE audio (also "RMP3"), WebP pictures, AVI video, CorelDRAW drawings,
// RIFF MIDI, "IDF " instrument files, animated cursors, Cubase projects
// ("NUND", whose size is big-endian) and CD-audio track files. Any other form
// type is not reported.
//
// An AVI's size takes in the "AVIX" RIFF chunks that follow its first RIFF
// (OpenDML files above 1 GiB), read from the volume.
//
// Limits: big-endian "RIFX" and "RF64" are not recognised. The chunks are not checked: a damaged file comes back with its
// declared size.
#pragma once

#include <cstdint>

#include "deepscan/deep_abstract.h"

namespace qx {

class CDeepRIFF : public CDeepAbstract {
  QX_DECLARE_CARVER(CDeepRIFF)
  void Serialize(Archive& archive) override;

  bool allowWav = false, allowWebp = false, allowAvi = false, allowCdr = false, allowMid = false;
  bool allowIdf = false, allowAni = false, allowCpr = false, allowCda = false;
  // The form of the block last tested.
  bool isWav = false, isWebp = false, isAvi = false, isCdr = false, isMid = false;
  bool isIdf = false, isAni = false, isCpr = false, isCda = false;

 protected:
  void ExtensionFlagsSet() override;

 private:
  void FollowAvixChunks(const uint8_t* bytes, int32_t length, uint64_t block);
};

}  // namespace qx
