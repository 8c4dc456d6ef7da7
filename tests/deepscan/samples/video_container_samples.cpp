// Samples of the video container carvers: Matroska and WebM from ffmpeg and
// mkvmerge, an EBML document of another type, Flash movies (ffmpeg's FWS and
// a CWS made from it), Director files of each type, Windows Media from ffmpeg
// and hand-built ones without a file size, Ogg from ffmpeg and oggenc,
// RealMedia from ffmpeg and hand-built RealAudio, and Flash video.
#include <algorithm>

#include "deepscan/carvers/carve_asf.h"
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

namespace qx::test {

Bytes AsfObject(const AsfGuid& guid, const Bytes& body) {
  return Join({Bytes(guid.begin(), guid.end()), Le64(24 + body.size()), body});
}

Bytes AsfFile(const std::vector<Bytes>& headerObjects, const std::vector<Bytes>& topLevelAfterHeader) {
  Bytes objects;
  for (const Bytes& object : headerObjects) objects.insert(objects.end(), object.begin(), object.end());
  Bytes file = Join({Bytes(kAsfHeaderObject.begin(), kAsfHeaderObject.end()),
                     Le64(30 + objects.size()),
                     Le32(static_cast<uint32_t>(headerObjects.size())),
                     {0x01, 0x02},
                     objects});
  for (const Bytes& object : topLevelAfterHeader) file.insert(file.end(), object.begin(), object.end());
  return file;
}

std::vector<CarverSample> AsfSamples(uint64_t seed) {
  std::vector<CarverSample> samples;
  // Without File Properties the carve walks the top-level objects.
  const AsfGuid other = AsfGuidFromText("00000000-1111-2222-3333-444444444444");
  const Bytes videoStream =
      AsfObject(kAsfStreamPropertiesObject,
                Join({Bytes(kAsfVideoMedia.begin(), kAsfVideoMedia.end()), Body(60, seed)}));
  // Larger than a block of 4096 bytes, so that saves catch it mid-walk.
  const std::vector<Bytes> walkedObjects = {AsfObject(kAsfDataObject, Body(9000 + seed % 29, seed + 1)),
                                            AsfObject(kAsfSimpleIndexObject, Body(120, seed + 2)),
                                            AsfObject(kAsfIndexObject, Body(80, seed + 3))};
  samples.push_back({"walked, with a video stream",
                     "wmv",
                     AsfFile({videoStream, AsfObject(other, Body(40, seed + 4)),
                              AsfObject(other, Body(8, seed + 5)), AsfObject(other, {})},
                             walkedObjects),
                     {}});
  samples.push_back({"walked, without streams",
                     "asf",
                     AsfFile({AsfObject(other, Body(500, seed + 6)), AsfObject(other, Body(40, seed + 7)),
                              AsfObject(other, Body(8, seed + 8)), AsfObject(other, {})},
                             walkedObjects),
                     {}});
  AddToolMade(samples, {{"a.wmv", "wmv"}, {"a.wma", "wma"}});
  return samples;
}

std::vector<CarverSample> OggSamples(uint64_t) {
  std::vector<CarverSample> samples;
  AddToolMade(samples,
              {{"vorbis.ogg", "ogg"}, {"opus.ogg", "ogg"}, {"oggenc.ogg", "ogg"}, {"theora.ogm", "ogm"}});
  return samples;
}

std::vector<CarverSample> RmfSamples(uint64_t seed) {
  std::vector<CarverSample> samples;
  auto chunk = [](const char* id, const Bytes& body) {
    return Join({Text(id), Be32(static_cast<uint32_t>(8 + body.size())), body});
  };
  // ".ra" at byte 146, inside the media description, makes it RealAudio.
  Bytes description = Body(200, seed);
  std::copy_n(".ra", 3, description.begin() + (146 - 18 - 58 - 8));
  samples.push_back({"RealAudio in a RealMedia file",
                     "ra",
                     Join({Text(".RMF"), Be32(18), Bytes(10, 0), chunk("PROP", Body(50, seed + 1)),
                           chunk("MDPR", description),
                           chunk("DATA", Body(9000 + seed % 31, seed + 2)),  // more than a block of 4096
                           chunk("INDX", Body(40, seed + 3))}),
                     {}});
  const Bytes data = Body(1800 + seed % 37, seed + 4);
  samples.push_back({"bare RealAudio 4",
                     "ra",
                     Join({Text(".ra\xFD"),
                           {0, 4, 0, 0},
                           Text("ra4"),
                           Be32(static_cast<uint32_t>(data.size())),
                           Body(25, seed + 5),
                           data}),
                     {}});
  // ffmpeg's writer declares its DATA chunk 10 bytes longer than its packets
  // and the empty chunk header after them: the file still comes back as it
  // was written.
  if (const Bytes* rm = ToolMade("a.rm")) samples.push_back({"a.rm", "rm", *rm, {}});
  return samples;
}

std::vector<CarverSample> FlvSamples(uint64_t seed) {
  std::vector<CarverSample> samples;
  // Tags of seeded sizes, so that their headers straddle blocks somewhere.
  Bytes file = Join({Text("FLV\x01"), {0x05}, Be32(9)});
  uint32_t previous = 0;
  for (int t = 0; t < 12; ++t) {
    const uint32_t dataSize = 100 + static_cast<uint32_t>((seed * 7919 + t * 131) % 700);
    const uint8_t type = t == 0 ? 18 : (t % 2 ? 9 : 8);
    file = Join({file, Be32(previous), {type}, Be24(dataSize), Bytes(7, 0), Body(dataSize, seed + t)});
    previous = 11 + dataSize;
  }
  file = Join({file, Be32(previous)});
  // A zero byte after the last size field: the next "tag" has type 0.
  samples.push_back({"hand-built tags", "flv", file, {0}});
  if (const Bytes* flv = ToolMade("a.flv")) samples.push_back({"a.flv", "flv", *flv, {0}});
  return samples;
}

}  // namespace qx::test
