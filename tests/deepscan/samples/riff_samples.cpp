// RIFF samples: wav from ffmpeg and sox, avi from ffmpeg, webp from ffmpeg and
// ImageMagick, and hand-built forms no Debian tool writes (RIFF MIDI,
// animated cursor, Cubase project with its big-endian size, CD track, "IDF "
// instrument, CorelDRAW "CDR?" and "cdr6").
#include "tests/deepscan/carver_samples.h"
#include "tests/deepscan/samples/media_shapes.h"
#include "tests/deepscan/samples/media_tools.h"
#include "tests/deepscan/samples/sample_bytes.h"

namespace qx::test {

Bytes RiffFile(std::string_view form, const Bytes& body) {
  return Join({Text("RIFF"), Le32(static_cast<uint32_t>(4 + body.size())), Text(form), body});
}

std::vector<CarverSample> RiffSamples(uint64_t seed) {
  std::vector<CarverSample> samples;
  const size_t shift = seed % 17;
  const Bytes chunk = Join({Text("data"), Le32(static_cast<uint32_t>(900 + shift)), Body(900 + shift, seed)});
  samples.push_back({"RIFF MIDI", "mid", RiffFile("RMID", chunk), {}});
  samples.push_back({"animated cursor", "ani", RiffFile("ACON", chunk), {}});
  samples.push_back({"CD track", "cda", RiffFile("CDDA", chunk), {}});
  samples.push_back({"IDF with LIST", "idf", RiffFile("IDF ", Join({Text("LIST"), chunk})), {}});
  samples.push_back({"CorelDRAW CDRA", "cdr", RiffFile("CDRA", chunk), {}});
  samples.push_back({"CorelDRAW cdr6", "cdr", RiffFile("cdr6", chunk), {}});
  const Bytes cubaseBody = Body(1200 + shift, seed + 1);
  samples.push_back(
      {"Cubase project",
       "cpr",
       Join({Text("RIFF"), Be32(static_cast<uint32_t>(cubaseBody.size())), Text("NUND"), cubaseBody}),
       {}});
  const std::pair<const char*, const char*> toolMade[] = {{"ffmpeg.wav", "wav"},
                                                          {"sox.wav", "wav"},
                                                          {"a.avi", "avi"},
                                                          {"ffmpeg.webp", "webp"},
                                                          {"magick.webp", "webp"}};
  for (const auto& [name, extension] : toolMade) {
    if (const Bytes* file = ToolMade(name)) samples.push_back({name, extension, *file, {}});
  }
  return samples;
}

}  // namespace qx::test
