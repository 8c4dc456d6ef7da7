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
      {"CDeepTIFF", &TiffSamples, true},
      {"CDeepBMP", &BmpSamples, true},
      {"CDeepDPX", &DpxSamples, true},
      {"CDeepICNS", &IcnsSamples, true},
      {"CDeepICO", &IcoSamples, true},
      {"CDeepMB", &MayaSamples, true},
      {"CDeepVWX", &VwxSamples, true},
      {"CDeepBPN", &BpnSamples, true},
      {"CDeep3DM", &ThreeDmSamples},
      {"CDeepBLEND", &BlendSamples},
      {"CDeepC4D", &C4dSamples},
      {"CDeepX3F", &X3fSamples},
      {"CDeepFH", &FreeHandSamples},
      {"CDeepGIF", &GifSamples},
      {"CDeepPNG", &PngSamples},
      {"CDeepPSD", &PsdSamples},
      {"CDeepEMF", &EmfSamples},
      {"CDeepCAB", &CabSamples, true},
      {"CDeep7Z", &SevenZipSamples, true},
      {"CDeepMBX", &MbxSamples, true},
      {"CDeepPST", &PstSamples, true},
      {"CDeepRDB", &RdbSamples, true},
      {"CDeepVDI", &VdiSamples, true},
      {"CDeepISO", &IsoSamples, true},
      {"CDeepXZ", &XzSamples},
      {"CDeepARJ", &ArjSamples},
      {"CDeepRAR", &RarSamples},
      {"CDeepDMG", &DmgSamples, true},
      {"CDeepDV", &DvSamples},
      {"CDeepM2TS", &TransportStreamSamples},
      {"CDeepMPG", &ProgramStreamSamples},
      {"CDeepMXF", &MxfSamples, true},
      {"CDeepMLV", &MlvSamples},
      {"CDeepR3D", &R3dSamples},
  };
  return builders;
}

}  // namespace qx::test
