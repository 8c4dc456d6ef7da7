// ISO-media samples: every variant ffmpeg writes (mp4 with and without
// faststart, mov, m4a, 3gp, 3g2, m4v, m4p), HEIF pictures from heif-enc and
// ImageMagick, a JPEG 2000 picture from opj_compress, and hand-built files no
// Debian tool writes: a Camtasia recording and an "mdat" with a 64-bit size.
#include "tests/deepscan/carver_samples.h"
#include "tests/deepscan/samples/media_shapes.h"
#include "tests/deepscan/samples/media_tools.h"
#include "tests/deepscan/samples/sample_bytes.h"

namespace qx::test {

Bytes Atom(std::string_view type, const Bytes& body) {
  return Join({Be32(static_cast<uint32_t>(8 + body.size())), Text(type), body});
}

Bytes Ftyp(std::string_view majorBrand) {
  return Atom("ftyp", Join({Text(majorBrand), Be32(0x200), Text("isomiso2")}));
}

std::vector<CarverSample> IsoMediaSamples(uint64_t seed) {
  std::vector<CarverSample> samples;
  const size_t shift = seed % 13;
  samples.push_back(
      {"Camtasia recording",
       "trec",
       Join({Ftyp("isom"), Atom("TSCR", Join({Body(40, seed), Text("Camtasia Studio"), Body(60, seed + 1)})),
             Atom("mdat", Body(3000 + shift, seed + 2)), Atom("moov", Body(200, seed + 3))}),
       {}});
  samples.push_back({"mdat with a 64-bit size",
                     "mov",
                     Join({Be32(1), Text("mdat"), Be64(16 + 5000 + shift), Body(5000 + shift, seed + 4),
                           Atom("moov", Body(300, seed + 5))}),
                     {}});
  const std::pair<const char*, const char*> toolMade[] = {
      {"isom.mp4", "mp4"},       {"faststart.mp4", "mp4"}, {"qt.mov", "mov"},    {"ipod.m4a", "m4a"},
      {"a.3gp", "3gp"},          {"a.3g2", "3g2"},         {"brand.m4v", "m4v"}, {"brand.m4p", "m4p"},
      {"heif-enc.heic", "heic"}, {"magick.heic", "heic"},  {"opj.jp2", "jp2"}};
  for (const auto& [name, extension] : toolMade) {
    if (const Bytes* file = ToolMade(name)) samples.push_back({name, extension, *file, {}});
  }
  return samples;
}

}  // namespace qx::test
