// Sample builders: for every built carver, files it must find. The generic
// suites (planted recovery, stop/save/load/continue, saved-form round trips,
// dispatch) run over every entry of CarverSampleBuilders(), so a new carver
// is covered by adding its builder there (samples/<family>_samples.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx::test {

using Bytes = std::vector<uint8_t>;

struct CarverSample {
  std::string label;      // says which shape of the format this is
  std::string extension;  // the extension of the found file's name
  Bytes file;             // the bytes a recovery must give back
  // Bytes that must follow the file on the disk for the carver to end it
  // where it ends (an end marker the size does not count). Planted after it.
  Bytes trailer;
};

struct CarverSampleBuilder {
  const char* className;  // the run-time class of the registered carver
  // Samples, different for different seeds where the format allows.
  std::vector<CarverSample> (*build)(uint64_t seed);
  // A carver that reports every file from its header never has a carve in
  // progress to save.
  bool reportsAtOnce = false;
};

const std::vector<CarverSampleBuilder>& CarverSampleBuilders();

// The builders, one per family (samples/*.cpp).
std::vector<CarverSample> JpegSamples(uint64_t seed);
std::vector<CarverSample> PatternSamples(uint64_t seed);
std::vector<CarverSample> IsoMediaSamples(uint64_t seed);
std::vector<CarverSample> RiffSamples(uint64_t seed);
std::vector<CarverSample> MkvSamples(uint64_t seed);
std::vector<CarverSample> SwfSamples(uint64_t seed);
std::vector<CarverSample> CstSamples(uint64_t seed);
std::vector<CarverSample> AsfSamples(uint64_t seed);
std::vector<CarverSample> OggSamples(uint64_t seed);
std::vector<CarverSample> RmfSamples(uint64_t seed);
std::vector<CarverSample> FlvSamples(uint64_t seed);
std::vector<CarverSample> ZipSamples(uint64_t seed);
std::vector<CarverSample> CompoundSamples(uint64_t seed);
std::vector<CarverSample> SqliteSamples(uint64_t seed);
std::vector<CarverSample> TiffSamples(uint64_t seed);
std::vector<CarverSample> BmpSamples(uint64_t seed);
std::vector<CarverSample> DpxSamples(uint64_t seed);
std::vector<CarverSample> IcnsSamples(uint64_t seed);
std::vector<CarverSample> IcoSamples(uint64_t seed);
std::vector<CarverSample> MayaSamples(uint64_t seed);
std::vector<CarverSample> VwxSamples(uint64_t seed);
std::vector<CarverSample> BpnSamples(uint64_t seed);
std::vector<CarverSample> ThreeDmSamples(uint64_t seed);
std::vector<CarverSample> BlendSamples(uint64_t seed);
std::vector<CarverSample> C4dSamples(uint64_t seed);
std::vector<CarverSample> X3fSamples(uint64_t seed);
std::vector<CarverSample> FreeHandSamples(uint64_t seed);
std::vector<CarverSample> GifSamples(uint64_t seed);
std::vector<CarverSample> PngSamples(uint64_t seed);
std::vector<CarverSample> PsdSamples(uint64_t seed);
std::vector<CarverSample> EmfSamples(uint64_t seed);
std::vector<CarverSample> CabSamples(uint64_t seed);
std::vector<CarverSample> SevenZipSamples(uint64_t seed);
std::vector<CarverSample> MbxSamples(uint64_t seed);
std::vector<CarverSample> PstSamples(uint64_t seed);
std::vector<CarverSample> RdbSamples(uint64_t seed);
std::vector<CarverSample> VdiSamples(uint64_t seed);
std::vector<CarverSample> IsoSamples(uint64_t seed);
std::vector<CarverSample> XzSamples(uint64_t seed);
std::vector<CarverSample> ArjSamples(uint64_t seed);
std::vector<CarverSample> RarSamples(uint64_t seed);
std::vector<CarverSample> DmgSamples(uint64_t seed);
std::vector<CarverSample> DvSamples(uint64_t seed);
std::vector<CarverSample> TransportStreamSamples(uint64_t seed);
std::vector<CarverSample> ProgramStreamSamples(uint64_t seed);
std::vector<CarverSample> MxfSamples(uint64_t seed);
std::vector<CarverSample> MlvSamples(uint64_t seed);
std::vector<CarverSample> R3dSamples(uint64_t seed);
std::vector<CarverSample> TextSamples(uint64_t seed);
std::vector<CarverSample> MpegAudioSamples(uint64_t seed);
std::vector<CarverSample> Mp3Samples(uint64_t seed);
// The audio family's samples of one class (samples/audio_samples.cpp).
std::vector<CarverSample> AudioSamples(std::string_view className, uint64_t seed);
template <const char* ClassName>
std::vector<CarverSample> AudioSamplesOf(uint64_t seed) {
  return AudioSamples(ClassName, seed);
}
// The document family's samples of one class (samples/document_samples.cpp).
std::vector<CarverSample> DocumentSamples(std::string_view className, uint64_t seed);
template <const char* ClassName>
std::vector<CarverSample> DocumentSamplesOf(uint64_t seed) {
  return DocumentSamples(ClassName, seed);
}
// ... and of the structured document family (samples/structured_document_samples.cpp).
std::vector<CarverSample> StructuredDocumentSamples(std::string_view className, uint64_t seed);
template <const char* ClassName>
std::vector<CarverSample> StructuredDocumentSamplesOf(uint64_t seed) {
  return StructuredDocumentSamples(ClassName, seed);
}

}  // namespace qx::test
