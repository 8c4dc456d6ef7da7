#include "tests/deepscan/carver_samples.h"

namespace qx::test {

const std::vector<CarverSampleBuilder>& CarverSampleBuilders() {
  static const std::vector<CarverSampleBuilder> builders = {
      {"CDeepJPG", &JpegSamples},
      {"CDeepSmart", &PatternSamples},
      {"CDeepMOV", &IsoMediaSamples},
      {"CDeepRIFF", &RiffSamples, true},
      {"CDeepMKV", &MkvSamples, true},
      {"CDeepSWF", &SwfSamples, true},
      {"CDeepCST", &CstSamples, true},
      {"CDeepASF", &AsfSamples},
      {"CDeepOGG", &OggSamples},
      {"CDeepRMF", &RmfSamples},
      {"CDeepFLV", &FlvSamples},
      {"CDeepZIP", &ZipSamples},
      {"CDeepDOC", &CompoundSamples, true},
      {"CDeepSQLITE", &SqliteSamples},
  };
  return builders;
}

}  // namespace qx::test
