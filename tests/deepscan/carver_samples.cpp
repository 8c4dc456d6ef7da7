/*
 * Builds the list that pairs carver class names with functions producing files those carvers must
 * find. Some rows point straight at a builder, while the audio, document and structured document
 * families serve many classes through one function that takes the class name. Three small
 * templates bind that name at compile time, because a row holds a plain function pointer that
 * receives just a seed. Tests reach the rows through CarverSampleBuilders(), and the registration
 * table test fails for a built carver whose name has no row.
 */
#include "tests/deepscan/carver_samples.h"

namespace qx::test {
namespace {

// Named arrays are needed because a string literal cannot be a template argument; the address of
// an array with static storage can. Each array has its own address and so gets its own
// instantiation. The text must equal the carver's run-time class name, since the registration test
// compares names as strings.
constexpr char kAA[] = "CDeepAA", kAIF[] = "CDeepAIF", kCAF[] = "CDeepCAF", kDS2[] = "CDeepDS2",
               kENS[] = "CDeepENS", kFLP[] = "CDeepFLP", kRX2[] = "CDeepRX2", kFLAC[] = "CDeepFLAC",
               kDPDOC[] = "CDeepDPDOC", kMUS[] = "CDeepMUS", kNGRR[] = "CDeepNGRR", kRNS[] = "CDeepRNS",
               kRFL[] = "CDeepRFL", kSIB[] = "CDeepSIB", kZVR[] = "CDeepZVR", kAMR[] = "CDeepAMR",
               kMID[] = "CDeepMID", kPTF[] = "CDeepPTF";

// The string matters, not the constant's name: kOLK15 holds "CDeepOLK15Message", and that text is
// what reaches DocumentSamples().
constexpr char k1CD[] = "CDeep1CD", kCHM[] = "CDeepCHM", kDJVU[] = "CDeepDJVU", kICASH[] = "CDeepICASH",
               kIND[] = "CDeepIND", kITL[] = "CDeepITL", kKeychain[] = "CDeepKeychain", kMYO[] = "CDeepMYO",
               kAFDESIGN[] = "CDeepAFDESIGN", kALS[] = "CDeepALS", kCWK[] = "CDeepCWK", kDWG[] = "CDeepDWG",
               kEFA[] = "CDeepEFA", kESS[] = "CDeepESS", kFCP[] = "CDeepFCP", kFDR[] = "CDeepFDR",
               kFOS[] = "CDeepFOS", kJKS[] = "CDeepJKS", kKDBX[] = "CDeepKDBX", kMOBI[] = "CDeepMOBI",
               kOLK15[] = "CDeepOLK15Message", kOPJ[] = "CDeepOPJ", kPGD[] = "CDeepPGD",
               kPSAFE3[] = "CDeepPSAFE3", kSCPT[] = "CDeepSCPT", kSKP[] = "CDeepSKP", kTAX[] = "CDeepTAX",
               kTIB[] = "CDeepTIB";
constexpr char kPDF[] = "CDeepPDF", kBKF[] = "CDeepBKF", kMDB[] = "CDeepMDB", kFP7[] = "CDeepFP7",
               kGPX[] = "CDeepGPX", kAEP[] = "CDeepAEP", kLNK[] = "CDeepLNK",
               kTEXTCLIPPING[] = "CDeepTEXTCLIPPING";

// The name is a template parameter because a lambda capturing it could not convert to the plain
// pointer type of the build field.
template <const char* ClassName>
CarverSampleBuilder StructuredDocument(bool reportsAtOnce) {
  return {ClassName, &StructuredDocumentSamplesOf<ClassName>, reportsAtOnce};
}

template <const char* ClassName>
CarverSampleBuilder Document(bool reportsAtOnce) {
  // Document<kCHM>(true), for instance, gives the name "CDeepCHM", a function that calls
  // DocumentSamples("CDeepCHM", seed), and true. No sample is generated until a test calls build.
  return {ClassName, &DocumentSamplesOf<ClassName>, reportsAtOnce};
}

template <const char* ClassName>
CarverSampleBuilder Audio(bool reportsAtOnce) {
  // One ClassName supplies both the row's name and its samples, so the two cannot drift apart.
  return {ClassName, &AudioSamplesOf<ClassName>, reportsAtOnce};
}

}  // namespace

const std::vector<CarverSampleBuilder>& CarverSampleBuilders() {
  // Filled on the first call, which C++ makes thread-safe. Rows without a third value take the
  // false default of reportsAtOnce. A new class in one of the three families needs a name constant
  // above, a row here and samples for that name in the family's function.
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
      {"CDeepRTF", &TextSamples},
      {"CDeepAAC", &MpegAudioSamples},
      {"CDeepMP3", &Mp3Samples},
      Audio<kAA>(true),
      Audio<kAIF>(true),
      Audio<kCAF>(true),
      Audio<kDS2>(true),
      Audio<kENS>(true),
      Audio<kFLP>(true),
      Audio<kRX2>(true),
      Audio<kFLAC>(true),
      Audio<kDPDOC>(false),
      Audio<kMUS>(false),
      Audio<kNGRR>(false),
      Audio<kRNS>(false),
      Audio<kRFL>(false),
      Audio<kSIB>(false),
      Audio<kZVR>(false),
      Audio<kAMR>(false),
      Audio<kMID>(false),
      Audio<kPTF>(false),
      Document<k1CD>(true),
      Document<kCHM>(true),
      Document<kDJVU>(true),
      Document<kICASH>(true),
      Document<kIND>(true),
      Document<kITL>(true),
      Document<kKeychain>(true),
      Document<kMYO>(true),
      Document<kAFDESIGN>(false),
      Document<kALS>(false),
      Document<kCWK>(false),
      Document<kDWG>(false),
      Document<kEFA>(false),
      Document<kESS>(false),
      Document<kFCP>(false),
      Document<kFDR>(false),
      Document<kFOS>(false),
      Document<kJKS>(false),
      Document<kKDBX>(false),
      Document<kMOBI>(false),
      Document<kOLK15>(false),
      Document<kOPJ>(false),
      Document<kPGD>(false),
      Document<kPSAFE3>(false),
      Document<kSCPT>(false),
      Document<kSKP>(false),
      Document<kTAX>(false),
      Document<kTIB>(false),
      StructuredDocument<kPDF>(false),
      StructuredDocument<kBKF>(false),
      StructuredDocument<kMDB>(false),
      StructuredDocument<kFP7>(false),
      StructuredDocument<kGPX>(false),
      StructuredDocument<kAEP>(false),
      StructuredDocument<kLNK>(true),
      StructuredDocument<kTEXTCLIPPING>(true),
  };
  return builders;
}

}  // namespace qx::test
