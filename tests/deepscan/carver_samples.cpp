#include "tests/deepscan/carver_samples.h"

namespace qx::test {

const std::vector<CarverSampleBuilder>& CarverSampleBuilders() {
  static const std::vector<CarverSampleBuilder> builders = {
      {"CDeepJPG", &JpegSamples},
      {"CDeepSmart", &PatternSamples},
  };
  return builders;
}

}  // namespace qx::test
