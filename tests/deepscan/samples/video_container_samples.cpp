// Samples of the video container carvers: Matroska and WebM from ffmpeg and
// mkvmerge, an EBML document of another type, Flash movies (ffmpeg's FWS and
// a CWS made from it) and Director files of each type, hand-built.
#include "tests/deepscan/carver_samples.h"
#include "tests/deepscan/samples/media_shapes.h"
#include "tests/deepscan/samples/media_tools.h"
#include "tests/deepscan/samples/sample_bytes.h"

namespace qx::test {
namespace {

void AddToolMade(std::vector<CarverSample>& samples,
                 std::initializer_list<std::pair<const char*, const char*>> namesAndExtensions) {
  for (const auto& [name, extension] : namesAndExtensions) {
    if (const Bytes* file = ToolMade(name)) samples.push_back({name, extension, *file, {}});
  }
}

}  // namespace

Bytes EbmlDocument(std::string_view docType, const Bytes& segmentBody) {
  const Bytes content = Join({{0x42, 0x86, 0x81, 0x01},
                              {0x42, 0x82, static_cast<uint8_t>(0x80 | docType.size())},
                              Text(docType),
                              {0x42, 0x87, 0x81, 0x04}});
  return Join({{0x1A, 0x45, 0xDF, 0xA3, static_cast<uint8_t>(0x80 | content.size())},
               content,
               {0x18, 0x53, 0x80, 0x67, 0x01},
               {0, 0, 0},
               Be32(static_cast<uint32_t>(segmentBody.size())),
               segmentBody});
}

std::vector<CarverSample> MkvSamples(uint64_t seed) {
  std::vector<CarverSample> samples;
  samples.push_back(
      {"EBML of another type", "ebml", EbmlDocument("other", Body(2500 + seed % 19, seed)), {}});
  AddToolMade(samples, {{"a.mkv", "mkv"}, {"a.webm", "webm"}, {"mkvmerge.mkv", "mkv"}});
  return samples;
}

std::vector<CarverSample> SwfSamples(uint64_t seed) {
  std::vector<CarverSample> samples;
  const Bytes* fws = ToolMade("fws.swf");
  const Bytes* cws = ToolMade("cws.swf");
  if (fws == nullptr || cws == nullptr || cws->size() > fws->size()) return samples;
  samples.push_back({"FWS from ffmpeg", "swf", *fws, {}});
  // The compressed form keeps the uncompressed length in its header, so the
  // recovered file is that long: the slack is part of the sample.
  samples.push_back({"CWS with its slack", "swf", Join({*cws, Body(fws->size() - cws->size(), seed)}), {}});
  return samples;
}

std::vector<CarverSample> CstSamples(uint64_t seed) {
  std::vector<CarverSample> samples;
  struct Kind {
    const char* extension;
    uint8_t byte48, byte49, byte28;
  };
  const Kind kinds[] = {{"dir", 0xC4, 0x00, 0x00},
                        {"cxt", 0xC4, 0x17, 0x83},
                        {"cst", 0xC4, 0x17, 0x11},
                        {"dxr", 0xB4, 0x17, 0x83},
                        {"dir", 0x12, 0x17, 0x83}};
  for (const Kind& kind : kinds) {
    Bytes file = Join({Text("XFIR"), Le32(0), Body(1500 + seed % 23, seed + kind.byte48 + kind.byte28)});
    StoreLe32(file.data() + 4, static_cast<uint32_t>(file.size() - 8));
    file[28] = kind.byte28;
    file[48] = kind.byte48;
    file[49] = kind.byte49;
    samples.push_back({std::string("Director ") + kind.extension, kind.extension, file, {}});
  }
  return samples;
}

}  // namespace qx::test
